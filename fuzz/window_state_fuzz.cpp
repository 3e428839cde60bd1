// Fuzzes the window-state file reader: whatever it keeps is written back as
// text that reads as the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "windowstate/window_record.h"

namespace ws = tavrin::windowstate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = ws::parse_state_table(text);
  if (!table) return 0;
  std::string written = ws::serialize_state_table(*table);
  auto again = ws::parse_state_table(written);
  if (!again || *again != *table || ws::serialize_state_table(*again) != written) std::abort();
  return 0;
}
