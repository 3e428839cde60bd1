// Noticing that the parent process has ended, for the helper children that
// serve or clean up after the program the runtime has become.
#pragma once

#include <sys/types.h>

typedef struct {
  pid_t pid;
  int pidfd;  // readable once the parent has exited; -1 on kernels without pidfd_open
} ParentWatch;

// Call in the child right after fork, before telling the parent to go on.
ParentWatch appimage_watch_parent(void);

int appimage_parent_gone(const ParentWatch* watch);

// Blocks until the parent has ended.
void appimage_wait_parent(const ParentWatch* watch);
