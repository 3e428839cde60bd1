// Decoding of the notify command's options.
#include "desktop/notification_options.h"

#include <limits>

namespace tavrin::desktop {

namespace {

// Every JSON number is told apart as "integer" or "number" here, so error text reads, for example,
// "must be a string, not integer" for 5 and "not number" for 1.5. Any other value keeps the
// library's own type name.
std::string type_name(const nlohmann::json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "number";
  return value.type_name();
}

// An absent member and an explicit null both count as not given and succeed with nullopt. Only a
// present member of another type fails, and the error names the key.
Result<std::optional<std::string>> string_member(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return fail("invalid notification options: `" + std::string(key) + "` must be a string, not " +
                type_name(*it));
  return it->get<std::string>();
}

Result<std::optional<std::int32_t>> id_member(const nlohmann::json& options) {
  auto it = options.find("id");
  if (it == options.end() || it->is_null()) return std::nullopt;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The parser stores non-negative integers as unsigned, so they are range-checked as unsigned:
  // 2147483647 is accepted and 2147483648 falls through to the error.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax))
    return static_cast<std::int32_t>(it->get<std::uint64_t>());
  // Unsigned values are excluded here because reading 18446744073709551615 as int64 would give -1,
  // which would then pass the range check.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    auto value = it->get<std::int64_t>();
    if (value >= kMin && value <= kMax) return static_cast<std::int32_t>(value);
  }
  // An out-of-range integer is quoted back as written (for example "not 4294967296"); other types
  // are named by type.
  return fail("invalid notification options: `id` must be a 32-bit integer, not " +
              (it->is_number_integer() ? it->dump() : type_name(*it)));
}

}  // namespace

Result<NotificationOptions> decode_notification_options(const nlohmann::json& options) {
  if (!options.is_object())
    return fail("invalid notification options: expected an object, not " + type_name(options));
  NotificationOptions decoded;
  decoded.id = TAVRIN_TRY(id_member(options));
  decoded.title = TAVRIN_TRY(string_member(options, "title"));
  decoded.body = TAVRIN_TRY(string_member(options, "body"));
  decoded.icon = TAVRIN_TRY(string_member(options, "icon"));
  decoded.sound = TAVRIN_TRY(string_member(options, "sound"));
  decoded.action_type_id = TAVRIN_TRY(string_member(options, "actionTypeId"));
  // The whole object is kept, including members not decoded above, so action events can return
  // exactly what the page sent.
  decoded.json = options;
  return decoded;
}

Result<NotificationOptions> decode_notify_arguments(const nlohmann::json& args) {
  // A non-object and a missing member give the same error.
  auto it = args.is_object() ? args.find("options") : args.end();
  if (!args.is_object() || it == args.end()) return fail("missing argument `options`");
  return decode_notification_options(*it);
}

}  // namespace tavrin::desktop
