// Percent-encoding and the small UTF-8 helpers the URL parser needs. The
// encode sets are the ones URLs use; every non-ASCII byte is always encoded.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::url {

// A set of ASCII code points to percent-encode. Bytes >= 0x80 are always in
// the set, so that a URL's text stays ASCII.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char c) const { return table_[c]; }

  // C0 controls and everything above U+007E.
  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (int c = 0; c < 0x20; ++c) s.table_[c] = true;
    for (int c = 0x7F; c < 0x100; ++c) s.table_[c] = true;
    return s;
  }
  constexpr EncodeSet with(std::string_view extra) const {
    EncodeSet s = *this;
    for (char c : extra) s.table_[static_cast<unsigned char>(c)] = true;
    return s;
  }

 private:
  std::array<bool, 256> table_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr EncodeSet kFormUrlencodedSet = kComponentSet.with("!'()~");

// Appends `text` to `out`, percent-encoding the bytes in `set` as "%XX"
// (upper-case hex). Each invalid UTF-8 sequence is replaced by U+FFFD first.
void percent_encode_append(std::string& out, std::string_view text, const EncodeSet& set);
std::string percent_encode(std::string_view text, const EncodeSet& set);

// Turns every "%XX" (hex, either case) into its byte; other text is kept.
std::string percent_decode(std::string_view text);

namespace utf8 {

// Length of the well-formed UTF-8 sequence starting at text[i], or 0 when the
// bytes there are not one. `*bad_length` receives the number of bytes that
// one U+FFFD replaces (the maximal ill-formed subpart).
std::size_t sequence_length(std::string_view text, std::size_t i, std::size_t* bad_length);
bool is_valid(std::string_view text);
bool is_ascii(std::string_view text);
// Decodes well-formed UTF-8; callers check is_valid() first.
std::u32string decode(std::string_view text);
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view text);

}  // namespace utf8
}  // namespace tavrin::url
