// GET over HTTP(S) for the updater, on libcurl: the system's trusted
// certificate authorities, proxies from the environment, redirects followed,
// no overall time limit but a limit on silence. Blocking; callers run it on a
// worker thread, and an unfinished request is simply abandoned when the
// process exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace tavrin::update {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpOptions {
  std::vector<HttpHeader> headers;
  std::string user_agent;
  bool accept_invalid_certs = false;      // also accepts any host name
  bool accept_invalid_hostnames = false;  // the chain is still verified
  // Redirects may only lead to https URLs: a secure start must not be
  // handed over to plain http by whoever answers it.
  bool redirects_https_only = true;
  // A 2xx body larger than this is refused as soon as its announced length
  // or the bytes received pass it; nothing means no limit.
  std::optional<std::uint64_t> max_body_bytes = std::nullopt;
  // A request that receives no byte for this long is abandoned, so a server
  // that stops answering cannot hold the caller for ever.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

struct HttpResponse {
  long status = 0;
  std::string url;                 // after redirects
  std::vector<std::uint8_t> body;  // read only for a 2xx status
};

// The status and the headers a download decides on, of the final response.
struct HttpResponseHead {
  long status = 0;
  std::string etag = {};
  std::string last_modified = {};
  std::string content_range = {};
};

struct HttpError {
  enum class Stage {
    kRequest,  // no usable response: resolution, connection, TLS, protocol, redirects
    kBody,     // a 2xx response whose body could not be read
    kTooLarge, // a 2xx response whose body passes `max_body_bytes`
    kSink,     // the body sink refused a chunk; the message is its own
  };
  Stage stage = Stage::kRequest;
  std::string message;
};

inline constexpr int kMaxRedirects = 10;

// Sends GET and follows redirects. A non-2xx final response is returned with
// an empty body, which is not downloaded.
std::expected<HttpResponse, HttpError> http_get(const url::Url& url, const HttpOptions& options);

// Takes a 2xx body chunk by chunk as it arrives; an error ends the request.
using BodySink = std::function<Status(std::span<const std::uint8_t>)>;

// Sees a 2xx response's head before its first body byte; an error ends the
// request before the sink gets anything.
using HeadSink = std::function<Status(const HttpResponseHead&)>;

// As http_get, but a 2xx body goes to `sink` instead of into memory.
std::expected<HttpResponse, HttpError> http_get_streamed(const url::Url& url,
                                                         const HttpOptions& options,
                                                         const BodySink& sink,
                                                         const HeadSink& on_head = nullptr);

// The standard reason phrase, or "" when the code has none.
std::string_view reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct ProxyChoice {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // hosts that bypass the proxy, in curl's NOPROXY syntax
};

// <SCHEME>_PROXY, then ALL_PROXY, each upper case first, then lower case; NO_PROXY
// likewise. Empty values count as unset.
ProxyChoice proxy_from_environment(std::string_view scheme, const EnvLookup& env);

}  // namespace tavrin::update
