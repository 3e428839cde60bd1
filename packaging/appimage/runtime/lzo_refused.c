// The SquashFS library can read LZO-compressed images, but the LZO library
// is GPL-2.0+ and would make the whole runtime GPL once linked in. Our
// images are zstd-compressed (packaging/make-packages.sh), so an LZO image
// is refused as undecodable instead.
#include <stddef.h>

int lzo1x_decompress_safe(const unsigned char* in, size_t in_len, unsigned char* out, size_t* out_len, void* work);

int lzo1x_decompress_safe(const unsigned char* in, size_t in_len, unsigned char* out, size_t* out_len, void* work) {
  (void)in;
  (void)in_len;
  (void)out;
  (void)work;
  *out_len = 0;
  return -1;  // LZO_E_ERROR
}
