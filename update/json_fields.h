// Typed reads of members of a generic JSON object, with messages that name
// the member and what was found. The settings and the manifest are read
// through these, so both report bad input the same way.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::update::json_fields {

// "integer `5`", "string \"x\"", "map", ... for error messages.
std::string describe(const nlohmann::json& value);

// "missing field `name`".
std::string missing(std::string_view name);

// "invalid type for `name`: <found>, expected <expected>".
std::string wrong_type(std::string_view name, const nlohmann::json& found,
                       std::string_view expected);

// The member, or nothing when it is absent or null.
const nlohmann::json* find(const nlohmann::json& object, std::string_view name);

Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                   std::string_view name);
Result<std::optional<bool>> optional_bool(const nlohmann::json& object, std::string_view name);

// `message` with its first "{}" replaced by `value`.
std::string fill_placeholder(std::string_view message, std::string_view value);

}  // namespace tavrin::update::json_fields
