// A private network and mount namespace with real HTTPS servers on loopback,
// for tests of the updater's requests with certificate verification on.
//
// The work runs in a forked child: it unshares network and mount namespaces,
// brings `lo` up, bind-mounts a hosts file (test host names -> 127.0.0.1) over
// /etc/hosts and a CA bundle (system bundle + a test CA made with openssl) over
// /etc/ssl/certs/ca-certificates.crt, starts the servers and the proxy, runs
// the body and hands its text result back to the parent, which asserts.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::update::testing {

// Served by a certificate of the test CA on kTlsPort.
inline constexpr const char* kTestHost = "updates.tavrin.test";
inline constexpr int kTlsPort = 443;
inline constexpr int kSelfSignedPort = 8443;  // self-signed certificate for kTestHost
inline constexpr int kWrongNamePort = 9443;   // test CA certificate for another name
inline constexpr int kPlainPort = 8080;       // plain http
inline constexpr int kProxyPort = 3128;       // records what it carries
inline constexpr int kClosedPort = 4444;      // nothing listens

struct Route {
  int status = 200;
  std::string body{};
  std::map<std::string, std::string> headers{};
  std::string body_file{};  // served instead of `body` when set
  bool truncate = false;    // announce more bytes than are sent
};

class Sandbox {
 public:
  // Why the sandbox cannot run here (not root, unshare refused, tools
  // missing), or nothing.
  static std::optional<std::string> unavailable_reason();

  void route(const std::string& path, Route route) { routes_[path] = std::move(route); }

  // Runs `body` in the child with the servers up. Its return value comes
  // back; a failure of the sandbox itself comes back as "sandbox error: ...".
  std::string run(const std::function<std::string()>& body);

  // The requests the servers and the proxy saw during the last run, one JSON
  // object each, in arrival order.
  const std::vector<nlohmann::json>& requests() const { return requests_; }

 private:
  std::map<std::string, Route> routes_;
  std::vector<nlohmann::json> requests_;
};

// "https://updates.tavrin.test<path>" on the given port.
std::string test_url(const std::string& path, int port = kTlsPort);

}  // namespace tavrin::update::testing
