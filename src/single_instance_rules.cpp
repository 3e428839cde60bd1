/*
 * Derives the bus name and object path from the application identifier, finds the session bus
 * address from environment values the caller passes in, checks a name against the well-known-name
 * rules and turns argument bytes into valid UTF-8. The functions keep no state and depend only on
 * their arguments; only session_bus_address calls into GIO.
 */
#include "src/single_instance_rules.h"

#include <gio/gio.h>

#include "base/gobject_ptr.h"

namespace tavrin::app {

namespace {

constexpr std::string_view kBusNameSuffix = ".SingleInstance";
constexpr std::size_t kMaxBusNameLength = 255;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SingleInstanceNames single_instance_names(std::string_view identifier) {
  SingleInstanceNames names;
  names.bus_name = std::string(identifier) + std::string(kBusNameSuffix);
  names.object_path = "/";
  // Object path elements allow only letters, digits and underscores, so dots become separators and
  // hyphens become underscores.
  for (char c : names.bus_name) names.object_path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return names;
}

std::optional<std::string> session_bus_address(const char* dbus_session_bus_address,
                                               const char* xdg_runtime_dir, uid_t uid) {
  // A set but unusable address yields nothing rather than falling back to the runtime directory.
  if (dbus_session_bus_address != nullptr) {
    if (!g_dbus_is_address(dbus_session_bus_address) ||
        !g_dbus_is_supported_address(dbus_session_bus_address, nullptr)) {
      return std::nullopt;
    }
    return std::string(dbus_session_bus_address);
  }
  // With neither variable set and uid 1000, the result is unix:path=/run/user/1000/bus.
  std::string directory = xdg_runtime_dir != nullptr ? std::string(xdg_runtime_dir)
                                                     : "/run/user/" + std::to_string(uid);
  // The directory may hold bytes that an address must carry escaped.
  GCharPtr escaped(g_dbus_address_escape_value((directory + "/bus").c_str()));
  return std::string("unix:path=") + escaped.get();
}

bool is_well_known_bus_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxBusNameLength) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('.', start);
    std::string_view element =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty element rejects leading, trailing and doubled dots, so "a..b" fails.
    if (element.empty() || is_ascii_digit(element.front())) return false;
    for (char c : element) {
      if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '_' && c != '-') return false;
    }
    ++elements;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A single element such as "org" is not a well-known name; a unique name fails earlier on its
  // ':'.
  return elements >= 2;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in; the
    // narrower ranges exclude overlong forms, surrogates and values past
    // U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0x80–0xC1 and 0xF5–0xFF leave length 0, so each such byte becomes one U+FFFD on its
    // own.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // For ED A0, 0xA0 exceeds high, so ED alone is replaced and A0 then gets its own U+FFFD.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // A truncated but otherwise well-formed prefix is one invalid sequence.
    std::size_t matched = 1;
    while (length != 0 && matched < length && i + matched < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[i + matched]);
      unsigned char min = matched == 1 ? low : 0x80;
      unsigned char max = matched == 1 ? high : 0xBF;
      if (next < min || next > max) break;
      ++matched;
    }
    if (length != 0 && matched == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacementCharacter);
    }
    // Advancing by matched rather than length re-reads the byte that broke a sequence: for E2 82
    // 41, E2 82 becomes one U+FFFD and 'A' is kept.
    i += matched;
  }
  return out;
}

}  // namespace tavrin::app
