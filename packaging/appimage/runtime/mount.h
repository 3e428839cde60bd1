// Serving the AppImage's file system image over FUSE for as long as the
// process that mounted it lives.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Mounts the image at `offset` in `image` read-only on the new directory
// `mountpoint`, served by a child process that unmounts it and removes the
// directory once the calling process has ended (even when it has exec'd
// another program in between). Returns 0, or -1 with a message in `error`
// when FUSE cannot mount it (then nothing is left behind).
int appimage_mount(const char* image, uint64_t offset, const char* mountpoint, char* error, size_t error_size);
