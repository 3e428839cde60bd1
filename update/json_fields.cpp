/*
 * Builds the error texts and the typed member reads that JSON parsing shares. find treats a null
 * member as absent. The optional readers build on find and report a wrong type through wrong_type,
 * which names the member and, through describe, what it actually held.
 */
#include "update/json_fields.h"

namespace tavrin::update::json_fields {

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing,
      // so a bad string still yields a message. The dump supplies the quotes, as in string "x".
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string wrong_type(std::string_view name, const nlohmann::json& found,
                       std::string_view expected) {
  return "invalid type for `" + std::string(name) + "`: " + describe(found) + ", expected " +
         std::string(expected);
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  // A null member counts as absent, so {"notes": null} reads the same as having no notes at all,
  // and the optional readers return an empty value for it.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                   std::string_view name) {
  const nlohmann::json* member = find(object, name);
  if (member == nullptr) return std::optional<std::string>();
  if (!member->is_string()) return fail(wrong_type(name, *member, "a string"));
  return std::optional<std::string>(member->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* member = find(object, name);
  if (member == nullptr) return std::optional<bool>();
  if (!member->is_boolean()) return fail(wrong_type(name, *member, "a boolean"));
  return std::optional<bool>(member->get<bool>());
}

std::string fill_placeholder(std::string_view message, std::string_view value) {
  std::string out(message);
  // Only the first "{}" is replaced. A message without one comes back unchanged, and any later
  // "{}" stays as it is.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace tavrin::update::json_fields
