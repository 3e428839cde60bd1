// A GTK top-level as the window-state rules see it, in physical pixels.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include "windowstate/window_rules.h"

namespace tavrin::windowstate {

class GtkWindowControls final : public WindowControls {
 public:
  explicit GtkWindowControls(GtkWindow* window) : window_(window) {}

  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_decorated() override;
  Result<bool> is_visible() override;
  Result<Size> inner_size() override;
  Result<Point> outer_position() override;

  Status set_decorated(bool decorated) override;
  Status set_outer_position(Point position) override;
  Status set_inner_size(Size size) override;
  Status maximize() override;
  Status set_fullscreen(bool fullscreen) override;
  Status show_and_focus() override;
  std::vector<Monitor> monitors() override;
  Size minimum_inner_size() override;

  // Maximized, minimized and full screen, as the window manager last said.
  WindowMode mode() const;

 private:
  int scale() const;
  Status usable() const;

  GtkWindow* window_;
};

}  // namespace tavrin::windowstate
