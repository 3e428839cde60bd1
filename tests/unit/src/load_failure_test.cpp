#include "src/load_failure.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

namespace tavrin::app {
namespace {

using namespace std::chrono_literals;

TEST(LoadFailure, NetworkErrorsAreRecoveredAndCancellationsAreNot) {
  struct Case {
    const char* domain;
    int code;
    std::optional<LoadFailure> expected;
  };
  const Case cases[] = {
      {"g-resolver-error-quark", G_RESOLVER_ERROR_NOT_FOUND, LoadFailure::kNoNetwork},
      {"g-resolver-error-quark", G_RESOLVER_ERROR_TEMPORARY_FAILURE, LoadFailure::kNoNetwork},
      {"g-io-error-quark", G_IO_ERROR_NETWORK_UNREACHABLE, LoadFailure::kNoNetwork},
      {"g-io-error-quark", G_IO_ERROR_HOST_UNREACHABLE, LoadFailure::kNoNetwork},
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_REFUSED, LoadFailure::kUnreachable},
      {"g-io-error-quark", G_IO_ERROR_CONNECTION_CLOSED, LoadFailure::kUnreachable},
      {"g-io-error-quark", G_IO_ERROR_TIMED_OUT, LoadFailure::kUnreachable},
      {"g-io-error-quark", G_IO_ERROR_PROXY_FAILED, LoadFailure::kProxy},
      {"g-io-error-quark", G_IO_ERROR_PROXY_NEED_AUTH, LoadFailure::kProxy},
      {"g-tls-error-quark", G_TLS_ERROR_BAD_CERTIFICATE, LoadFailure::kUntrustedCertificate},
      {"g-tls-error-quark", G_TLS_ERROR_HANDSHAKE, LoadFailure::kSecureConnection},
      {"g-tls-error-quark", G_TLS_ERROR_EOF, LoadFailure::kSecureConnection},
      {"WebKitNetworkError", 399, LoadFailure::kUnreachable},  // failed
      {"WebKitNetworkError", 300, LoadFailure::kUnreachable},  // transport
      // What a connection that never came up leaves behind, offline.
      {"g-io-error-quark", G_IO_ERROR_CANCELLED, LoadFailure::kUnreachable},
      // A newer load, the navigation policy, a download: no failure to show.
      {"WebKitNetworkError", 302, std::nullopt},  // cancelled by a newer load
      {"WebKitNetworkError", 301, std::nullopt},  // unknown protocol
      {"WebKitPolicyError", 102, std::nullopt},   // interrupted by a policy change
      {"WebKitPluginError", 204, std::nullopt},   // a plug-in (a download) takes it
      {"g-io-error-quark", G_IO_ERROR_NOT_FOUND, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify_load_error(c.domain, c.code), c.expected) << c.domain << " " << c.code;
}

TEST(LoadFailure, OnlyGatewayAnswersCountAsTheServerBeingAway) {
  for (int status : {502, 503, 504}) EXPECT_EQ(classify_response_status(status), LoadFailure::kServerUnavailable);
  for (int status : {200, 204, 301, 404, 500, 501, 505, 0}) EXPECT_FALSE(classify_response_status(status)) << status;
}

TEST(LoadFailure, OnlyTheWindowsOwnPagesAreRecovered) {
  const std::pair<const char*, bool> cases[] = {
      {"https://dash.test/dashboard/orders?id=5", true},
      {"https://dash.test:8443/x", true},
      {"http://dash.test/", true},
      {"tavrin://localhost/", true},
      {"https://sub.dash.test/", false},
      {"https://other.test/", false},
      {"tavrin://elsewhere/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
  };
  for (auto [text, expected] : cases) {
    auto address = url::Url::parse(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(recovers_address(*address, "dash.test"), expected) << text;
  }
}

TEST(LoadFailure, TheOfflinePageCarriesTheWholeFailedAddress) {
  std::string page = offline_page_address(LoadFailure::kServerUnavailable, 8s,
                                          "https://dash.test/orders?id=5&side=buy#top");
  EXPECT_EQ(page,
            "tavrin://localhost/offline?reason=server&retry=8"
            "&to=https%3A%2F%2Fdash.test%2Forders%3Fid%3D5%26side%3Dbuy%23top");
  // The address cannot add parameters of its own to the page's.
  auto parsed = url::Url::parse(page);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->hash(), "");
}

TEST(RetryBackoff, DoublesFromTwoSecondsUpToAMinuteAndStartsOverAfterASuccess) {
  RetryBackoff backoff;
  std::vector<std::chrono::seconds> pauses;
  for (int i = 0; i < 8; ++i) pauses.push_back(backoff.next_pause());
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  for (int i = 0; i < 100; ++i) (void)backoff.next_pause();
  EXPECT_EQ(backoff.next_pause(), 60s);
  backoff.reset();
  EXPECT_EQ(backoff.next_pause(), 2s);
}

}  // namespace
}  // namespace tavrin::app
