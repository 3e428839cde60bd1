// The page's half of a command call as it reaches the shell: one JSON text
// {"key": <launch key>, "cmd": <command name>, "args": <object>}. Anything
// else is dropped unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// Larger messages are dropped before they are parsed.
inline constexpr std::size_t kMaxMessageBytes = 1 << 20;
// Deeper nesting is dropped: the JSON library recurses when it copies or
// writes a value, and a page must not be able to exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct CommandCall {
  std::string command;
  nlohmann::json args;  // always an object
};

// Returns the call, or nothing when the text is oversized, not JSON, too
// deep, of the wrong shape, or carries another key than `key`.
std::optional<CommandCall> parse_command_call(std::string_view text, std::string_view key);

// Serialises an answer for the page. Invalid UTF-8 in strings is replaced
// rather than thrown about. A value made by json_text_answer is sent as the
// text it holds.
std::string to_json_text(const nlohmann::json& value);

// An answer that is JSON text already: a long list of numbers written
// straight from the bytes it describes, instead of built up as a JSON value
// of one node per number first. `text` must be valid JSON.
nlohmann::json json_text_answer(std::vector<std::uint8_t> text);

// True when no array/object in `text` nests deeper than `limit` (strings are
// skipped, so brackets inside them do not count).
bool json_depth_within(std::string_view text, std::size_t limit);

// Equal length and content, in time that does not depend on where they differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace tavrin::shell
