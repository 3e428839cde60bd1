// The shell's built-in command groups (app, event, image, menu, path,
// resources, webview, window).
#pragma once

namespace tavrin::shell {

class App;

void install_builtin_groups(App& app);

}  // namespace tavrin::shell
