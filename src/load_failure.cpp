/*
 * Maps a failed load to a LoadFailure, either by the name of its GError domain and its code or by
 * its HTTP status, and decides which addresses are worth recovering. It builds the local offline
 * page's address from the failure, the next pause and the failed address, and it computes those
 * pauses by doubling up to a cap. A failure left unclassified yields nothing, which tells the
 * caller to leave the load alone.
 */
#include "src/load_failure.h"

#include <gio/gio.h>

#include <algorithm>

#include "base/percent_encode.h"
#include "config/app_config.h"

namespace tavrin::app {

namespace {

// The engine's own network error codes (WebKitNetworkError).
constexpr int kWebKitTransportFailed = 300;
// Only these two engine network codes count; every other code of the engine falls through to
// nothing.
constexpr int kWebKitNetworkFailed = 399;

// Domains are compared by their quark's name, so the caller passes what g_quark_to_string gives.
constexpr std::string_view kIoErrorDomain = "g-io-error-quark";
constexpr std::string_view kResolverErrorDomain = "g-resolver-error-quark";
constexpr std::string_view kTlsErrorDomain = "g-tls-error-quark";
constexpr std::string_view kWebKitNetworkDomain = "WebKitNetworkError";

std::optional<LoadFailure> classify_io_error(int code) {
  switch (code) {
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_UNREACHABLE:
      return LoadFailure::kNoNetwork;
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CLOSED:
    case G_IO_ERROR_PARTIAL_INPUT:
    case G_IO_ERROR_FAILED:
    // The engine reports a load that a newer one replaced as its own
    // "cancelled" error; the system's "Operation was cancelled" is what a
    // connection that never came up leaves behind.
    case G_IO_ERROR_CANCELLED:
      return LoadFailure::kUnreachable;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return LoadFailure::kProxy;
    default:
      // The file errors are no reason to leave the page.
      return std::nullopt;
  }
}

}  // namespace

std::optional<LoadFailure> classify_load_error(std::string_view domain, int code) {
  // Any resolver error, whatever its code, counts as no network.
  if (domain == kResolverErrorDomain) return LoadFailure::kNoNetwork;
  if (domain == kTlsErrorDomain) {
    // Only a bad certificate is told apart; every other TLS error reads as a failed secure
    // connection.
    return code == G_TLS_ERROR_BAD_CERTIFICATE ? LoadFailure::kUntrustedCertificate
                                               : LoadFailure::kSecureConnection;
  }
  if (domain == kIoErrorDomain) return classify_io_error(code);
  if (domain == kWebKitNetworkDomain && (code == kWebKitTransportFailed || code == kWebKitNetworkFailed))
    return LoadFailure::kUnreachable;
  return std::nullopt;
}

std::optional<LoadFailure> classify_response_status(int status) {
  // Other statuses, 500 among them, are shown as the server sent them.
  if (status == 502 || status == 503 || status == 504) return LoadFailure::kServerUnavailable;
  return std::nullopt;
}

bool recovers_address(const url::Url& address, std::string_view dashboard_host) {
  std::string_view scheme = address.scheme();
  // The local origin counts only on its own host; the web schemes need the dashboard host and
  // accept any port, since the port is not checked.
  if (scheme == config::kLocalScheme) return address.hostname() == config::kLocalSchemeHost;
  return (scheme == "https" || scheme == "http") && address.hostname() == dashboard_host;
}

std::string_view reason_code(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::kNoNetwork: return "network";
    case LoadFailure::kUnreachable: return "unreachable";
    case LoadFailure::kSecureConnection: return "tls";
    case LoadFailure::kUntrustedCertificate: return "certificate";
    case LoadFailure::kProxy: return "proxy";
    case LoadFailure::kServerUnavailable: return "server";
  }
  // Reached only by a value that no enumerator names, such as one cast from an int.
  return "unreachable";
}

std::string offline_page_address(LoadFailure failure, std::chrono::seconds next_try,
                                 std::string_view failed_address) {
  // kServerUnavailable, 4 s and an address give "…/offline?reason=server&retry=4&to=" followed by
  // that address percent-encoded with url::kComponentSet.
  return std::string(config::kLocalScheme) + "://" + std::string(config::kLocalSchemeHost) +
         "/offline?reason=" + std::string(reason_code(failure)) +
         "&retry=" + std::to_string(next_try.count()) +
         "&to=" + url::percent_encode(failed_address, url::kComponentSet);
}

std::chrono::seconds RetryBackoff::next_pause() {
  // Doubling stops well before the shift could overflow.
  std::chrono::seconds pause = kFirstPause * (1LL << std::min(tries_, 16));
  // The count goes up after the pause is worked out, so the first call after reset() returns
  // kFirstPause.
  ++tries_;
  return std::min(pause, kLongestPause);
}

}  // namespace tavrin::app
