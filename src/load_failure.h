// Which failed loads of the window are the network's fault, what the offline
// page says about them, and how long to wait before the next try. Pure: the
// web view's signals and timers are in load_recovery.cpp.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace tavrin::app {

enum class LoadFailure {
  kNoNetwork,             // no route, no name resolution
  kUnreachable,           // refused, reset, timed out
  kSecureConnection,      // the TLS handshake failed
  kUntrustedCertificate,  // never accepted; often a captive portal
  kProxy,
  kServerUnavailable,  // 502, 503, 504 from the dashboard host
};

// A failed load's GError, by the name of its domain's quark and its code.
// Nothing for failures that are not the network's: a load cancelled by a
// newer one or by the navigation policy, a download, an unknown scheme.
std::optional<LoadFailure> classify_load_error(std::string_view domain, int code);

// 502, 503 and 504: the dashboard's proxy has no dashboard behind it.
std::optional<LoadFailure> classify_response_status(int status);

// Only the window's own pages are recovered: the dashboard host (either web
// scheme, any port) and the local origin. Anything else failing is left alone.
bool recovers_address(const url::Url& address, std::string_view dashboard_host);

// The word the offline page reads its sentence by.
std::string_view reason_code(LoadFailure failure);

// The offline page on the local origin, told the reason, the seconds until
// the next try and the address to try.
std::string offline_page_address(LoadFailure failure, std::chrono::seconds next_try,
                                 std::string_view failed_address);

// Pauses between tries while the window's page cannot load: 2 s, 4 s, 8 s
// ... up to a minute, from the start again once a load succeeds.
class RetryBackoff {
 public:
  static constexpr std::chrono::seconds kFirstPause{2};
  static constexpr std::chrono::seconds kLongestPause{60};

  std::chrono::seconds next_pause();
  void reset() { tries_ = 0; }

 private:
  int tries_ = 0;
};

}  // namespace tavrin::app
