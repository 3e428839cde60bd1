/*
 * Reads single members of a command's JSON argument object and turns a missing or wrongly typed
 * member into an Error whose message names the key in backticks. An absent member and a null one
 * count alike, so required readers report "missing" for both and the optional reader gives an
 * empty value. Each reader checks the JSON type before calling get, so a bad argument becomes an
 * error answer rather than an exception.
 */
#include "shell/command_group_table.h"

namespace tavrin::shell {

namespace {

std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

// A non-object `args`, such as an array, reads as having no members, so each required key reports
// as missing.
const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Error missing(std::string_view key) { return Error{"missing argument " + quoted(key)}; }

Error wrong_type(std::string_view key, std::string_view expected) {
  return Error{"argument " + quoted(key) + " must be " + std::string(expected)};
}

}  // namespace

// A JSON integer may be held in signed or unsigned form; the signed form passes only when it is
// zero or more, so -3 fails.
bool is_non_negative_integer(const nlohmann::json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

Result<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = member(args, key);
  // Null is treated as absent, so {"key": null} gives the same missing error as no key at all.
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> unsigned_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  // Checked before get so that a negative value such as -1 is refused instead of being converted
  // to a huge unsigned number.
  if (!is_non_negative_integer(*value))
    return std::unexpected(wrong_type(key, "a non-negative integer"));
  return value->get<std::uint64_t>();
}

Result<double> number_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  // Integers pass too: 3 reads as 3.0.
  if (!value->is_number()) return std::unexpected(wrong_type(key, "a number"));
  return value->get<double>();
}

Result<std::vector<std::string>> string_list_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = member(args, key);
  if (value == nullptr || value->is_null()) return std::unexpected(missing(key));
  if (!value->is_array()) return std::unexpected(wrong_type(key, "a list of strings"));
  std::vector<std::string> out;
  for (const nlohmann::json& item : *value) {
    // One non-string item fails the whole list, e.g. ["a", 1]; no partial list is returned.
    if (!item.is_string()) return std::unexpected(wrong_type(key, "a list of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::string> target_label(const nlohmann::json& args, const CommandContext& context) {
  // A label given explicitly is used as it stands; absent or null means the calling window, and a
  // label of the wrong type returns its error rather than falling back.
  auto label = TAVRIN_TRY(optional_string_arg(args, "label"));
  return label ? *label : context.window_label;
}

}  // namespace tavrin::shell
