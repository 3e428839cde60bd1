// The page integration script run by JavaScriptCore against a small stand-in
// of the page: what a desktop window cannot show (the Android update prompt,
// the version comparison behind it, the once-guard, the bridge over bare
// commands and its retry at DOMContentLoaded).
#include "assets/page_integration.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

namespace tavrin::assets {
namespace {

constexpr const char* kHost = "dashboard.test";

// Globals the script touches, with hooks to drive and observe them.
constexpr const char* kStandIn = R"JS(
var window = globalThis;
var listeners = {};
function on(target, type, f) { (listeners[target + ":" + type] = listeners[target + ":" + type] || []).push(f); }
function fire(target, type) { (listeners[target + ":" + type] || []).forEach(function (f) { f(); }); }
var timers = [];
function setTimeout(f, ms) { timers.push({f: f, ms: ms}); return timers.length; }
function runTimers() { var due = timers; timers = []; due.forEach(function (t) { t.f(); }); return due.map(function (t) { return t.ms; }); }
var classes = [];
var document = {
  readyState: "loading",
  documentElement: { classList: { add: function (c) { classes.push(c); } } },
  addEventListener: function (type, f) { on("document", type, f); }
};
window.addEventListener = function (type, f) { on("window", type, f); };
var location = { host: "dashboard.test", href: "https://dashboard.test/dashboard" };
var navigator = { userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15" };
var store = {};
var sessionStorage = { getItem: function (k) { return k in store ? store[k] : null; },
                       setItem: function (k, v) { store[k] = String(v); } };
var listing = null;
var fetched = [];
function fetch(url, init) {
  fetched.push(url + " " + (init && init.cache));
  return Promise.resolve({ json: function () { return Promise.resolve(listing); } });
}
var confirmed = [];
var confirmAnswer = false;
function confirm(message) { confirmed.push(message); return confirmAnswer; }
window.open = function () { return "previous open"; };
var running = "0.2.0";
var commands = [];
var facade = {
  sendNotification: function (o) { commands.push(["send", o]); },
  requestPermission: function () { commands.push(["request"]); return Promise.resolve("granted"); },
  isPermissionGranted: function () { return Promise.resolve(true); }
};
window.TavrinDesktop = { app: { getVersion: function () { return Promise.resolve(running); } },
                         notification: facade };
)JS";

class PageIntegrationScript : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run(kStandIn);
  }
  void TearDown() override { g_object_unref(context_); }

  // Evaluates `code`; its promise jobs have run when this returns.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    // An exception fails the test but is cleared, so later run calls in the same test still
    // evaluate.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_report(exception);
      jsc_context_clear_exception(context_);
    }
    // Results are compared as JSON text, so strings come back quoted, as in "\"native\"". A value
    // with no JSON form gives a null text, which is reported as "undefined".
    char* text = jsc_value_to_json(value, 0);
    std::string result = text != nullptr ? text : "undefined";
    g_free(text);
    g_object_unref(value);
    return result;
  }

  void load_script() { run(page_integration_script(kHost)); }

  // The page loads and the prompt's timer runs; the delays set are returned.
  std::string load_and_wait() {
    run("document.readyState = 'complete'; fire('window', 'load');");
    return run("runTimers()");
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageIntegrationScript, VersionComparisonDecidesTheAndroidPrompt) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", true},   {"1.2", "1.2.0", false},        {"1.2.3.9", "1.2.3", false},
      {"2.0.0-beta", "1.9.0", true}, {"0.2.1", "0.2.0", true},      {"0.2.0", "0.2.0", false},
      {"0.1.9", "0.2.0", false},   {"1.x.0", "0.9.0", true},       {"1", "0.9.9", true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    run(std::string("navigator.userAgent = 'Mozilla/5.0 (Linux; Android 14)'; running = '") +
        c.running + "'; listing = {version: '" + c.offered +
        "', files: [{platform: 'ios', file: 'a'}, {platform: 'android', file: 'x.apk'}]};");
    load_script();
    load_and_wait();
    EXPECT_EQ(run("confirmed.length"), c.newer ? "1" : "0") << c.offered << " vs " << c.running;
  }
}

// Upper-case ANDROID still counts as Android. A yes answer navigates to /dl/ with the file name
// percent-encoded: spaces become %20 and & becomes %26.
TEST_F(PageIntegrationScript, AndroidPromptTextAndDownload) {
  run("navigator.userAgent = 'Mozilla/5.0 (Linux; ANDROID 14)'; confirmAnswer = true;"
      "listing = {version: '1.0.0', notes: 'Sửa lỗi', files: [{platform: 'android', file: "
      "'tavrin 1.0 & co.apk'}]};");
  load_script();
  // A single timer with a 3000 ms delay defers the prompt after load.
  EXPECT_EQ(load_and_wait(), "[3000]");
  EXPECT_EQ(run("confirmed"),
            "[\"Có bản Tavrin Trading 1.0.0 (máy đang dùng 0.2.0).\\nSửa lỗi\\n\\nTải bản cài mới?\"]");
  EXPECT_EQ(run("location.href"), "\"/dl/tavrin%201.0%20%26%20co.apk\"");
}

// A desktop user agent fetches the listing once with cache no-store, but never prompts, even for
// 99.0.0 with an android file.
TEST_F(PageIntegrationScript, DesktopFetchesOnceAndNeverAsks) {
  run("listing = {version: '99.0.0', files: [{platform: 'android', file: 'x.apk'}]};");
  load_script();
  EXPECT_EQ(load_and_wait(), "[3000]");
  EXPECT_EQ(run("fetched"), "[\"/dl/latest.json no-store\"]");
  EXPECT_EQ(run("confirmed.length"), "0");
  EXPECT_EQ(run("location.href"), "\"https://dashboard.test/dashboard\"");

  // The next document of the same run (same session storage) fetches nothing.
  run("delete window.__tavrinApp; listeners = {}; document.readyState = 'loading';");
  load_script();
  load_and_wait();
  EXPECT_EQ(run("fetched.length"), "1");
}

// location.host is compared whole, so a port on the dashboard host counts as another host.
TEST_F(PageIntegrationScript, NoFetchOffTheDashboardHost) {
  for (const char* host : {"dashboard.test:8443", "other.example", "localhost"}) {
    TearDown();
    SetUp();
    run(std::string("location.host = '") + host + "';");
    load_script();
    load_and_wait();
    EXPECT_EQ(run("fetched.length"), "0") << host;
  }
}

// With window.__tavrinApp already set, the script changes nothing: no class is added, no listener
// is set, and Notification and window.open stay as they were.
TEST_F(PageIntegrationScript, OnceGuardLeavesADocumentAlone) {
  run("window.__tavrinApp = 1; var before = window.Notification = function Native() {};");
  load_script();
  EXPECT_EQ(run("[classes.length, Object.keys(listeners).length, window.Notification === before,"
                " window.open()]"),
            "[0,0,true,\"previous open\"]");
}

TEST_F(PageIntegrationScript, BridgeOverBareCommandsOnAnotherBuild) {
  // No notification facade, only the command call: the other build's names.
  run("delete TavrinDesktop.notification; var answers = {is_permission_granted: 'yes'};"
      "TavrinDesktop.invoke = function (name, args) {"
      "  commands.push([name, args]);"
      "  var command = name.split('|')[1];"
      "  return command === 'notify' ? Promise.reject('refused') : Promise.resolve(answers[command] || 'granted');"
      "};");
  load_script();
  // Each notification becomes one notify command whose options hold only the title and the body as
  // a string. 42 becomes "42", the icon is dropped, a missing body becomes empty, and a call
  // without new sends too.
  run("new Notification('Hi', {body: 42, icon: 'x'}); Notification('A');");
  EXPECT_EQ(run("commands"),
            "[[\"plugin:notifications|is_permission_granted\",{}],"
            "[\"plugin:notifications|request_permission\",{}],"
            "[\"plugin:notifications|notify\",{\"options\":{\"title\":\"Hi\",\"body\":\"42\"}}],"
            "[\"plugin:notifications|notify\",{\"options\":{\"title\":\"A\",\"body\":\"\"}}]]");
  // "yes" is not exactly true, so permission was requested and stored.
  EXPECT_EQ(run("Notification.permission"), "\"granted\"");
}

TEST_F(PageIntegrationScript, BridgeRetriesAtDomContentLoaded) {
  run("var api = TavrinDesktop; delete window.TavrinDesktop; window.Notification = 'native';");
  load_script();
  // While TavrinDesktop is missing, the script leaves the native Notification in place.
  EXPECT_EQ(run("window.Notification"), "\"native\"");
  run("window.TavrinDesktop = api; fire('document', 'DOMContentLoaded');");
  EXPECT_EQ(run("window.Notification.name"), "\"TavrinNotification\"");
  run("var made = new Notification('T'); var called = Notification('U', {body: 0});");
  // A constructed notification has no own keys and a bare call returns undefined. Both go through
  // the facade's sendNotification, and body 0 is sent as an empty string.
  EXPECT_EQ(run("[Object.keys(made).length, called === undefined, commands.filter("
                "function (c) { return c[0] === 'send'; })]"),
            "[0,true,[[\"send\",{\"title\":\"T\",\"body\":\"\"}],[\"send\",{\"title\":\"U\",\"body\":\"\"}]]]");
}

}  // namespace
}  // namespace tavrin::assets
