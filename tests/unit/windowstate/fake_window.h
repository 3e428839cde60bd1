// A window for the window-state rules: holds a state, logs every change
// asked of it, and can be told to fail one operation.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "windowstate/window_rules.h"

namespace tavrin::windowstate::testing_support {

// Tests set the public fields directly. Queries return those fields, and changes write them and
// log the change in `calls`.
class FakeWindow : public WindowControls {
 public:
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = false;
  Size size{1440, 900};
  Point position{0, 0};
  Size minimum{820, 560};
  // One monitor whose two rectangles differ only in height, 1200 against 1170.
  std::vector<Monitor> monitor_list{{{0, 0, 1920, 1200}, {0, 0, 1920, 1170}, true}};
  // Operation or query name ("move", "is_minimized", ...) that fails.
  std::string failing;
  // Each successful change is logged as text, for example "move 10,20", "size 1440x900" or
  // "decorated 1", since std::to_string turns a bool into 1 or 0.
  std::vector<std::string> calls;
  // Called after every change, as a window system may report one at once.
  std::function<void()> after_change;

  Result<bool> is_maximized() override { return answer("is_maximized", maximized); }
  Result<bool> is_minimized() override { return answer("is_minimized", minimized); }
  Result<bool> is_fullscreen() override { return answer("is_fullscreen", fullscreen); }
  Result<bool> is_decorated() override { return answer("is_decorated", decorated); }
  Result<bool> is_visible() override { return answer("is_visible", visible); }
  Result<Size> inner_size() override { return answer("inner_size", size); }
  Result<Point> outer_position() override { return answer("outer_position", position); }

  Status set_decorated(bool value) override {
    return change("decorated " + std::to_string(value), [&] { decorated = value; });
  }
  Status set_outer_position(Point p) override {
    return change("move " + std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; });
  }
  Status set_inner_size(Size s) override {
    return change("size " + std::to_string(s.width) + "x" + std::to_string(s.height),
                  [&] { size = s; });
  }
  Status maximize() override {
    return change("maximize", [&] { maximized = true; });
  }
  Status set_fullscreen(bool value) override {
    return change("fullscreen " + std::to_string(value), [&] { fullscreen = value; });
  }
  Status show_and_focus() override {
    return change("show", [&] { visible = true; });
  }
  std::vector<Monitor> monitors() override { return monitor_list; }
  Size minimum_inner_size() override { return minimum; }

 private:
  template <class T>
  Result<T> answer(const std::string& name, T value) {
    // The value is returned only when `failing` does not name this query.
    if (failing == name) return fail(name + " failed");
    return value;
  }
  template <class Apply>
  Status change(const std::string& call, Apply apply) {
    // The name is the text up to the first space, so failing="move" matches "move 10,20", and
    // "maximize" matches whole. A failing change is neither logged nor applied, and after_change
    // does not run.
    std::string name = call.substr(0, call.find(' '));
    if (failing == name) return fail(name + " failed");
    calls.push_back(call);
    apply();
    // This runs after the state is updated, so the callback sees the new value and can change the
    // state further, as a window system's own reaction would.
    if (after_change) after_change();
    return {};
  }
};

}  // namespace tavrin::windowstate::testing_support
