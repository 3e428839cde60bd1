#include "desktop/notification_plugin.h"
#include "desktop/opener_plugin.h"
