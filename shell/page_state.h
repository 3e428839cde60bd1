// What belongs to the page a web view currently shows: the listeners it has
// registered and the resources (images) it has created. Emptied whenever the
// web view commits a new page, since the page that owned them is gone.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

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
  std::uint64_t add_listener(std::string owner, std::string event, std::uint64_t handler,
                             bool envelope);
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
  std::shared_ptr<PageResource> resource(std::uint32_t rid) const;
  bool close_resource(std::uint32_t rid);

  void clear();

 private:
  std::vector<PageListener> listeners_;
  std::uint64_t next_listener_ = 1;
  std::map<std::uint32_t, std::shared_ptr<PageResource>> resources_;
  std::uint32_t next_resource_ = 1;
};

}  // namespace tavrin::shell
