// Unpacking the AppImage's file system image into a directory.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Unpacks the image at `offset` in the file `image` into the directory
// `target` (created if missing). With a `pattern`, only entries whose path
// inside the image matches it (fnmatch) are unpacked, with their parent
// directories. Entries are created relative to open directory handles and
// never through a symbolic link, so nothing lands outside `target`; files
// already there are replaced. Returns 0, or -1 with a message in `error`.
int appimage_extract(const char* image, uint64_t offset, const char* target, const char* pattern, char* error,
                     size_t error_size);

// Removes `path` and everything below it, without following symbolic links.
void appimage_remove_tree(const char* path);
