// Where the file system image of an AppImage starts: right after the ELF
// runtime, whose section header table is the last thing in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads the ELF header in `header` (at least the first 64 bytes of the file)
// and stores the end of the runtime in *offset. Returns NULL on success or a
// message saying why the header does not describe an ELF file.
const char* appimage_elf_end(const unsigned char* header, size_t length, uint64_t* offset);

// Finds the image offset of the AppImage file `path` and checks that a
// SquashFS superblock starts there. Returns NULL or a message (static text).
const char* appimage_image_offset(const char* path, uint64_t* offset);
