/*
 * Table tests for the pure helpers behind single-instance launching. They cover deriving the D-Bus
 * bus name and object path from the app identifier, choosing the session bus address from the
 * environment, validating well-known bus names, and converting arbitrary bytes to valid UTF-8.
 * Where GLib has its own check for the same rule, each result is also run through it, so the
 * helpers and GIO agree on every case.
 */
#include "src/single_instance_rules.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

namespace tavrin::app {
namespace {

TEST(SingleInstanceNames, DerivedFromTheIdentifier) {
  struct Case {
    std::string identifier, bus_name, object_path;
  };
  // The bus name is the identifier plus .SingleInstance, left unchanged. The object path turns
  // dots into slashes and hyphens into underscores, because object path elements allow only
  // letters, digits and underscores. Letter case is kept in both.
  const Case cases[] = {
      {"org.example.my-app", "org.example.my-app.SingleInstance",
       "/org/example/my_app/SingleInstance"},
      {"com.tavrin.trading", "com.tavrin.trading.SingleInstance",
       "/com/tavrin/trading/SingleInstance"},
      {"Com.My_App.a-b-c", "Com.My_App.a-b-c.SingleInstance", "/Com/My_App/a_b_c/SingleInstance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    SingleInstanceNames names = single_instance_names(c.identifier);
    EXPECT_EQ(names.bus_name, c.bus_name);
    EXPECT_EQ(names.object_path, c.object_path);
    EXPECT_TRUE(g_variant_is_object_path(names.object_path.c_str()));
  }
}

TEST(SessionBusAddress, FollowsTheEnvironment) {
  struct Case {
    const char* dbus_address;
    const char* runtime_dir;
    std::optional<std::string> expected;
  };
  // A set, well-formed DBUS_SESSION_BUS_ADDRESS is returned as is, even when XDG_RUNTIME_DIR is
  // set. When it is unset, the address is unix:path=<runtime dir>/bus. With no runtime dir either,
  // it falls back to /run/user/<uid>/bus using the uid argument, 4242 here. A set but malformed
  // value, empty included, gives nullopt, not the fallback.
  const Case cases[] = {
      {"unix:path=/tmp/x/bus", "/run/ignored", "unix:path=/tmp/x/bus"},
      {"unix:path=/tmp/a,guid=0123456789abcdef0123456789abcdef", nullptr,
       "unix:path=/tmp/a,guid=0123456789abcdef0123456789abcdef"},
      {"tcp:host=127.0.0.1,port=4000", nullptr, "tcp:host=127.0.0.1,port=4000"},
      {nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {nullptr, nullptr, "unix:path=/run/user/4242/bus"},
      // Bytes an address cannot carry bare are escaped.
      {nullptr, "/tmp/a b,c=d", "unix:path=/tmp/a%20b%2Cc%3Dd/bus"},
      // Set but malformed: no address at all, never the fallback.
      {"", "/run/user/1000", std::nullopt},
      {"not an address", "/run/user/1000", std::nullopt},
      {"unix:", "/run/user/1000", std::nullopt},
      {"frobnicate:path=/tmp/bus", "/run/user/1000", std::nullopt},
      {"unix:path=/a,abstract=b", "/run/user/1000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dbus_address ? c.dbus_address : "(unset)");
    EXPECT_EQ(session_bus_address(c.dbus_address, c.runtime_dir, 4242), c.expected);
  }
}

TEST(WellKnownBusName, FollowsTheDBusRules) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The rules covered are: at least two dot-separated elements, none empty or starting with a
  // digit; only ASCII letters, digits, underscore and hyphen; no leading colon, which marks a
  // unique name; and at most 255 bytes. "a.b" plus 252 letters is exactly 255 bytes, and one more
  // letter fails.
  const Case cases[] = {
      {"com.tavrin.trading.SingleInstance", true},
      {"org.example.my-app.SingleInstance", true},
      {"a.b", true},
      {"_a.-b", true},
      {"A9.b_0", true},
      {"a.b" + std::string(252, 'c'), true},  // 255 bytes
      {"a.b" + std::string(253, 'c'), false},
      {"", false},
      {"single", false},
      {".a.b", false},
      {"a.b.", false},
      {"a..b", false},
      {"a.1b", false},
      {"1a.b", false},
      {":1.42", false},
      {"a.b c", false},
      {"a.b/c", false},
      {"a.b\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_well_known_bus_name(c.name), c.valid);
    // GIO's reading of the same rules.
    EXPECT_EQ(g_dbus_is_name(c.name.c_str()) && !g_dbus_is_unique_name(c.name.c_str()), c.valid);
  }
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string input, expected;
  };
  // Valid input passes through byte for byte. A truncated multibyte sequence becomes one
  // replacement, and a new lead byte ends it there and is read normally. Each stray continuation
  // byte, and each byte of an overlong form, surrogate or out-of-range value, gets its own
  // replacement.
  const Case cases[] = {
      {"", ""},
      {"plain --flag=1", "plain --flag=1"},
      {"gi\xC3\xA1 \xE2\x82\xAC \xF0\x9F\x93\x88", "gi\xC3\xA1 \xE2\x82\xAC \xF0\x9F\x93\x88"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\x80", fffd},
      {"\x80\x80", fffd + fffd},
      // A truncated sequence is one replacement, wherever it stops.
      {"\xE2\x82", fffd},
      {"\xE2\x82"
       "A",
       fffd + "A"},
      {"\xF0\x9F\x93", fffd},
      {"\xF0\x9F\x93\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
      // Overlong forms, surrogates and values past U+10FFFF.
      {"\xC0\xAF", fffd + fffd},
      {"\xE0\x80\xAF", fffd + fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xF5\x80", fffd + fffd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    std::string converted = to_utf8_lossy(c.input);
    EXPECT_EQ(converted, c.expected);
    // Every output, whether anything was replaced or not, must also pass GLib's UTF-8 validator.
    EXPECT_TRUE(g_utf8_validate(converted.data(), static_cast<gssize>(converted.size()), nullptr));
  }
}

}  // namespace
}  // namespace tavrin::app
