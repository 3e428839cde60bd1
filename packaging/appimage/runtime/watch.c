// Noticing that the parent process has ended (see watch.h).
#include "watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// Without pidfd_open support, pidfd stays -1 and callers fall back to comparing parent pids.
ParentWatch appimage_watch_parent(void) {
  ParentWatch watch = {.pid = getppid(), .pidfd = -1};
#ifdef SYS_pidfd_open
  watch.pidfd = (int)syscall(SYS_pidfd_open, watch.pid, 0);
#endif
  return watch;
}

int appimage_parent_gone(const ParentWatch* watch) {
  if (watch->pidfd >= 0) {
    struct pollfd fd = {.fd = watch->pidfd, .events = POLLIN};
    // A zero timeout makes this a check rather than a wait.
    return poll(&fd, 1, 0) > 0;
  }
  // A changed parent pid means this child was reparented after its parent ended.
  return getppid() != watch->pid;
}

void appimage_wait_parent(const ParentWatch* watch) {
  while (!appimage_parent_gone(watch)) {
    if (watch->pidfd >= 0) {
      struct pollfd fd = {.fd = watch->pidfd, .events = POLLIN};
      poll(&fd, 1, -1);
    } else {
      usleep(200 * 1000);
    }
  }
}
