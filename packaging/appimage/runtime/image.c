// Where the file system image of an AppImage starts (see image.h).
#include "image.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// Example: bytes 34 12 with size 2 read as 0x1234 little-endian and 0x3412 big-endian.
static uint64_t read_uint(const unsigned char* p, size_t size, int big_endian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    unsigned shift = (unsigned)(big_endian ? size - 1 - i : i) * 8;
    value |= (uint64_t)p[i] << shift;
  }
  return value;
}

// The end is the section header table's offset plus entry size times entry count, read at the 64-
// or 32-bit field positions. Example: offset 0x1000 with 10 entries of 64 bytes gives 0x1280.
const char* appimage_elf_end(const unsigned char* header, size_t length, uint64_t* offset) {
  if (length < 16 || memcmp(header, "\x7f" "ELF", 4) != 0) return "not an ELF file";
  int wide = header[4] == 2;  // ELFCLASS64
  if (header[4] != 1 && !wide) return "unknown ELF class";
  if (header[5] != 1 && header[5] != 2) return "unknown ELF byte order";
  int big_endian = header[5] == 2;
  size_t needed = wide ? 64 : 52;
  if (length < needed) return "truncated ELF header";
  uint64_t table = wide ? read_uint(header + 0x28, 8, big_endian) : read_uint(header + 0x20, 4, big_endian);
  uint64_t entry_size = read_uint(header + (wide ? 0x3A : 0x2E), 2, big_endian);
  uint64_t entries = read_uint(header + (wide ? 0x3C : 0x30), 2, big_endian);
  // With no table offset or count there is no end to compute.
  if (table == 0 || entries == 0) return "the ELF file has no section header table";
  *offset = table + entry_size * entries;
  return NULL;
}

const char* appimage_image_offset(const char* path, uint64_t* offset) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open the AppImage file";
  unsigned char header[64];
  ssize_t got = pread(fd, header, sizeof header, 0);
  // A short read leaves got below the header size, and appimage_elf_end rejects it by length.
  const char* error = got < 0 ? "cannot read the AppImage file" : appimage_elf_end(header, (size_t)got, offset);
  if (!error) {
    unsigned char magic[4];
    if (pread(fd, magic, sizeof magic, (off_t)*offset) != (ssize_t)sizeof magic || memcmp(magic, "hsqs", 4) != 0)
      error = "no SquashFS image follows the runtime";
  }
  close(fd);
  return error;
}
