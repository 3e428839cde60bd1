#include "base/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/percent_encode.h"

namespace tavrin::url {
namespace punycode {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xFFFFFFFF;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

}  // namespace

bool encode(std::u32string_view input, std::string& out) {
  std::uint32_t basic = 0;
  for (char32_t c : input) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
  const auto length = static_cast<std::uint32_t>(input.size());
  while (handled < length) {
    std::uint32_t m = kMaxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMaxInt - delta) / (handled + 1)) return false;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return false;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return true;
}

bool decode(std::string_view input, std::u32string& out) {
  out.clear();
  const std::size_t delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      if (static_cast<unsigned char>(input[i]) >= 0x80) return false;
      out.push_back(static_cast<unsigned char>(input[i]));
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return false;
      const int digit = decode_digit(input[in++]);
      if (digit < 0) return false;
      const auto d = static_cast<std::uint32_t>(digit);
      if (d > (kMaxInt - i) / w) return false;
      i += d * w;
      const std::uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return false;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

}  // namespace punycode

namespace {

using Label = std::u32string;

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

bool starts_with_ace_prefix(std::u32string_view s) {
  return s.size() >= 4 && ascii_lower(s[0]) == 'x' && ascii_lower(s[1]) == 'n' && s[2] == '-' &&
         s[3] == '-';
}

// The code points that UTS #46 maps to U+002E FULL STOP.
bool is_label_separator(char32_t c) {
  return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
}

// The code points that map to U+002D HYPHEN-MINUS.
bool is_hyphen(char32_t c) { return c == '-' || c == 0xFE63 || c == 0xFF0D; }

// Blocks of right-to-left scripts. Labels with these keep libidn2's verdict:
// every fallback below would skip the Bidi rule.
bool is_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF);
}

struct Idn2Free {
  void operator()(std::uint8_t* p) const { idn2_free(p); }
};

// Runs libidn2 over one non-ASCII label; returns its ASCII output or the
// error code. Its A-label round trip re-checks the output under IDNA2008
// rules and refuses labels such as "=\u00FC"; mapped "xn--" labels are still
// validated without it, and ASCII ones never come here.
std::optional<std::string> idn2_label(const Label& label, int flags, int* rc) {
  const std::string text = utf8::encode(label);
  std::uint8_t* raw = nullptr;
  *rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(text.c_str()), &raw,
                       flags | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
  if (*rc != IDN2_OK || raw == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw));
}

// Turns libidn2's ASCII output for one label back into code points.
std::optional<Label> decode_output(std::string_view ascii) {
  if (ascii.find('.') != std::string_view::npos) return std::nullopt;  // mapped to a dot
  Label label;
  if (ascii.size() >= 4 && ascii.substr(0, 4) == "xn--") {
    if (!punycode::decode(ascii.substr(4), label)) return std::nullopt;
    return label;
  }
  for (char c : ascii) label.push_back(static_cast<unsigned char>(c));
  return label;
}

std::optional<Label> map_label(const Label& label);

// libidn2 enforces hyphen positions and DNS lengths, which URLs do not. Map
// the label in pieces instead: split at hyphens and before each ASCII code
// point. Neither split point can change NFC or the joiner context (ASCII never
// composes with what precedes it and never joins), so the pieces map exactly
// as the whole label would.
std::optional<Label> map_in_pieces(const Label& label) {
  if (std::any_of(label.begin(), label.end(), is_rtl_block)) return std::nullopt;
  Label result;
  Label piece;
  bool piece_is_ascii = true;
  bool after_hyphen = false;
  bool split = false;
  const auto flush = [&]() -> bool {
    if (piece.empty()) return true;
    // A piece after a hyphen may begin with a combining mark, which is fine
    // inside the label; give it the digit zero as a base that never composes
    // or joins, and drop it again.
    const bool lead = after_hyphen && piece.front() >= 0x80;
    if (lead) piece.insert(piece.begin(), U'0');
    auto mapped = map_label(piece);
    if (!mapped || (lead && (mapped->empty() || mapped->front() != U'0'))) return false;
    result.append(*mapped, lead ? 1 : 0);
    piece.clear();
    piece_is_ascii = true;
    after_hyphen = false;
    return true;
  };
  for (char32_t c : label) {
    if (is_hyphen(c)) {
      if (!flush()) return std::nullopt;
      result.push_back('-');
      after_hyphen = true;
      split = true;
      continue;
    }
    // Runs of ASCII stay together (they are only lower-cased); the last
    // ASCII code point before non-ASCII text stays with that text.
    if (c < 0x80 && !piece.empty() && !piece_is_ascii) {
      if (!flush()) return std::nullopt;
      split = true;
    } else if (c >= 0x80 && piece_is_ascii && piece.size() > 1) {
      const char32_t last = piece.back();
      piece.pop_back();
      if (!flush()) return std::nullopt;
      piece.push_back(last);
      split = true;
    }
    if (c >= 0x80) piece_is_ascii = false;
    piece.push_back(c);
  }
  if (!split || !flush()) return std::nullopt;  // no split: the whole label failed already
  return result;
}

// libidn2 errors for rules that URLs do not apply: hyphen positions and DNS
// lengths.
bool is_structural_error(int rc) {
  return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND || rc == IDN2_TOO_BIG_LABEL ||
         rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_PUNYCODE_BIG_OUTPUT;
}

// libidn2 errors from IDNA2008 rules that UTS #46 does not have: symbols and
// the CONTEXTO rules.
bool is_idna2008_error(int rc) {
  return rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE ||
         rc == IDN2_UNASSIGNED;
}

// UTS #46 15.1 dropped its IDNA2003-compatibility exceptions; libidn2's
// tables are older. Apply the new mappings first so that libidn2 sees code
// points it already accepts. Returns false for a code point to drop.
bool premap(char32_t& c) {
  if (c == 0x1E9E) {
    c = 0xDF;  // capital sharp s now maps to sharp s, not "ss"
  } else if (c == 0x04C0) {
    c = 0x04CF;
  } else if (c >= 0x10A0 && c <= 0x10C5) {
    c = c - 0x10A0 + 0x2D00;  // Georgian capitals to their small letters
  } else if (c == 0x10C7 || c == 0x10CD) {
    c = c - 0x10A0 + 0x2D00;
  } else if (c == 0x2132) {
    c = 0x214E;
  } else if (c == 0x2183) {
    c = 0x2184;
  } else if (c == 0x2F868) {
    c = 0x36FC;  // the five compatibility ideographs of Corrigendum #4
  } else if (c == 0x2F874) {
    c = 0x5F53;
  } else if (c == 0x2F91F) {
    c = 0x243AB;
  } else if (c == 0x2F95F) {
    c = 0x7AEE;
  } else if (c == 0x2F9BF) {
    c = 0x45D7;
  } else if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x17B4 ||
             c == 0x17B5 || c == 0x180E || (c >= 0x206A && c <= 0x206F) ||
             (c >= 0x1D173 && c <= 0x1D17A)) {
    return false;  // fillers and format characters, now ignored
  }
  return true;
}

// Transitional mode maps the deviations U+00DF and U+03C2; these stand-ins,
// valid lower-case letters with the same properties that nothing maps to,
// carry them through. U+01F7 maps to U+01BF, so a label with it gets none.
constexpr char32_t kSharpSStandIn = 0x0138;
constexpr char32_t kFinalSigmaStandIn = 0x01BF;

// Maps a label that failed only IDNA2008 rules through transitional mode,
// which checks the UTS #46 status of each code point instead.
std::optional<Label> map_transitional(const Label& label, int* rc) {
  bool has_deviation = false, has_stand_in = false;
  for (char32_t c : label) {
    // Joiners need their context checked and right-to-left labels the Bidi
    // rule; transitional mode does neither, so these keep the error.
    if (c == 0x200C || c == 0x200D || is_rtl_block(c)) return std::nullopt;
    has_deviation = has_deviation || c == 0xDF || c == 0x3C2;
    has_stand_in = has_stand_in || c == kSharpSStandIn || c == kFinalSigmaStandIn || c == 0x01F7;
  }
  if (has_deviation && has_stand_in) return std::nullopt;
  Label substituted(label);
  for (char32_t& c : substituted) {
    if (c == 0xDF) c = kSharpSStandIn;
    if (c == 0x3C2) c = kFinalSigmaStandIn;
  }
  const auto out = idn2_label(substituted, IDN2_TRANSITIONAL, rc);
  if (!out) return std::nullopt;
  auto mapped = decode_output(*out);
  if (mapped && has_deviation) {
    for (char32_t& c : *mapped) {
      if (c == kSharpSStandIn) c = 0xDF;
      if (c == kFinalSigmaStandIn) c = 0x3C2;
    }
  }
  return mapped;
}

// UTS #46 mapping and validation of one label; the result is the label's
// Unicode form (before Punycode).
std::optional<Label> map_label(const Label& label) {
  if (is_ascii(label)) {
    Label lower(label);
    for (char32_t& c : lower) c = ascii_lower(c);
    return lower;
  }
  Label premapped;
  premapped.reserve(label.size());
  for (char32_t c : label) {
    if (premap(c)) premapped.push_back(c);
  }
  if (premapped != label) return map_label(premapped);
  int rc = IDN2_OK;
  if (auto out = idn2_label(label, IDN2_NONTRANSITIONAL, &rc)) return decode_output(*out);
  if (is_idna2008_error(rc)) {
    if (auto mapped = map_transitional(label, &rc)) return mapped;
  }
  if (is_structural_error(rc)) return map_in_pieces(label);
  return std::nullopt;
}

// An ASCII label that starts with "xn--" in a domain that also has non-ASCII
// text: its Punycode must decode to a valid, non-ASCII label.
bool is_valid_a_label(std::string_view label) {
  Label decoded;
  if (!punycode::decode(label.substr(4), decoded)) return false;
  if (decoded.empty() || is_ascii(decoded) || starts_with_ace_prefix(decoded)) return false;
  const auto mapped = map_label(decoded);
  return mapped && *mapped == decoded;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (utf8::is_ascii(domain)) {
    std::string out(domain);
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
  }
  // A NUL would cut the text short for libidn2; it is forbidden in hosts anyway.
  if (!utf8::is_valid(domain) || domain.find('\0') != std::string_view::npos) {
    return fail(kInvalidDomainName);
  }
  const Label text = utf8::decode(domain);
  std::string out;
  out.reserve(domain.size() + 16);
  std::size_t begin = 0;
  while (true) {
    std::size_t end = begin;
    while (end < text.size() && !is_label_separator(text[end])) ++end;
    const Label label = text.substr(begin, end - begin);
    if (!label.empty()) {
      const auto mapped = map_label(label);
      if (!mapped) return fail(kInvalidDomainName);
      if (is_ascii(*mapped)) {
        const std::string ascii = utf8::encode(*mapped);
        if (ascii.starts_with("xn--") && !is_valid_a_label(ascii)) return fail(kInvalidDomainName);
        out += ascii;
      } else {
        if (starts_with_ace_prefix(*mapped)) return fail(kInvalidDomainName);
        out += "xn--";
        if (!punycode::encode(*mapped, out)) return fail(kInvalidDomainName);
      }
    }
    if (end == text.size()) break;
    out.push_back('.');
    begin = end + 1;
  }
  return out;
}

}  // namespace tavrin::url
