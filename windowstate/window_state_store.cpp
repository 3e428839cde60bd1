// The window-state table and how window events change it.
#include "windowstate/window_state_store.h"

#include <optional>

namespace tavrin::windowstate {

WindowStateStore::WindowStateStore(StateTable loaded, std::uint32_t flags)
    : flags_(flags), table_(std::move(loaded)) {}

// The change runs while table_mutex_ is held, so it must not take that lock itself; a missing
// label is inserted as an empty WindowRecord first.
template <class Change>
void WindowStateStore::change_record(std::string_view label, Change&& change) {
  std::lock_guard lock(table_mutex_);
  auto it = table_.find(label);
  if (it == table_.end()) it = table_.emplace(std::string(label), WindowRecord{}).first;
  change(it->second);
}

void WindowStateStore::window_ready(std::string_view label, WindowControls& window) {
  {
    std::lock_guard restore(restore_mutex_);
    restoring_.store(true);
    std::optional<WindowRecord> saved;
    {
      // The table lock is released before apply_record, so the window's events are never blocked
      // on it during the restore.
      std::lock_guard lock(table_mutex_);
      if (auto it = table_.find(label); it != table_.end() && !it->second.is_empty())
        saved = it->second;
    }
    // If current_state fails, nothing is recorded and this path does not show the window.
    if (saved) {
      (void)apply_record(window, *saved, flags_);
    } else if (auto current = current_state(window, flags_)) {
      change_record(label, [&](WindowRecord& record) { record = *current; });
      (void)window.show_and_focus();
    }
    restoring_.store(false);
  }
  // This runs after restoring_ is cleared and gives the label a record even when the branches
  // above wrote none.
  change_record(label, [](WindowRecord&) {});
}

void WindowStateStore::window_resized(std::string_view label, Size size, WindowMode mode) {
  // Events the restore itself causes are dropped rather than waited for.
  if (restoring_.load()) return;
  change_record(label, [&](WindowRecord& record) { record_resize(record, size, mode, flags_); });
}

void WindowStateStore::window_moved(std::string_view label, Point position, WindowMode mode) {
  if (restoring_.load()) return;
  change_record(label, [&](WindowRecord& record) {
    // The first move for a label seeds the flag from the record's maximized; later moves reuse the
    // stored flag.
    auto it = maximized_position_.try_emplace(std::string(label), record.maximized).first;
    record_move(record, position, mode, flags_, it->second);
  });
}

void WindowStateStore::update_from(std::string_view label, WindowQueries& window) {
  // The window is asked outside the table lock; what the rules wrote before
  // a failing query is kept.
  WindowRecord record;
  // The record is copied out so the window can be queried without holding the table lock.
  change_record(label, [&](WindowRecord& stored) { record = stored; });
  (void)update_from_window(record, window, flags_);
  change_record(label, [&](WindowRecord& stored) { stored = record; });
}

StateTable WindowStateStore::table() const {
  std::lock_guard lock(table_mutex_);
  return table_;
}

}  // namespace tavrin::windowstate
