/*
 * Serves the shell's custom URI scheme. register_local_scheme gives WebKit the serve handler and a
 * heap-allocated SchemeSettings, and WebKit passes that pointer back on each request and deletes
 * it through the destroy callback. serve looks up the request path in the asset store and answers
 * with the asset's body, content type and extra headers. local_origins builds the scheme's origin
 * description once and hands out the same object afterwards.
 */
#include "shell/local_scheme.h"

#include "assets/asset_store.h"
#include "base/gobject_ptr.h"
#include "base/url.h"
#include "config/app_config.h"

namespace tavrin::shell {

namespace {

// Owned by the web context once registered; only the destroy callback given alongside it frees it.
struct SchemeSettings {
  std::string allow_origin;
  std::string dashboard_host;
};

// Every request gets status 200, so what the asset store returns for an unknown path decides the
// body and content type.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* settings = static_cast<const SchemeSettings*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  assets::ServedAsset asset = assets::serve_asset(path != nullptr ? path : "",
                                                  settings->dashboard_host, settings->allow_origin);

  gsize size = asset.body.size();
  // g_bytes_new copies the body, so the response does not depend on `asset` outliving this call.
  GBytesPtr bytes(g_bytes_new(asset.body.data(), size));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

const config::LocalOrigins& local_origins() {
  // A function-local static, built on first use and reused by every later call without parsing
  // again; if the root address does not parse, frontend stays empty.
  static const config::LocalOrigins origins = [] {
    std::string root =
        std::string(config::kLocalScheme) + "://" + std::string(config::kLocalSchemeHost) + "/";
    auto frontend = url::Url::parse(root);
    return config::LocalOrigins{
        .scheme = std::string(config::kLocalScheme),
        .host = std::string(config::kLocalSchemeHost),
        .frontend = frontend ? std::optional<url::Url>(*frontend) : std::nullopt,
        .custom_schemes = {std::string(config::kLocalScheme)},
    };
  }();
  return origins;
}

void register_local_scheme(WebKitWebContext* context, std::string allow_origin,
                           std::string dashboard_host) {
  std::string scheme(config::kLocalScheme);
  // The settings are created here and handed over together with their deleter, so nothing else has
  // to free them.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve,
      new SchemeSettings{std::move(allow_origin), std::move(dashboard_host)},
      [](gpointer data) { delete static_cast<SchemeSettings*>(data); });
  // A secure context like the https dashboard, and reachable by fetch.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrin::shell
