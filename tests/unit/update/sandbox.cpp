/*
 * Builds an isolated HTTPS world for update tests. A throwaway CA and three server certificates
 * are made once per process with openssl. Each run forks a child that enters new network and mount
 * namespaces, maps the test host names to loopback, and mounts a CA bundle that includes the test
 * CA. It then starts a Python server from a JSON config of ports and routes. The body runs in that
 * child and sends its result text through a pipe, read by the parent against a deadline. The
 * parent then loads the request log into requests_ and deletes the run directory.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin::update::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kOtherHost = "other.tavrin.test";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Runs a program with its output discarded; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& argv) {
  // Output goes to /dev/null while stdin is inherited. execv does no PATH search, so argv[0] must
  // be a full path. Exit code 127 marks a failed exec, and waitpid is retried on EINTR.
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// mkdtemp fills the six Xs in place, so the pattern becomes the real path. An empty path signals
// failure and leaves the reason in errno.
fs::path make_temp_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The test CA and the three server certificates, made once per process.
struct Pki {
  // error is filled instead of throwing, so unavailable_reason can report why the certificates are
  // missing.
  fs::path dir;
  std::string error;
  fs::path bundle() const { return dir / "bundle.pem"; }
  fs::path cert(const char* name) const { return dir / (std::string(name) + ".pem"); }
  fs::path key(const char* name) const { return dir / (std::string(name) + ".key"); }

  // Runs when the function-local static is destroyed at process exit.
  ~Pki() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

// Makes an unencrypted P-256 key and a CSR for name in the PKI directory. The CSR's path is
// rebuilt the same way by sign_with_ca.
bool make_key_and_csr(const Pki& pki, const char* name, const char* cn) {
  return run_quietly({kOpenssl, "req", "-new", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", pki.key(name).string(),
                      "-out", (pki.dir / (std::string(name) + ".csr")).string(), "-subj",
                      std::string("/CN=") + cn});
}

// The extension file gives the certificate a DNS subjectAltName for host and marks it a non-CA
// server certificate. -CAcreateserial writes a serial file beside the CA on first use.
bool sign_with_ca(const Pki& pki, const char* name, const char* host) {
  fs::path ext = pki.dir / (std::string(name) + ".ext");
  write_file(ext, std::string("subjectAltName=DNS:") + host +
                      "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  return run_quietly({kOpenssl, "x509", "-req", "-in",
                      (pki.dir / (std::string(name) + ".csr")).string(), "-CA",
                      pki.cert("ca").string(), "-CAkey", pki.key("ca").string(), "-CAcreateserial",
                      "-days", "2", "-out", pki.cert(name).string(), "-extfile", ext.string()});
}

const Pki& pki() {
  // Built on first call and shared for the rest of the process. The && chain stops at the first
  // failing openssl step.
  static const Pki made = [] {
    Pki p;
    p.dir = make_temp_dir("tavrin-update-pki");
    if (p.dir.empty()) {
      p.error = errno_text("mkdtemp");
      return p;
    }
    // Makes three server certificates. "server" is CA-signed for the test host. "wrong-name" is
    // CA-signed for another host. "self-signed" names the test host but is signed by no CA.
    bool ok = run_quietly({kOpenssl,
                           "req",
                           "-x509",
                           "-newkey",
                           "ec",
                           "-pkeyopt",
                           "ec_paramgen_curve:prime256v1",
                           "-nodes",
                           "-keyout",
                           p.key("ca").string(),
                           "-out",
                           p.cert("ca").string(),
                           "-days",
                           "2",
                           "-subj",
                           "/CN=Tavrin Test CA",
                           "-addext",
                           "basicConstraints=critical,CA:TRUE",
                           "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"}) &&
              make_key_and_csr(p, "server", kTestHost) && sign_with_ca(p, "server", kTestHost) &&
              make_key_and_csr(p, "wrong-name", kOtherHost) &&
              sign_with_ca(p, "wrong-name", kOtherHost) &&
              run_quietly({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           p.key("self-signed").string(), "-out", p.cert("self-signed").string(),
                           "-days", "2", "-subj", std::string("/CN=") + kTestHost, "-addext",
                           std::string("subjectAltName=DNS:") + kTestHost});
    if (!ok) {
      p.error = "openssl could not make the test certificates";
      return p;
    }
    // The system's roots plus the test CA. Once enter_namespaces bind-mounts this file, ordinary
    // verification accepts the test server.
    write_file(p.bundle(), read_file(kSystemBundle) + "\n" + read_file(p.cert("ca")));
    return p;
  }();
  return made;
}

// Everything below runs in the forked child and reports by return value.
std::optional<std::string> enter_namespaces(const fs::path& run_dir) {
  // The new network namespace has only a loopback interface, down until set up below, and no route
  // out.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return errno_text("unshare");
  // Keep the bind mounts below from reaching the host's mount namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return errno_text("making / private");
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return errno_text("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // SIOCGIFFLAGS reads the current flags first. The comma expression adds IFF_UP and writes them
  // back only when that read succeeded.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
            (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  close(fd);
  if (!up) return errno_text("bringing lo up");
  fs::path hosts = run_dir / "hosts";
  write_file(hosts, std::string("127.0.0.1 localhost\n127.0.0.1 ") + kTestHost + "\n127.0.0.1 " +
                        kOtherHost + "\n");
  // Both bind targets must already exist. Because / was made private, the mounts are seen only
  // inside this namespace.
  if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    return errno_text("bind-mounting /etc/hosts");
  if (mount(pki().bundle().c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0)
    return errno_text("bind-mounting the CA bundle");
  return std::nullopt;
}

std::optional<std::string> start_servers(const fs::path& run_dir, pid_t& server) {
  // The server child gets SIGKILL if its parent dies and logs both streams to server.err. The
  // parent waits for the ready file named in the config, for up to 20 s, checking every 10 ms. It
  // reports the log if the server exits first.
  const fs::path script = fs::path(TAVRIN_SOURCE_DIR) / "tests/unit/update/https_test_server.py";
  const fs::path ready = run_dir / "ready";
  server = fork();
  if (server < 0) return errno_text("fork");
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int log = open((run_dir / "server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execl(kPython, kPython, script.c_str(), (run_dir / "config.json").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(ready)) {
    int status = 0;
    if (waitpid(server, &status, WNOHANG) == server)
      return "the test server ended early: " + read_file(run_dir / "server.err");
    if (std::chrono::steady_clock::now() > deadline) return "the test server did not start";
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Retries after EINTR and after short writes. Any other error ends the write silently, leaving the
// result short.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> Sandbox::unavailable_reason() {
  // Computed once. It needs root and both tools, plus a trial unshare done in a throwaway child,
  // so this process keeps its own namespaces. It also needs a working PKI.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (geteuid() != 0) return "needs root to make network and mount namespaces";
    if (access(kPython, X_OK) != 0) return std::string(kPython) + " is not installed";
    if (access(kOpenssl, X_OK) != 0) return std::string(kOpenssl) + " is not installed";
    pid_t pid = fork();
    if (pid < 0) return errno_text("fork");
    if (pid == 0) _exit(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "unshare(CLONE_NEWNET | CLONE_NEWNS) is not permitted here";
    if (!pki().error.empty()) return pki().error;
    return std::nullopt;
  }();
  return reason;
}

std::string test_url(const std::string& path, int port) {
  std::string scheme = port == kPlainPort ? "http" : "https";
  std::string authority = kTestHost;
  if (!(scheme == "https" && port == 443)) authority += ":" + std::to_string(port);
  return scheme + "://" + authority + path;
}

std::string Sandbox::run(const std::function<std::string()>& body) {
  // Cleared first, so requests_ reflects only this run, even when setup fails early.
  requests_.clear();
  const fs::path run_dir = make_temp_dir("tavrin-update-run");
  if (run_dir.empty()) return "sandbox error: " + errno_text("mkdtemp");

  nlohmann::json config;
  // Four listeners: three TLS ports, each with its own certificate, and the plain port with none.
  // Routes add body_file and truncate only when they are set.
  config["servers"] = {
      {{"port", kTlsPort},
       {"cert", pki().cert("server").string()},
       {"key", pki().key("server").string()}},
      {{"port", kSelfSignedPort},
       {"cert", pki().cert("self-signed").string()},
       {"key", pki().key("self-signed").string()}},
      {{"port", kWrongNamePort},
       {"cert", pki().cert("wrong-name").string()},
       {"key", pki().key("wrong-name").string()}},
      {{"port", kPlainPort}},
  };
  config["routes"] = nlohmann::json::object();
  for (const auto& [path, r] : routes_) {
    nlohmann::json route = {{"status", r.status}, {"body", r.body}, {"headers", r.headers}};
    if (!r.body_file.empty()) route["body_file"] = r.body_file;
    if (r.truncate) route["truncate"] = true;
    config["routes"][path] = route;
  }
  config["proxy_port"] = kProxyPort;
  config["log"] = (run_dir / "requests.log").string();
  config["ready"] = (run_dir / "ready").string();
  write_file(run_dir / "config.json", config.dump());

  int channel[2];
  // Close-on-exec keeps programs started by the server or the body from holding the write end.
  // Otherwise the parent would not see end of file when the child exits.
  if (pipe2(channel, O_CLOEXEC) != 0) return "sandbox error: " + errno_text("pipe");
  // Flushed before fork, so the child does not inherit unwritten buffered text that it could print
  // a second time.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return "sandbox error: " + errno_text("fork");
  if (child == 0) {
    close(channel[0]);
    std::string result;
    pid_t server = -1;
    // Setup failures become the result with a "sandbox error:" prefix. The body runs only when
    // both setup steps succeeded.
    if (auto error = enter_namespaces(run_dir)) {
      result = "sandbox error: " + *error;
    } else if (auto error = start_servers(run_dir, server)) {
      result = "sandbox error: " + *error;
    } else {
      result = body();
    }
    // The server is killed and reaped before the result is written, so nothing outlives the
    // child's namespaces.
    if (server > 0) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
    write_all(channel[1], result);
    // _exit skips static destructors, so the child never runs ~Pki and never deletes the shared
    // certificate directory.
    _exit(0);
  }
  close(channel[1]);

  std::string result;
  // Reads until end of file, within 300 s overall. On timeout the child is killed.
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      kill(child, SIGKILL);
      result = "sandbox error: the sandboxed work did not finish in time";
      break;
    }
    pollfd wait{channel[0], POLLIN, 0};
    int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that times out loops back, so the deadline check at the top handles it.
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file means the child's write end closed, normally because it exited.
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child that did not exit with status 0 replaces the result with a message carrying the raw
  // wait status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    result = "sandbox error: the sandboxed work crashed (" + std::to_string(status) + ")";

  std::istringstream log(read_file(run_dir / "requests.log"));
  for (std::string line; std::getline(log, line);)
    if (!line.empty()) requests_.push_back(nlohmann::json::parse(line, nullptr, false));
  std::error_code ignored;
  fs::remove_all(run_dir, ignored);
  return result;
}

}  // namespace tavrin::update::testing
