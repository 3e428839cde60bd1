#include "shell/builtin_groups.h"

#include "shell/app.h"

namespace tavrin::shell {

void install_builtin_groups(App&) {}

}  // namespace tavrin::shell
