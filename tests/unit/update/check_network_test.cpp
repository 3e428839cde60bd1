// The check, the download and the update task against real HTTPS servers in
// a private network namespace, with certificate verification on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sandbox.h"
#include "update/updater.h"
#include "update/update_task.h"

namespace tavrin::update {
namespace {

using nlohmann::json;
using testing::kClosedPort;
using testing::kPlainPort;
using testing::kProxyPort;
using testing::kSelfSignedPort;
using testing::kWrongNamePort;
using testing::Route;
using testing::Sandbox;
using testing::test_url;

namespace fs = std::filesystem;

// Skips the calling test, instead of failing it, when the network namespace sandbox cannot be set
// up, and prints the reason. The do-while wrapper lets the macro stand as one statement after an
// if.
#define SKIP_WITHOUT_SANDBOX()                                              \
  do {                                                                      \
    if (auto reason = Sandbox::unavailable_reason())                        \
      GTEST_SKIP() << "network namespace sandbox unavailable: " << *reason; \
  } while (0)

// Version the updater is told it runs. Offers are compared against it, and it appears in the
// expected user agent "tavrin-updater/0.2.0".
constexpr const char* kCurrent = "0.2.0";

// Builds a manifest body with version, url and signature. The default package_url is the address
// that every expected "update ... at" line names.
std::string offer(const std::string& version,
                  const std::string& package_url = "https://updates.tavrin.test/dl/pkg") {
  return json{{"version", version}, {"url", package_url}, {"signature", "c2ln"}}.dump();
}

// Route that answers with the given body, labelled as JSON; the status defaults to 200 so callers
// only name error statuses.
Route json_route(std::string body, int status = 200) {
  return Route{
      .status = status, .body = std::move(body), .headers = {{"Content-Type", "application/json"}}};
}

// The three dangerous transport settings, all off by default, so a test names only the ones it
// turns on, e.g. Switches{.invalid_certs = true}.
struct Switches {
  bool insecure_transport = false;
  bool invalid_certs = false;
  bool invalid_hostnames = false;
};

// Builds an updater for the given endpoints with fixed program facts. Each parse and the creation
// are unwrapped with value() and are expected to succeed for the arguments the tests pass.
Updater make_updater(const std::vector<std::string>& endpoints, Switches switches = {},
                     const char* current = kCurrent) {
  UpdaterSettings settings;
  // Endpoints keep the given order. The tests below rely on the check walking them front to back
  // and stopping at certain outcomes.
  for (const std::string& e : endpoints) settings.endpoints.push_back(url::Url::parse(e).value());
  settings.pubkey = "cHVi";
  settings.dangerous_insecure_transport_protocol = switches.insecure_transport;
  settings.dangerous_accept_invalid_certs = switches.invalid_certs;
  settings.dangerous_accept_invalid_hostnames = switches.invalid_hostnames;
  // These facts fill the URL placeholders: {{target}} becomes linux, {{arch}} x86_64,
  // {{current_version}} the version and {{bundle_type}} appimage, as the placeholder test shows.
  ProgramFacts facts{semver::parse(current).value(), "linux", "x86_64",
                     config::PackageKind::kAppImage, "/opt/Tavrin.AppImage"};
  return Updater::create(std::move(settings), std::move(facts)).value();
}

// Folds a check result into one comparable line: "error: " plus the message, "no update" for an
// empty optional, or the offered version and its download URL.
std::string describe(const Result<std::optional<UpdateRecord>>& result) {
  if (!result) return "error: " + result.error().message;
  if (!*result) return "no update";
  return "update " + (*result)->version.to_string() + " at " + (*result)->download_url.href();
}

// Runs one check and describes it. Tests call it inside sandbox.run, so the requests reach the
// sandbox servers and are recorded there.
std::string check(const std::vector<std::string>& endpoints, Switches switches = {},
                  const char* current = kCurrent) {
  return describe(make_updater(endpoints, switches, current).check());
}

// Paths the servers saw directly, in arrival order. Requests that went through the proxy carry a
// "proxy" key and are left out, so direct and proxied traffic can be checked apart.
std::vector<std::string> paths_requested(const Sandbox& sandbox) {
  std::vector<std::string> paths;
  for (const json& r : sandbox.requests())
    if (!r.contains("proxy")) paths.push_back(r["path"].get<std::string>());
  return paths;
}

// Proxied requests as "METHOD target", e.g. "CONNECT updates.tavrin.test:443" for a tunnelled
// HTTPS request or "GET" plus the full URL for plain HTTP.
std::vector<std::string> proxied(const Sandbox& sandbox) {
  std::vector<std::string> seen;
  for (const json& r : sandbox.requests())
    if (r.contains("proxy"))
      seen.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
  return seen;
}

TEST(UpdateCheckNetwork, RefusedConnectionThenNoContentMeansNoUpdate) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  sandbox.route("/none", Route{.status = 204});
  // The first endpoint's port refuses the connection, so the check moves on; the 204 from /none
  // then ends it with no update.
  EXPECT_EQ(sandbox.run([] {
    return check({test_url("/u.json", kClosedPort), test_url("/none")});
  }),
            "no update");
  // Only one request is recorded, since the refused port never reaches a server. It must carry the
  // JSON Accept header and the version-based user agent.
  ASSERT_EQ(sandbox.requests().size(), 1u);
  const json& request = sandbox.requests()[0];
  EXPECT_EQ(request["path"], "/none");
  EXPECT_EQ(request["accept"], "application/json");
  EXPECT_EQ(request["user_agent"], "tavrin-updater/0.2.0");
}

TEST(UpdateCheckNetwork, NoContentEndsTheCheckWhateverEarlierEndpointsSaid) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // /bad.json lacks both version and signature. Its failure would be reported if the walk ran out
  // of endpoints, but the 204 at /none ends the check first.
  sandbox.route("/bad.json", json_route(R"({"url": "https://x.test/p"})"));
  sandbox.route("/none", Route{.status = 204});
  sandbox.route("/good.json", json_route(offer("9.0.0")));
  EXPECT_EQ(sandbox.run([] {
    return check({test_url("/bad.json"), test_url("/none"), test_url("/good.json")});
  }),
            "no update");
  // The walk stops at the 204, so /good.json, which offers a newer 9.0.0, is never requested.
  EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/bad.json", "/none"}));
}

TEST(UpdateCheckNetwork, EndpointOutcomesDecideTheResult) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  sandbox.route("/error", json_route("oops", 500));
  sandbox.route("/bad.json", json_route(R"({"url": "https://x.test/p", "signature": "s"})"));
  sandbox.route("/good.json", json_route(offer("0.3.0")));
  sandbox.route("/old.json", json_route(offer("v0.2.0")));
  struct Case {
    std::vector<std::string> endpoints;
    std::string expected;
  };
  const std::string refused = test_url("/u.json", kClosedPort);
  const std::vector<Case> cases = {
      {{test_url("/missing"), test_url("/bad.json")}, "error: missing field `version`"},
      {{test_url("/error")}, "error: Could not fetch a valid release JSON from the remote"},
      {{test_url("/error"), test_url("/missing")},
       "error: Could not fetch a valid release JSON from the remote"},
      // An invalid manifest is forgotten once a later endpoint gives a valid one.
      {{test_url("/bad.json"), test_url("/good.json")},
       "update 0.3.0 at https://updates.tavrin.test/dl/pkg"},
      {{test_url("/good.json"), test_url("/bad.json")},
       "update 0.3.0 at https://updates.tavrin.test/dl/pkg"},
      {{test_url("/old.json")}, "no update"},
      // A non-2xx answer after a transport failure keeps the transport error.
      {{refused, test_url("/error")}, "error: error sending request for url (" + refused + "): "},
  };
  // Every case runs in a single sandbox run, with one line per case. Each line is compared only by
  // prefix, since a transport error ends in a system message that varies.
  const std::string outcome = sandbox.run([&] {
    std::string all;
    for (const Case& c : cases) all += check(c.endpoints) + "\n";
    return all;
  });
  std::istringstream lines(outcome);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << outcome;
    EXPECT_TRUE(line.starts_with(c.expected)) << line << "\nexpected: " << c.expected;
  }
}

TEST(UpdateCheckNetwork, UndecodableOrUnreadableBodyEndsTheCheckAtOnce) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  sandbox.route("/page", Route{.body = "<!doctype html><html><body>Hi</body></html>",
                               .headers = {{"Content-Type", "text/html"}}});
  // With truncate set, the expected failure is a body-read error rather than a JSON parse error.
  sandbox.route("/cut.json", Route{.body = R"({"version": ")", .truncate = true});
  sandbox.route("/good.json", json_route(offer("0.3.0")));
  const std::string html = sandbox.run([] {
    return check({test_url("/page"), test_url("/good.json")});
  });
  // An HTML body fails to decode, and the check stops there. Unlike after a non-2xx status,
  // /good.json is not tried.
  EXPECT_TRUE(html.starts_with("error: error decoding response body: ")) << html;
  EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/page"}));

  const std::string cut = sandbox.run([] {
    return check({test_url("/cut.json"), test_url("/good.json")});
  });
  EXPECT_TRUE(cut.starts_with("error: error reading a body from connection for url (")) << cut;
  // Only /cut.json appears here, so the recorded requests start afresh with each sandbox run.
  EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/cut.json"}));
}

TEST(UpdateCheckNetwork, RedirectsAreFollowedWithinALimit) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  sandbox.route("/dl/update.json",
                Route{.status = 302, .headers = {{"Location", "/v2/update.json"}}});
  sandbox.route("/v2/update.json",
                Route{.status = 308, .headers = {{"Location", test_url("/final.json")}}});
  sandbox.route("/final.json", json_route(offer("1.0.0")));
  sandbox.route("/loop", Route{.status = 301, .headers = {{"Location", "/loop"}}});
  // Both a relative Location (302) and an absolute one (308) are followed, and the Accept header
  // stays on every hop.
  EXPECT_EQ(sandbox.run([] { return check({test_url("/dl/update.json")}); }),
            "update 1.0.0 at https://updates.tavrin.test/dl/pkg");
  EXPECT_EQ(paths_requested(sandbox),
            (std::vector<std::string>{"/dl/update.json", "/v2/update.json", "/final.json"}));
  for (const json& r : sandbox.requests()) EXPECT_EQ(r["accept"], "application/json");

  const std::string loop = sandbox.run([] { return check({test_url("/loop")}); });
  EXPECT_TRUE(loop.starts_with("error: error sending request for url (")) << loop;
  EXPECT_NE(loop.find("too many redirects"), std::string::npos) << loop;
  // A self-redirect stops with "too many redirects" after kMaxRedirects + 1 requests: the first
  // request plus kMaxRedirects followed hops.
  EXPECT_EQ(paths_requested(sandbox).size(), static_cast<std::size_t>(kMaxRedirects + 1));
}

TEST(UpdateCheckNetwork, RedirectsStayOnHttpsUnlessInsecureTransportIsOn) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  const std::string plain = "http://updates.tavrin.test:" + std::to_string(kPlainPort) + "/plain.json";
  sandbox.route("/dl/update.json", Route{.status = 302, .headers = {{"Location", plain}}});
  sandbox.route("/plain.json", json_route(offer("1.0.0")));
  sandbox.route("/dl/pkg", Route{.status = 301, .headers = {{"Location", plain}}});
  // By default, a redirect from HTTPS to the plain-HTTP port is refused before it is followed.
  // Only the first path is recorded, and the error names the refused target.
  const std::string refused = sandbox.run([] { return check({test_url("/dl/update.json")}); });
  EXPECT_EQ(refused, "error: error sending request for url (" + test_url("/dl/update.json") +
                         "): redirect to " + plain + " refused: not https");
  EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/dl/update.json"}));

  // With insecure transport on, the same redirect is followed to the plain server and the offer is
  // read there.
  EXPECT_EQ(sandbox.run([] {
    return check({test_url("/dl/update.json")}, Switches{.insecure_transport = true});
  }),
            "update 1.0.0 at https://updates.tavrin.test/dl/pkg");

  // The download keeps the check's rule.
  const std::string download = sandbox.run([] {
    // The record comes from an updater with insecure transport on, and then redirects_https_only
    // is set on it directly. The refusal below therefore comes from the record's flag, not the
    // updater settings.
    auto record = make_updater({test_url("/dl/update.json")}, Switches{.insecure_transport = true})
                      .evaluate(parse_manifest(json::parse(offer("1.0.0"))).value());
    record.value()->redirects_https_only = true;
    // /dl/pkg redirects to plain HTTP. download_package refuses it with the same message the check
    // gives, minus the "error: " prefix added by describe.
    auto bytes = download_package(**record);
    return bytes ? std::string("downloaded") : bytes.error().message;
  });
  EXPECT_EQ(download, "error sending request for url (" + test_url("/dl/pkg") + "): redirect to " +
                          plain + " refused: not https");
}

TEST(UpdateCheckNetwork, ManifestOverOneMebibyteIsRefused) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // Valid JSON either way: only the size decides.
  auto padded = [](std::size_t size) {
    // Inserts spaces just before the closing brace until the body is exactly size bytes. size must
    // be at least the unpadded length, or the subtraction wraps around.
    std::string body = offer("1.0.0");
    body.insert(body.size() - 1, size - body.size(), ' ');
    return body;
  };
  // kMaxManifestBytes itself is accepted and one byte more is refused, so the limit is inclusive;
  // the message states it as 1048576 bytes.
  sandbox.route("/at-limit.json", json_route(padded(kMaxManifestBytes)));
  sandbox.route("/over.json", json_route(padded(kMaxManifestBytes + 1)));
  sandbox.route("/good.json", json_route(offer("0.3.0")));
  EXPECT_EQ(sandbox.run([] { return check({test_url("/at-limit.json")}); }),
            "update 1.0.0 at https://updates.tavrin.test/dl/pkg");
  // Like an unreadable body, it ends the check at once.
  EXPECT_EQ(sandbox.run([] { return check({test_url("/over.json"), test_url("/good.json")}); }),
            "error: The update manifest was refused: the response from " + test_url("/over.json") +
                " is larger than 1048576 bytes");
  // Only /over.json was requested: an oversized manifest ends the check without falling through to
  // /good.json.
  EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/over.json"}));
}

TEST(UpdateCheckNetwork, SilentServerIsAbandoned) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  const std::string outcome = sandbox.run([] {
    // A peer that accepts the connection (the kernel does, from the
    // backlog) and never sends a byte.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5555);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 5555 on loopback inside the sandbox. If bind or listen fails, the lambda returns a line
    // that the expectation below will not match.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0)
      return std::string("cannot listen");
    HttpOptions options;
    // The idle timeout bounds the wait on a silent peer; the resulting error states it in
    // milliseconds, here 1500.
    options.idle_timeout = std::chrono::milliseconds(1500);
    auto response = http_get(url::Url::parse("http://127.0.0.1:5555/u.json").value(), options);
    // The listener is closed only after http_get returns, so the connection stays accepted but
    // silent for the whole wait.
    close(listener);
    return response ? std::string("answered") : response.error().message;
  });
  EXPECT_EQ(outcome, "error sending request for url (http://127.0.0.1:5555/u.json): no data "
                     "received for 1500 ms");
}

TEST(UpdateCheckNetwork, ProxyFromTheEnvironmentIsUsedInBothCases) {
  SKIP_WITHOUT_SANDBOX();
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    std::string endpoint;
    bool insecure;
    std::vector<std::string> proxied;
  };
  const std::string proxy = "http://127.0.0.1:" + std::to_string(kProxyPort);
  const std::string connect = "CONNECT updates.tavrin.test:443";
  const std::string plain = test_url("/u.json", kPlainPort);
  // HTTPS_PROXY, ALL_PROXY and their lowercase forms tunnel HTTPS with CONNECT. NO_PROXY with the
  // exact host, or with a leading-dot suffix, bypasses the proxy. HTTP_PROXY is ignored for HTTPS,
  // but the plain-port endpoint, reachable only with insecure transport, goes through it as a GET
  // of the full URL.
  const std::vector<Case> cases = {
      {{{"HTTPS_PROXY", proxy.c_str()}}, test_url("/u.json"), false, {connect}},
      {{{"https_proxy", proxy.c_str()}}, test_url("/u.json"), false, {connect}},
      {{{"ALL_PROXY", proxy.c_str()}}, test_url("/u.json"), false, {connect}},
      {{{"all_proxy", proxy.c_str()}}, test_url("/u.json"), false, {connect}},
      {{{"HTTPS_PROXY", proxy.c_str()}, {"NO_PROXY", "updates.tavrin.test"}},
       test_url("/u.json"),
       false,
       {}},
      {{{"https_proxy", proxy.c_str()}, {"no_proxy", ".tavrin.test"}},
       test_url("/u.json"),
       false,
       {}},
      {{{"HTTP_PROXY", proxy.c_str()}}, test_url("/u.json"), false, {}},
      {{{"HTTP_PROXY", proxy.c_str()}}, plain, true, {"GET " + plain}},
      {{{"http_proxy", proxy.c_str()}}, plain, true, {"GET " + plain}},
  };
  Sandbox sandbox;
  sandbox.route("/u.json", json_route(offer("0.3.0")));
  for (const Case& c : cases) {
    std::string where = c.endpoint;
    for (auto [name, value] : c.env) where += std::string(" ") + name + "=" + value;
    const std::string outcome = sandbox.run([&] {
      // Every proxy variable is cleared first, so neither the outer environment nor an earlier
      // case affects this one.
      for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                               "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        unsetenv(name);
      for (auto [name, value] : c.env) setenv(name, value, 1);
      return check({c.endpoint}, Switches{.insecure_transport = c.insecure});
    });
    // Whatever the route, the check gets the same offer, and the server sees /u.json exactly once,
    // either directly or through the proxy.
    EXPECT_EQ(outcome, "update 0.3.0 at https://updates.tavrin.test/dl/pkg") << where;
    EXPECT_EQ(proxied(sandbox), c.proxied) << where;
    EXPECT_EQ(paths_requested(sandbox), (std::vector<std::string>{"/u.json"})) << where;
  }
}

TEST(UpdateCheckNetwork, CertificatesAreVerifiedUnlessASwitchSaysOtherwise) {
  SKIP_WITHOUT_SANDBOX();
  struct Case {
    int port;
    Switches switches;
    bool accepted;
  };
  // A self-signed certificate passes only with invalid_certs. A name mismatch passes with either
  // switch, so accepting invalid certificates also covers hostname checks.
  const Case cases[] = {
      {kSelfSignedPort, {}, false},
      {kSelfSignedPort, {.invalid_hostnames = true}, false},
      {kSelfSignedPort, {.invalid_certs = true}, true},
      {kWrongNamePort, {}, false},
      {kWrongNamePort, {.invalid_hostnames = true}, true},
      {kWrongNamePort, {.invalid_certs = true}, true},
  };
  Sandbox sandbox;
  sandbox.route("/u.json", json_route(offer("0.3.0")));
  const std::string outcome = sandbox.run([&] {
    std::string all;
    for (const Case& c : cases) all += check({test_url("/u.json", c.port)}, c.switches) + "\n";
    return all;
  });
  std::istringstream lines(outcome);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << outcome;
    const std::string where = "port " + std::to_string(c.port) +
                              (c.switches.invalid_certs ? " invalid-certs" : "") +
                              (c.switches.invalid_hostnames ? " invalid-hostnames" : "");
    if (c.accepted) {
      EXPECT_EQ(line, "update 0.3.0 at https://updates.tavrin.test/dl/pkg") << where;
    } else {
      EXPECT_TRUE(line.starts_with("error: error sending request for url (" +
                                   test_url("/u.json", c.port) + "): "))
          << where << ": " << line;
    }
  }
}

TEST(UpdateCheckNetwork, PlaceholdersAreFilledBeforeTheRequest) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // The template resolves to this path. The version's "+" is percent-encoded as %2B, since an
  // unencoded plus would not match the route.
  sandbox.route("/linux/x86_64/0.2.0%2Bbuild.7?kind=appimage", Route{.status = 204});
  const std::string outcome = sandbox.run([] {
    return check({test_url("/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}")}, {},
                 "0.2.0+build.7");
  });
  EXPECT_EQ(outcome, "no update");
  EXPECT_EQ(paths_requested(sandbox),
            (std::vector<std::string>{"/linux/x86_64/0.2.0%2Bbuild.7?kind=appimage"}));
}

TEST(UpdateDownloadNetwork, ReadsThePackageOrReportsTheStatus) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // The body ends in non-text bytes, so the test shows the download returns them unchanged.
  sandbox.route("/dl/pkg", Route{.body = "package bytes\x01\x02"});
  sandbox.route("/dl/odd", Route{.status = 599, .body = "?"});
  auto download = [](const std::string& url) {
    UpdateRecord record;
    record.download_url = url::Url::parse(url).value();
    record.current_version = semver::parse(kCurrent).value();
    auto bytes = download_package(record);
    if (!bytes) return "error: " + bytes.error().message;
    return "bytes: " + std::string(bytes->begin(), bytes->end());
  };
  EXPECT_EQ(sandbox.run([&] { return download(test_url("/dl/pkg")); }),
            "bytes: package bytes\x01\x02");
  ASSERT_EQ(sandbox.requests().size(), 1u);
  // Downloads ask for octet-stream rather than JSON, but send the same version-based user agent as
  // the check.
  EXPECT_EQ(sandbox.requests()[0]["accept"], "application/octet-stream");
  EXPECT_EQ(sandbox.requests()[0]["user_agent"], "tavrin-updater/0.2.0");

  EXPECT_EQ(sandbox.run([&] { return download(test_url("/dl/missing")); }),
            "error: `Download request failed with status: 404 Not Found`");
  // A status with no known reason phrase is reported as "<unknown status code>". An unrouted path
  // gives 404 Not Found.
  EXPECT_EQ(sandbox.run([&] { return download(test_url("/dl/odd")); }),
            "error: `Download request failed with status: 599 <unknown status code>`");
  const std::string refused =
      sandbox.run([&] { return download(test_url("/dl/pkg", kClosedPort)); });
  EXPECT_TRUE(refused.starts_with("error: error sending request for url (")) << refused;
}

TEST(UpdateDownloadNetwork, HeadOfASuccessReachesTheCallerBeforeItsBody) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox sandbox;
  // A 206 with validators: the head callback should receive status, ETag, Last-Modified and
  // Content-Range before any body chunk arrives.
  sandbox.route("/dl/part", Route{.status = 206,
                                  .body = "tail",
                                  .headers = {{"ETag", "\"r1\""},
                                              {"Last-Modified", "Sun, 13 Dec 2026 10:00:00 GMT"},
                                              {"Content-Range", "bytes 6-9/10"}}});
  sandbox.route("/dl/gone", Route{.status = 410, .body = "?", .headers = {{"ETag", "\"r1\""}}});
  // What the caller saw, in order: the head, then each body chunk.
  auto fetch = [](const std::string& url) {
    std::string seen;
    // Both sinks return an empty Status; the expected outcome shows that this lets the transfer go
    // on to the end.
    const HeadSink on_head = [&](const HttpResponseHead& head) -> Status {
      seen += "head " + std::to_string(head.status) + " " + head.etag + " | " + head.last_modified +
              " | " + head.content_range + "; ";
      return {};
    };
    const BodySink sink = [&](std::span<const std::uint8_t> bytes) -> Status {
      seen += "body " + std::string(bytes.begin(), bytes.end()) + "; ";
      return {};
    };
    // The 410 answer below produces neither head nor body in seen: the error status is reported
    // only as the final status.
    auto response = http_get_streamed(url::Url::parse(url).value(), HttpOptions{}, sink, on_head);
    return response ? seen + "status " + std::to_string(response->status) : response.error().message;
  };
  EXPECT_EQ(sandbox.run([&] { return fetch(test_url("/dl/part")); }),
            "head 206 \"r1\" | Sun, 13 Dec 2026 10:00:00 GMT | bytes 6-9/10; body tail; status 206");
  // No head for an answer whose body is not read.
  EXPECT_EQ(sandbox.run([&] { return fetch(test_url("/dl/gone")); }), "status 410");
}

// Signs files with the minisign tool: the development key of the default
// build, or a freshly made other key.
class SignedPackages : public ::testing::Test {
 protected:
  // Makes a fresh temporary directory for each test and loads the development key pair from the
  // fixtures. The public key is kept as Base64 of the whole .pub file, the form the pubkey setting
  // takes.
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-update-pkg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path fixtures = fs::path(TAVRIN_SOURCE_DIR) / "tests/fixtures/dev-update-key";
    dev_key_ = fixtures / "dev.key";
    dev_pubkey_base64_ = base64(read(fixtures / "dev.pub"));
  }
  // Removes the directory and ignores errors, so a failed cleanup does not fail the test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Encodes with libsodium's original Base64 variant. The buffer is sized by
  // sodium_base64_ENCODED_LEN, which includes a terminating NUL.
  static std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // Cuts the string at that NUL, so the result holds only the encoded characters.
    out.resize(std::strlen(out.c_str()));
    return out;
  }

  // Writes the package and returns the Base64 of its signature file.
  std::string sign(const std::string& name, const std::string& content, const fs::path& key,
                   const std::string& trusted_comment, bool legacy = false) {
    const fs::path file = dir_ / name;
    std::ofstream(file, std::ios::binary) << content;
    // Runs the signing tool with stdin from /dev/null and output discarded, so only the exit
    // status shows success. Paths and the trusted comment are wrapped in single quotes and must
    // not contain one. The trusted comment may carry the "version:" field that the update task
    // compares with the manifest.
    const std::string command = "minisign -S -s '" + key.string() + "' -m '" + file.string() +
                                "' -x '" + file.string() + ".minisig' -t '" + trusted_comment +
                                "'" + (legacy ? " -l" : "") + " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(read(file.string() + ".minisig"));
  }

  // Makes a second key pair in the temporary directory. It is not the development key, so
  // signatures made with it must fail verification against the configured pubkey.
  fs::path other_key() {
    const fs::path key = dir_ / "other.key";
    const std::string command = "minisign -G -W -f -p '" + (dir_ / "other.pub").string() +
                                "' -s '" + key.string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return key;
  }

  // Updater settings as JSON: one endpoint at /dl/update.json and the development public key, with
  // a windows section alongside.
  json section() const {
    return {{"endpoints", {test_url("/dl/update.json")}},
            {"pubkey", dev_pubkey_base64_},
            {"windows", {{"installMode", "passive"}}}};
  }

  fs::path dir_;
  fs::path dev_key_;
  std::string dev_pubkey_base64_;
};

// Same as the fixture's read, but free-standing, because task_outcome is not a member.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The install step records what it was given instead of touching this
// test program; `install_error` makes it fail.
std::string task_outcome(const json& section, std::string* installed = nullptr,
                         const std::string& install_error = "") {
  // A settings error, such as a missing pubkey, is returned as the failure line before anything is
  // fetched.
  auto settings = read_updater_settings(section);
  if (!settings) return failure_line(settings.error().message);
  // An empty install_error means the install step succeeds; installed is filled only when a
  // pointer is given.
  auto outcome = run_update_task(*settings, semver::parse(kCurrent).value(), {},
                                 [&](VerifiedPackage& package) -> Status {
                                   if (installed) *installed = read_whole(package.file.path());
                                   if (!install_error.empty()) return fail(install_error);
                                   return {};
                                 });
  if (!outcome) return failure_line(outcome.error().message);
  // Every success other than kNoUpdate is reported as "installed".
  return outcome.value() == TaskOutcome::kNoUpdate ? "no update" : "installed";
}

TEST_F(SignedPackages, UpdateTaskChecksDownloadsAndVerifies) {
  SKIP_WITHOUT_SANDBOX();
  // 200 KiB of one repeated byte, served from good.AppImage; every case expects exactly these
  // bytes at the install step.
  const std::string package(200 * 1024, 'p');
  // Four signatures over the same bytes: development key with version 0.3.0, another key,
  // development key with no version, and a legacy signature with version 0.3.0.
  const std::string good = sign("good.AppImage", package, dev_key_, "timestamp:1\tversion:0.3.0");
  const std::string foreign = sign("foreign.AppImage", package, other_key(), "timestamp:1");
  const std::string unversioned = sign("unversioned.AppImage", package, dev_key_, "timestamp:1");
  const std::string legacy =
      sign("legacy.AppImage", package, dev_key_, "timestamp:1\tversion:0.3.0", /*legacy=*/true);
  const fs::path package_file = dir_ / "good.AppImage";
  auto manifest = [](const std::string& version, const std::string& path,
                     const std::string& signature) {
    return json{{"version", version},
                {"url", test_url(path)},
                {"signature", signature},
                {"pub_date", "2024-05-01T12:00:00Z"}}
        .dump();
  };
  struct Case {
    const char* name;
    Route manifest;
    std::string expected;
    std::string install_error{};
    bool require_signed_version = false;
  };
  // 0.1.0 is older and "v0.2.0" equals the current version, so both give no update. 0.3.1 against
  // a signature for 0.3.0 is refused, and an unversioned signature passes unless
  // requireSignedVersion is set.
  const std::vector<Case> cases = {
      {"verified", json_route(manifest("0.3.0", "/dl/pkg", good)), "installed"},
      // A plain signature covers the bytes themselves: checked from the file on disk.
      {"verified, legacy", json_route(manifest("0.3.0", "/dl/pkg", legacy)), "installed"},
      {"install fails", json_route(manifest("0.3.0", "/dl/pkg", good)),
       "updater: No space left on device\n", "No space left on device"},
      {"older", json_route(manifest("0.1.0", "/dl/pkg", good)), "no update"},
      {"same with v", json_route(manifest("v0.2.0", "/dl/pkg", good)), "no update"},
      {"server error", json_route("", 500),
       "updater: Could not fetch a valid release JSON from the remote\n"},
      {"missing package", json_route(manifest("0.3.0", "/dl/gone", good)),
       "updater: `Download request failed with status: 404 Not Found`\n"},
      {"other key", json_route(manifest("0.3.0", "/dl/pkg", foreign)),
       "updater: The signature was created with a different key than the one provided\n"},
      {"signed for another version", json_route(manifest("0.3.1", "/dl/pkg", good)),
       "updater: The update was signed for version 0.3.0 but the update endpoint announced "
       "version 0.3.1. The endpoint response may have been tampered with to force installing a "
       "different release.\n"},
      {"no version signed", json_route(manifest("0.3.0", "/dl/pkg", unversioned)), "installed"},
      {"no version signed, but required", json_route(manifest("0.3.0", "/dl/pkg", unversioned)),
       "updater: The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
       "`requireSignedVersion`.\n",
       "", true},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case: only the manifest route changes, and the package is always
    // served from the signed file.
    Sandbox sandbox;
    sandbox.route("/dl/update.json", c.manifest);
    sandbox.route("/dl/pkg", Route{.body_file = package_file.string()});
    std::string installed;
    EXPECT_EQ(sandbox.run([&] {
      json settings = section();
      if (c.require_signed_version) settings["requireSignedVersion"] = true;
      std::string outcome = task_outcome(settings, &installed, c.install_error);
      // Only a verified package reaches the install step, whole.
      if (!installed.empty() && installed != package) outcome += " (other bytes installed)";
      // The suffixes mark three faults: other bytes installed, success with nothing installed, and
      // an install despite a refusal. A case whose install step fails on purpose is exempt from
      // the last.
      if (installed.empty() && outcome.starts_with("installed")) outcome += " (nothing installed)";
      if (!installed.empty() && c.install_error.empty() && !outcome.starts_with("installed"))
        outcome += " (installed although refused)";
      return outcome;
    }),
              c.expected)
        << c.name;
  }
}

// Runs without the sandbox: both failures come from reading the settings, before any network use.
TEST(UpdateTask, ConstructionFailuresAreReportedAsTheUpdateLine) {
  EXPECT_EQ(task_outcome(json{{"pubkey", "k"}}),
            "updater: Updater does not have any endpoints set.\n");
  EXPECT_EQ(task_outcome(json{{"endpoints", {"https://h.test/u"}}}),
            "updater: missing field `pubkey`\n");
}

}  // namespace
}  // namespace tavrin::update
