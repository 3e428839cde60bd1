// JSON text of the window-state file: writing with fixed member order and
// reading with type and range checks.
#include "windowstate/window_record.h"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tavrin::windowstate {

namespace {

// nlohmann stores a non-negative integer as unsigned and a negative one as signed, so each branch
// checks its own range. Width -5 fails the signed branch against uint32's minimum of 0; width
// 4294967296 fails the unsigned branch.
template <class Int>
std::optional<Int> integer_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  // Fractions and numbers beyond 64 bits arrive as floats: not ours.
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    // Casting Int's maximum to uint64 preserves it for every signed and unsigned Int up to 64
    // bits.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(value);
  }
  if (it->is_number_integer()) {
    auto value = it->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return std::nullopt;
    return static_cast<Int>(value);
  }
  return std::nullopt;
}

std::optional<bool> bool_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  // Only a JSON true or false counts; 1 or "true" is refused.
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowRecord> parse_record(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto width = integer_member<std::uint32_t>(value, "width");
  auto height = integer_member<std::uint32_t>(value, "height");
  auto x = integer_member<std::int32_t>(value, "x");
  auto y = integer_member<std::int32_t>(value, "y");
  auto prev_x = integer_member<std::int32_t>(value, "prev_x");
  auto prev_y = integer_member<std::int32_t>(value, "prev_y");
  auto maximized = bool_member(value, "maximized");
  auto visible = bool_member(value, "visible");
  auto decorated = bool_member(value, "decorated");
  auto fullscreen = bool_member(value, "fullscreen");
  // One missing or out-of-range member drops the whole record; partial records are never filled
  // with defaults.
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated ||
      !fullscreen)
    return std::nullopt;
  return WindowRecord{*width,  *height,     *x,       *y,         *prev_x,
                      *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

}  // namespace

std::string serialize_state_table(const StateTable& table) {
  // ordered_json keeps insertion order, which puts the members in the order written below. Labels
  // follow StateTable's sorted key order.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, record] : table) {
    nlohmann::ordered_json entry;
    entry["width"] = record.width;
    entry["height"] = record.height;
    entry["x"] = record.x;
    entry["y"] = record.y;
    entry["prev_x"] = record.prev_x;
    entry["prev_y"] = record.prev_y;
    entry["maximized"] = record.maximized;
    entry["visible"] = record.visible;
    entry["decorated"] = record.decorated;
    entry["fullscreen"] = record.fullscreen;
    root[label] = std::move(entry);
  }
  // A label that is not valid UTF-8 must not make the whole save throw.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<StateTable> parse_state_table(std::string_view text) {
  // With exceptions off, bad text yields a discarded value rather than a throw.
  auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("the window-state file is not valid JSON");
  if (!root.is_object()) return fail("the window-state file does not hold a JSON object");
  StateTable table;
  for (const auto& [label, value] : root.items()) {
    // Records that fail parse_record are dropped, and the other labels still load.
    if (auto record = parse_record(value)) table.emplace(label, *record);
  }
  return table;
}

}  // namespace tavrin::windowstate
