#include "shell/ipc_message.h"

#include "base/async_signals.h"

namespace tavrin::shell {

bool json_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<CommandCall> parse_command_call(std::string_view text, std::string_view key) {
  if (text.size() > kMaxMessageBytes || !json_depth_within(text, kMaxJsonDepth))
    return std::nullopt;
  nlohmann::json message;
  {
    // Calls arrive on the main thread, which the web engine interrupts with
    // a signal that leaves errno at EINTR; the parser reads errno after each
    // number, and a signal there turned a byte such as 110 into 110.0.
    AsyncSignalsHeld held;
    message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  }
  if (!message.is_object()) return std::nullopt;

  auto key_it = message.find("key");
  if (key_it == message.end() || !key_it->is_string() ||
      !keys_equal(key_it->get_ref<const std::string&>(), key))
    return std::nullopt;
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) return std::nullopt;

  CommandCall call;
  call.command = cmd_it->get<std::string>();
  auto args_it = message.find("args");
  if (args_it == message.end() || args_it->is_null()) {
    call.args = nlohmann::json::object();
  } else if (args_it->is_object()) {
    call.args = std::move(*args_it);
  } else {
    return std::nullopt;
  }
  return call;
}

namespace {
// Marks a binary value as JSON text ready to send.
constexpr std::uint64_t kJsonTextSubtype = 0x4A;
}  // namespace

nlohmann::json json_text_answer(std::vector<std::uint8_t> text) {
  return nlohmann::json::binary(std::move(text), kJsonTextSubtype);
}

std::string to_json_text(const nlohmann::json& value) {
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == kJsonTextSubtype)
    return std::string(value.get_binary().begin(), value.get_binary().end());
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrin::shell
