/*
 * Percent-encodes and decodes URL text, and supplies the UTF-8 checks and conversions those steps
 * rely on. sequence_length is the one validator: is_valid, decode and percent_encode_append all
 * step through text with it. On a bad sequence it also reports how many bytes one U+FFFD stands
 * for. percent_encode_append copies runs of bytes outside the set unchanged and escapes ASCII
 * bytes in the set one at a time. It escapes a whole valid multibyte sequence byte by byte, or
 * writes an escaped U+FFFD in place of a bad one.
 */
#include "base/percent_encode.h"

namespace tavrin::url {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Returns -1 for a non-hex character, which makes percent_decode keep that '%' as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_escaped(std::string& out, unsigned char b) {
  // High nibble first, so byte 0xE9 becomes "%E9".
  char esc[3] = {'%', kHexUpper[b >> 4], kHexUpper[b & 15]};
  out.append(esc, 3);
}

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

namespace utf8 {

// Leads C0, C1 and F5 to FF are rejected outright. The narrowed second-byte range excludes
// overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4). On failure, k is
// the length of the maximal ill-formed prefix: "E2 82 41" gives bad_length 2, so 41 is read again
// as its own character.
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t* bad_length) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  *bad_length = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (in_range(lead, 0xC2, 0xDF)) {
    need = 1;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (in_range(lead, 0xF0, 0xF4)) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out of bytes counts as ill-formed, so a truncated "E2 82" at the end gives
    // bad_length 2.
    if (i + k >= text.size()) {
      *bad_length = k;
      return 0;
    }
    const unsigned char b = at(i + k);
    const bool ok = k == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
    if (!ok) {
      *bad_length = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_valid(std::string_view text) {
  std::size_t i = 0, bad = 0;
  while (i < text.size()) {
    const std::size_t n = sequence_length(text, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t bad = 0;
    std::size_t n = sequence_length(text, i, &bad);
    // Skipping `bad` bytes matches the replacement count used by percent_encode_append.
    if (n == 0) {  // not reached for validated input; keep going sanely
      out.push_back(0xFFFD);
      i += bad;
      continue;
    }
    // The lead keeps 7, 5, 4 or 3 payload bits by length. "C3 A9" gives (0x03 << 6) | 0x29 =
    // U+00E9.
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// The byte count follows the code point's range. The value itself is not checked here.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append(out, c);
  return out;
}

}  // namespace utf8

void percent_encode_append(std::string& out, std::string_view text, const EncodeSet& set) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the run that needs no encoding in one go.
    std::size_t run = i;
    while (run < text.size() && !set.contains(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto b = static_cast<unsigned char>(text[i]);
    // ASCII bytes never start a multibyte sequence, so they are escaped without a UTF-8 check.
    if (b < 0x80) {
      append_escaped(out, b);
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8::sequence_length(text, i, &bad);
    if (n == 0) {
      // The escaped UTF-8 bytes of U+FFFD, which replace the whole ill-formed run.
      out.append("%EF%BF%BD");
      i += bad;
      continue;
    }
    for (std::size_t k = 0; k < n; ++k)
      append_escaped(out, static_cast<unsigned char>(text[i + k]));
    i += n;
  }
}

std::string percent_encode(std::string_view text, const EncodeSet& set) {
  std::string out;
  out.reserve(text.size());
  percent_encode_append(out, text, set);
  return out;
}

// A '%' without two hex digits after it, as in "%4" at the end or "%zz", is copied as is. Decoded
// bytes may form text that is not valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tavrin::url
