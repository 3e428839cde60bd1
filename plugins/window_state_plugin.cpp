#include "plugins/window_state_plugin.h"
