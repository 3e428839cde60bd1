/*
 * Makes HTTP GET requests through libcurl's easy interface and follows redirects by hand, so each
 * hop's scheme can be checked and its proxy chosen again. http_get_streamed sets up one handle and
 * one header list, then runs one transfer per hop. On each hop on_header, on_body and on_progress
 * share a fresh BodyState: they gather the headers of the latest response, buffer or stream a 2xx
 * body, and abort on the size limit or the idle timeout. After the transfer, the flags in that
 * state become an HttpError tagged with a stage, or the response is returned, or the Location is
 * followed. reason_phrase and status_text turn a status code into text from a sorted table.
 */
#include "update/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "base/ascii.h"

namespace tavrin::update {

namespace {

// One deleter with two overloads lets unique_ptr own both the easy handle and the header list.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// curl_global_init is not thread-safe, so call_once makes it run exactly once, whichever thread
// asks first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// These are the only codes followed. A 300 or 304 answer ends the loop and is returned as the
// final response.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using Clock = std::chrono::steady_clock;

// What the callbacks do with the response in hand.
struct BodyState {
  CURL* handle = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  const BodySink* sink = nullptr;  // takes the body instead of `body` when set
  const HeadSink* on_head = nullptr;
  // Reset at each status line, so the head sink sees only the headers of the final response.
  HttpResponseHead head = {};  // of the response being read
  std::optional<std::uint64_t> max_body_bytes;
  std::uint64_t received = 0;
  std::optional<std::string> sink_error = std::nullopt;
  std::chrono::milliseconds idle_timeout{};
  // Updated by both the header and the body callbacks. on_progress measures idleness from this
  // time.
  Clock::time_point last_byte = Clock::now();
  // Set on the first body call of a hop, so the status decision and the head sink run once per
  // response.
  bool started = false;
  bool keep = false;           // 2xx: collect
  bool stopped_early = false;  // not 2xx nor a redirect: not worth reading
  bool out_of_memory = false;
  bool too_large = false;
  bool idle = false;
};

// Example: 30000 ms prints "30 s", and 1500 ms prints "1500 ms".
std::string idle_detail(std::chrono::milliseconds timeout) {
  return timeout.count() % 1000 == 0
             ? "no data received for " + std::to_string(timeout.count() / 1000) + " s"
             : "no data received for " + std::to_string(timeout.count()) + " ms";
}

// Trailing CR and LF are stripped as well, because curl passes each header line with its line
// ending.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Returning the full length tells curl the line was taken; any other count would abort the
// transfer. Lines without a colon, such as the blank line that ends the headers, are skipped. A
// repeated header keeps its last value.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  state->last_byte = Clock::now();
  const std::string_view line(data, size * count);
  // A status line starts the headers of another response (an interim one).
  if (line.starts_with("HTTP/")) {
    state->head = HttpResponseHead{};
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = line.substr(0, colon);
  const std::string value(trimmed(line.substr(colon + 1)));
  if (ascii::equal_ignoring_case(name, "ETag")) state->head.etag = value;
  else if (ascii::equal_ignoring_case(name, "Last-Modified")) state->head.last_modified = value;
  else if (ascii::equal_ignoring_case(name, "Content-Range")) state->head.content_range = value;
  return line.size();
}

// Called by curl about once a second, also while it connects or waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* state = static_cast<BodyState*>(user);
  // Example: with a 30 s timeout and the last byte 31 s ago, the transfer is aborted and `idle`
  // makes the caller report the timeout instead of curl's generic abort message.
  if (Clock::now() - state->last_byte < state->idle_timeout) return 0;
  state->idle = true;
  return 1;  // aborts the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<BodyState*>(user);
  const std::size_t n = size * count;
  state->last_byte = Clock::now();
  if (!state->started) {
    state->started = true;
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    state->keep = is_success(status);
    // Returning 0 makes curl fail with CURLE_WRITE_ERROR. The caller excuses that error through
    // `stopped_early` and returns the status. A redirect's body is read and thrown away below.
    if (!state->keep && !is_redirect(status)) {
      state->stopped_early = true;
      return 0;  // aborts the transfer
    }
    if (state->keep && state->on_head != nullptr) {
      state->head.status = status;
      // The sink sees the status together with the headers gathered by on_header. If it refuses,
      // its message is stored and the transfer stops.
      Status taken = (*state->on_head)(state->head);
      if (!taken) {
        state->sink_error = std::move(taken.error().message);
        return 0;
      }
    }
    if (state->keep) {
      curl_off_t length = -1;
      curl_easy_getinfo(state->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // curl reports -1 when no length was announced. An announced length over the limit fails
      // before a single byte is taken. For example, 200 MB announced against a 100 MB limit sets
      // too_large.
      if (state->max_body_bytes && length > 0 &&
          static_cast<std::uint64_t>(length) > *state->max_body_bytes) {
        state->too_large = true;
        return 0;
      }
      // One allocation for the whole body when its size is announced. A size
      // that cannot be had is no reason to fail: the buffer then grows.
      if (length > 0 && state->sink == nullptr) {
        try {
          state->body->reserve(static_cast<std::size_t>(length));
        } catch (const std::exception&) {
        }
      }
    }
  }
  if (!state->keep) return n;
  // This also covers bodies with no announced length. Example: limit 1000, 900 received and a
  // 200-byte chunk gives 1100, which is over the limit, so the transfer stops.
  if (state->max_body_bytes && state->received + n > *state->max_body_bytes) {
    state->too_large = true;
    return 0;
  }
  state->received += n;
  // With a sink the bytes go only to it, and `body` stays empty.
  if (state->sink != nullptr) {
    Status taken = (*state->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    if (taken) return n;
    state->sink_error = std::move(taken.error().message);
    return 0;
  }
  try {
    state->body->insert(state->body->end(), data, data + n);
  } catch (const std::exception&) {
    state->out_of_memory = true;
    return 0;
  }
  return n;
}

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The upper-case name is tried first, then the lower-case one, and an empty value counts as unset.
// Example: HTTPS_PROXY="" with https_proxy set uses the lower-case value.
std::string first_set(const EnvLookup& env, std::string_view name) {
  for (const std::string& candidate : {ascii::uppercase(name), ascii::lowercase(name)}) {
    if (auto value = env(candidate); value && !value->empty()) return *value;
  }
  return {};
}

HttpError request_error(std::string_view url, std::string_view detail) {
  return HttpError{HttpError::Stage::kRequest, "error sending request for url (" +
                                                   std::string(url) + "): " + std::string(detail)};
}

}  // namespace

// Example: for scheme "https" the lookup tries HTTPS_PROXY and https_proxy, then ALL_PROXY and
// all_proxy. NO_PROXY is looked up on its own.
ProxyChoice proxy_from_environment(std::string_view scheme, const EnvLookup& env) {
  ProxyChoice choice;
  choice.proxy = first_set(env, std::string(scheme) + "_proxy");
  if (choice.proxy.empty()) choice.proxy = first_set(env, "all_proxy");
  choice.no_proxy = first_set(env, "no_proxy");
  return choice;
}

std::expected<HttpResponse, HttpError> http_get(const url::Url& start, const HttpOptions& options) {
  return http_get_streamed(start, options, nullptr);
}

std::expected<HttpResponse, HttpError> http_get_streamed(const url::Url& start,
                                                         const HttpOptions& options,
                                                         const BodySink& sink,
                                                         const HeadSink& on_head) {
  global_init();
  CurlPtr handle(curl_easy_init());
  if (!handle) return std::unexpected(request_error(start.href(), "cannot create a request"));

  HeaderList headers;
  for (const HttpHeader& header : options.headers) {
    std::string line = header.name + ": " + header.value;
    // curl_slist_append returns the head of the list, which is the same pointer once the list is
    // non-empty. Releasing first keeps reset from freeing the list it is handed. On failure the
    // old list is still owned and gets freed.
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr)
      return std::unexpected(request_error(start.href(), "cannot build the request headers"));
    (void)headers.release();
    headers.reset(extended);
  }

  HttpResponse response;
  std::string current = start.href();
  std::string scheme(start.scheme());
  // curl writes its failure text here. The buffer is cleared on every hop so a stale message is
  // never reported.
  char error_text[CURL_ERROR_SIZE];

  // The handle and the header list are reused on every hop, and every option is set again.
  for (int redirects = 0;; ++redirects) {
    // Each hop picks its proxy afresh: a redirect may change the scheme or
    // lead to a host that NO_PROXY names.
    ProxyChoice proxy = proxy_from_environment(scheme, process_env);
    response.body.clear();
    BodyState state{.handle = handle.get(),
                    .body = &response.body,
                    .sink = sink ? &sink : nullptr,
                    .on_head = on_head ? &on_head : nullptr,
                    .max_body_bytes = options.max_body_bytes,
                    .idle_timeout = options.idle_timeout};
    error_text[0] = '\0';

    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to this loop, so each target's scheme is checked and its proxy chosen
    // afresh.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // There is no overall time limit, so a long download is never cut short; stalls are caught by
    // the idle check in on_progress instead.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // VERIFYHOST 2 checks the certificate's name. accept_invalid_certs turns off both checks,
    // while accept_invalid_hostnames turns off only the name check.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST,
                     options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L);
    // Explicit values: "" means no proxy, so curl never consults the
    // environment on its own (it ignores upper-case HTTP_PROXY, for one).
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    // Without this, curl never calls on_progress and the idle timeout could never fire.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The program's own aborts are checked first, because curl reports them only as a generic
    // write error.
    if (state.sink_error)
      return std::unexpected(HttpError{HttpError::Stage::kSink, std::move(*state.sink_error)});
    if (state.too_large)
      return std::unexpected(
          HttpError{HttpError::Stage::kTooLarge,
                    "the response from " + current + " is larger than " +
                        std::to_string(*options.max_body_bytes) + " bytes"});
    // A write error with `stopped_early` set is the deliberate stop for a non-2xx, non-redirect
    // answer, and it is returned as a normal response.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && state.stopped_early)) {
      std::string detail = state.out_of_memory     ? "out of memory"
                           : state.idle            ? idle_detail(options.idle_timeout)
                           : error_text[0] != '\0' ? std::string(error_text)
                                                   : std::string(curl_easy_strerror(code));
      // A 2xx status means the headers arrived but the body broke (kBody). Anything else failed
      // before a usable answer (kRequest).
      if (is_success(status))
        return std::unexpected(
            HttpError{HttpError::Stage::kBody,
                      "error reading a body from connection for url (" + current + "): " + detail});
      return std::unexpected(request_error(current, detail));
    }

    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // curl fills REDIRECT_URL even though it does not follow it. A redirect status without a
    // Location is returned as it is.
    if (!is_redirect(status) || location == nullptr) {
      response.status = status;
      response.url = current;
      if (!is_success(status)) response.body.clear();
      return response;
    }
    // `redirects` counts the hops already followed. Once kMaxRedirects hops have been followed,
    // the next redirect answer fails.
    if (redirects == kMaxRedirects)
      return std::unexpected(request_error(current, "too many redirects"));
    auto next = url::Url::parse(location);
    if (!next)
      return std::unexpected(request_error(current, "invalid redirect: " + next.error().message));
    if (next->scheme() != "http" && next->scheme() != "https")
      return std::unexpected(request_error(current, "redirect to an unsupported scheme"));
    // This refuses a step down from https to http, and also a redirect to http from a start that
    // was already http.
    if (options.redirects_https_only && next->scheme() != "https")
      return std::unexpected(request_error(current, "redirect to " + next->href() + " refused: not https"));
    current = next->href();
    scheme = std::string(next->scheme());
  }
}

namespace {

struct ReasonPhrase {
  long status;
  std::string_view phrase;
};

// The registered status codes and their phrases, in ascending order.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string_view reason_phrase(long status) {
  // A binary search over the sorted table. Example: 418 is found; for 299 the search lands on 300,
  // which does not match, so the result is empty.
  auto it = std::ranges::lower_bound(kReasonPhrases, status, {}, &ReasonPhrase::status);
  return it != std::end(kReasonPhrases) && it->status == status ? it->phrase : std::string_view();
}

// Example: 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  std::string_view phrase = reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace tavrin::update
