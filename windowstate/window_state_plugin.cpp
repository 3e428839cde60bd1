#include "windowstate/window_state_plugin.h"
