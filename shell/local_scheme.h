// The shell's local origin: a custom URI scheme served from the asset store.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "config/permission.h"

namespace tavrin::shell {

// The local origin, its frontend address (its root) and the custom schemes
// the shell registers, for classifying callers.
const config::LocalOrigins& local_origins();

// Registers the scheme with a web context. `allow_origin` is the origin of
// the address the window was created with; `dashboard_host` is where the
// start page moves on to.
void register_local_scheme(WebKitWebContext* context, std::string allow_origin,
                           std::string dashboard_host);

}  // namespace tavrin::shell
