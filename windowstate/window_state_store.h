// The in-memory table of window records with its lock, and the restore lock
// that keeps a window's own events out of the table while it is restored.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "windowstate/window_record.h"
#include "windowstate/window_rules.h"

namespace tavrin::windowstate {

class WindowStateStore {
 public:
  explicit WindowStateStore(StateTable loaded = {}, std::uint32_t flags = kAllFlags);

  std::uint32_t flags() const { return flags_; }

  // The window is ready: restores its record (or, with none, records its
  // present state and shows it), then makes sure the table has a record.
  // Restore errors are dropped.
  void window_ready(std::string_view label, WindowControls& window);

  // The window's own events. Skipped, never waited for, while a restore
  // holds the restore lock.
  void window_resized(std::string_view label, Size size, WindowMode mode);
  void window_moved(std::string_view label, Point position, WindowMode mode);

  // Close request and save: the update rules for a window still open
  // (a missing record is first inserted empty). Errors are dropped.
  void update_from(std::string_view label, WindowQueries& window);

  StateTable table() const;

 private:
  // Runs `change` on the label's record (inserted empty when missing).
  template <class Change>
  void change_record(std::string_view label, Change&& change);

  const std::uint32_t flags_;
  mutable std::mutex table_mutex_;
  StateTable table_;
  // Per label: whether the record's x/y came from a maximized window (see
  // record_move); a loaded record's from its `maximized`.
  std::map<std::string, bool, std::less<>> maximized_position_;
  // Restores run one at a time; event handlers only look at `restoring_`,
  // since they run on the same thread as the restore that may hold it.
  std::mutex restore_mutex_;
  std::atomic<bool> restoring_{false};
};

}  // namespace tavrin::windowstate
