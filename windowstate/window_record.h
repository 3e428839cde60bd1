// The window-state record of one window, the flags that select its parts,
// and the JSON text of the state file. No GTK here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavrin::windowstate {

// Which parts of a window's state are restored and recorded.
enum StateFlag : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,  // restoring also shows and focuses the window
  kDecorations = 16,
  kFullscreen = 32,
};
inline constexpr std::uint32_t kAllFlags = 63;

// Geometry is in physical pixels: sizes of the content area, positions of
// the frame's top-left corner in desktop coordinates.
struct WindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // The x/y the window had before its last move; a maximized window is put
  // back there.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowRecord&) const = default;
  // A stored empty record counts as no record at all.
  bool is_empty() const { return *this == WindowRecord{}; }
};

// Window label → record.
using StateTable = std::map<std::string, WindowRecord, std::less<>>;

// The file's text: one object of labels, each record with its ten members in
// the order above, two-space indentation.
std::string serialize_state_table(const StateTable& table);

// Fails when the text is not a JSON object. A record that is not an object
// with all ten members of the right type and range is left out: its numbers
// would put the window somewhere nobody chose.
Result<StateTable> parse_state_table(std::string_view text);

}  // namespace tavrin::windowstate
