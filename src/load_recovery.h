// Keeps the window's page coming back when the network does not cooperate:
// a failed load of the dashboard shows the offline page instead of the
// engine's error, and the address that failed is tried again after a
// growing pause, at once when the desktop's network monitor says the
// network is back or the machine wakes from suspend, and on the user's
// reload key. Main thread only.
#pragma once

#include <functional>

namespace tavrin::shell {
class Window;
}

namespace tavrin::app {

enum class ConnectivityEvent {
  // A dashboard page finished loading: the first one, and each one after a
  // failed load.
  kPageLoaded,
  // The network monitor reported the network available (one event per burst
  // of its signals), or the machine woke from suspend.
  kNetworkBack,
};

using ConnectivityListener = std::function<void(ConnectivityEvent)>;

// From now on, recovers the failed loads of `window` (the window must be
// the one whose page is the dashboard). Lives as long as its web view.
void recover_failed_loads(shell::Window& window);

// `listener` hears of the window's page and the network for as long as the
// web view lives; it runs on the main thread.
void watch_connectivity(shell::Window& window, ConnectivityListener listener);

}  // namespace tavrin::app
