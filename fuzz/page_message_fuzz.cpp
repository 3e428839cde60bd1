// Fuzzes the shell's reading of a page's command call: whatever it accepts
// carries the right key and an object of arguments that serialises back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/ipc_message.h"

namespace {
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto call = tavrin::shell::parse_command_call(input, kKey);
  if (!call) return 0;
  if (!call->args.is_object()) std::abort();
  // The answer path writes JSON back to the page; it must always read again.
  std::string text = tavrin::shell::to_json_text(call->args);
  if (nlohmann::json::parse(text, nullptr, false).is_discarded()) std::abort();
  (void)tavrin::shell::to_json_text(call->command);
  return 0;
}
