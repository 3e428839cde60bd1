// What belongs to the page a web view currently shows: the listeners it has
// registered and the resources (images) it has created. Emptied whenever the
// web view commits a new page, since the page that owned them is gone.
// Main thread only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

// Bytes that a page's resources may hold at most, all together.
inline constexpr std::size_t kMaxPageResourceBytes = std::size_t{256} << 20;
// Listeners a page may have registered at once.
inline constexpr std::size_t kMaxPageListeners = 1024;

// The memory a page's resources may take. Shared with the workers that
// build them, which reserve before they allocate; thread-safe.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  bool try_reserve(std::size_t bytes);
  void release(std::size_t bytes) { used_.fetch_sub(bytes); }
  std::size_t used() const { return used_.load(); }
  std::size_t limit() const { return limit_; }

 private:
  std::atomic<std::size_t> used_{0};
  const std::size_t limit_;
};

// Bytes held from a budget until this goes away.
class MemoryReservation {
 public:
  // Nothing when the budget has less than `bytes` left.
  static std::optional<MemoryReservation> take(std::shared_ptr<MemoryBudget> budget,
                                               std::size_t bytes);
  MemoryReservation(MemoryReservation&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(other.bytes_) {}
  MemoryReservation& operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
      if (budget_) budget_->release(bytes_);
      budget_ = std::move(other.budget_);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~MemoryReservation() {
    if (budget_) budget_->release(bytes_);
  }

 private:
  MemoryReservation(std::shared_ptr<MemoryBudget> budget, std::size_t bytes)
      : budget_(std::move(budget)), bytes_(bytes) {}
  std::shared_ptr<MemoryBudget> budget_;
  std::size_t bytes_;
};

// A resource a page created; closed by "plugin:resources|close" or with the page.
class PageResource {
 public:
  virtual ~PageResource() = default;
};

struct PageListener {
  std::uint64_t id = 0;
  std::string owner;  // the group or plugin that took the registration
  std::string event;
  std::uint64_t handler = 0;  // the page's callback id
  bool envelope = false;      // deliver {event, id, payload} instead of the bare payload
};

class PageState {
 public:
  // The new listener's id, or nothing when the page has kMaxPageListeners.
  std::optional<std::uint64_t> add_listener(std::string owner, std::string event,
                                            std::uint64_t handler, bool envelope);
  bool remove_listener(std::string_view owner, std::string_view event, std::uint64_t id);
  // Plugin listeners are known to the page by their callback id.
  bool remove_listener_by_handler(std::string_view owner, std::string_view event,
                                  std::uint64_t handler);
  // The script that runs every listener of (owner, event) with `payload`;
  // empty when there is none.
  std::string delivery_script(std::string_view owner, std::string_view event,
                              const nlohmann::json& payload) const;
  const std::vector<PageListener>& listeners() const { return listeners_; }

  std::uint32_t add_resource(std::shared_ptr<PageResource> resource);
  // What this page's resources may still take; a new page gets a new one.
  const std::shared_ptr<MemoryBudget>& memory_budget() const { return memory_budget_; }
  std::shared_ptr<PageResource> resource(std::uint32_t rid) const;
  bool close_resource(std::uint32_t rid);

  void clear();

 private:
  std::vector<PageListener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint32_t, std::shared_ptr<PageResource>> resources_;
  std::uint32_t next_resource_ = 1;
  std::shared_ptr<MemoryBudget> memory_budget_ =
      std::make_shared<MemoryBudget>(kMaxPageResourceBytes);
};

}  // namespace tavrin::shell
