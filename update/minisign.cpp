/*
 * Verifies a downloaded package against a minisign signature using libsodium.
 * PackageVerifier::create decodes the Base64 public key and signature texts, parses their lines,
 * and requires the two key ids to match. update then feeds the package bytes into a BLAKE2b state
 * when the signature is prehashed. finish checks the Ed25519 signature, either over that digest or
 * over the whole package, then checks the global signature over the signature and the trusted
 * comment, and last checks the file and version named in the trusted comment. verify_signature
 * runs these three steps on a package held in memory.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "base/semver.h"

namespace tavrin::update {
namespace {

// The {} is filled, in decode_minisign_text, with the Base64 text exactly as it was given, not
// with the decoded bytes.
constexpr std::string_view kUndecodableMessage =
    "The signature {} could not be decoded, please check if it is a valid base64 string. The "
    "signature must be the contents of the .sig file written by the packaging tool, passed as a "
    "string.";
constexpr std::string_view kInvalidEncodingMessage = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupportedAlgorithmMessage =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kDifferentKeyMessage =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kVerificationFailedMessage = "The signature verification failed";
constexpr std::string_view kVersionMismatchMessage =
    "The update was signed for version {} but the update endpoint announced version {}. The "
    "endpoint response may have been tampered with to force installing a different release.";
constexpr std::string_view kMissingVersionMessage =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

constexpr std::string_view kFileMismatchMessage =
    "The update was signed for the file {} but the update endpoint offered the file {}. The "
    "endpoint response may have been tampered with to install another product's file.";

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kVersionFieldPrefix = "version:";
constexpr std::string_view kFileFieldPrefix = "file:";

// A decoded key line holds 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in all. A
// signature line holds 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureSize = crypto_sign_BYTES;
constexpr std::size_t kDigestSize = crypto_generichash_BYTES_MAX;
static_assert(kPublicKeySize == 32 && kSignatureSize == 64 && kDigestSize == 64);

// Replaces each "{}" in turn; inserted text is never scanned again.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  // fill("{} then {}", {"a"}) gives "a then {}": once the arguments run out, the rest of the
  // pattern is copied unchanged, and any extra arguments are ignored.
  std::string out;
  auto arg = args.begin();
  std::size_t pos = 0;
  while (true) {
    const std::size_t slot = pattern.find("{}", pos);
    if (slot == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(pos, slot - pos));
    out.append(*arg++);
    pos = slot + 2;
  }
  out.append(pattern.substr(pos));
  return out;
}

Status ensure_sodium() {
  // Thread-safe once: the update task may run on any worker.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return fail("libsodium could not be initialised");
  return {};
}

std::string describe_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  char text[8];
  // Printable ASCII is shown quoted and any other byte in hex, so a tab becomes 0x09. Either form,
  // with its terminator, fits in eight chars.
  if (byte >= 0x20 && byte < 0x7f) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "0x%02X", byte);
  }
  return text;
}

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// Decodes into `out`; on failure returns the reason, otherwise `decoded` holds
// the number of bytes written.
std::optional<std::string> base64_into(std::string_view base64, std::span<std::uint8_t> out,
                                       std::size_t& decoded) {
  // Every character must be a Base64 symbol or '=', so whitespace is rejected here with its
  // position; "ab\ncd" fails with unexpected 0x0A at offset 2.
  const auto bad = std::ranges::find_if_not(base64, is_base64_symbol);
  if (bad != base64.end()) {
    const auto offset = static_cast<std::size_t>(bad - base64.begin());
    return "Invalid Base64 text: unexpected " + describe_byte(*bad) + " at offset " +
           std::to_string(offset);
  }
  decoded = 0;
  // Empty text decodes to zero bytes with no error and never reaches libsodium.
  if (base64.empty()) return std::nullopt;
  // libsodium wants a non-null output even when nothing fits.
  std::uint8_t dummy = 0;
  unsigned char* bin = out.empty() ? &dummy : out.data();
  const char* end = nullptr;
  // A null ignore set means no character is skipped. The call fails when out is too small for the
  // data, and end must reach the end of the text, or trailing symbols were left undecoded.
  const int rc = sodium_base642bin(bin, out.size(), base64.data(), base64.size(), nullptr, &decoded,
                                   &end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != base64.data() + base64.size()) {
    return std::string("Invalid Base64 text: wrong length or padding");
  }
  return std::nullopt;
}

// Line feeds separate lines; the text after the last one is a line too.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // At most max_lines lines are kept; "a\nb\nc" with a limit of 2 gives "a" and "b", and "c" is
  // dropped. A trailing line feed yields a final empty line.
  while (lines.size() < max_lines) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// Decodes a Base64 line of a key or signature file that must hold exactly
// out.size() bytes.
Status decode_exact(std::string_view base64, std::span<std::uint8_t> out) {
  std::size_t decoded = 0;
  // Fails on invalid text, and also when the text decodes to fewer bytes than out holds. Decoding
  // more bytes than that already fails inside sodium, because out is sized exactly.
  if (base64_into(base64, out, decoded) || decoded != out.size()) {
    return fail(std::string(kInvalidEncodingMessage));
  }
  return {};
}

Result<SignatureAlgorithm> parse_algorithm(std::span<const std::uint8_t, kAlgorithmSize> bytes) {
  // 'Ed' selects signing over the raw data. 'ED' selects the prehashed form, whose data update
  // hashes first. Both key files and signature files are read through this function.
  if (bytes[0] == 'E' && bytes[1] == 'd') return SignatureAlgorithm::kPlain;
  if (bytes[0] == 'E' && bytes[1] == 'D') return SignatureAlgorithm::kPrehashed;
  return fail(std::string(kUnsupportedAlgorithmMessage));
}

// The rest of the first tab-separated field that starts with `prefix`.
std::optional<std::string_view> trusted_field(std::string_view trusted_comment,
                                              std::string_view prefix) {
  std::size_t start = 0;
  // start may reach the size, so a comment ending in a tab yields one last empty field. In
  // "a:1\tversion:2.0.0" the prefix version: gives "2.0.0". Only the first field that matches
  // counts.
  while (start <= trusted_comment.size()) {
    std::size_t tab = trusted_comment.find('\t', start);
    if (tab == std::string_view::npos) tab = trusted_comment.size();
    const std::string_view field = trusted_comment.substr(start, tab - start);
    if (field.starts_with(prefix)) return field.substr(prefix.size());
    start = tab + 1;
  }
  return std::nullopt;
}

bool same_version(const semver::Version& a, const semver::Version& b) {
  // Every part, build metadata included, must be equal, so 1.0.0+a and 1.0.0+b count as different
  // versions.
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre &&
         a.build == b.build;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view base64) {
  // Four symbols carry at most three bytes; a partial last group carries fewer.
  std::vector<std::uint8_t> out(base64.size() / 4 * 3 + 3);
  std::size_t decoded = 0;
  if (auto reason = base64_into(base64, out, decoded)) return fail(std::move(*reason));
  // Shrinks the buffer to the bytes actually written.
  out.resize(decoded);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  // Steps one encoded character at a time. The lead byte sets the length and the range allowed for
  // the second byte, and every later byte must be a continuation byte in 0x80..0xBF.
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Allowed range of the second byte narrows for the leads that could
    // otherwise spell overlong forms, surrogates or values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      // E0 needs a second byte of 0xA0 or more; anything lower would be a value that fits in two
      // bytes.
      low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3;
      // ED followed by 0xA0..0xBF would spell the surrogates U+D800..U+DFFF.
      high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4;
      // F0 needs a second byte of 0x90 or more to avoid an overlong four-byte form.
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      // F4 with a second byte beyond 0x8F would exceed U+10FFFF. Leads from 0xF5 up fall to the
      // rejecting branch.
      high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid. size - i cannot underflow, because i <
    // size here.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

Result<std::string> decode_minisign_text(std::string_view base64) {
  auto bytes = TAVRIN_TRY(decode_base64(base64));
  std::string text(bytes.begin(), bytes.end());
  // The decoded bytes must be UTF-8 text before any line of it is parsed.
  if (!is_valid_utf8(text)) return fail(fill(kUndecodableMessage, {base64}));
  return text;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  // The first line is skipped unread and the key sits on the second. Anything after the second
  // line feed is dropped.
  const auto lines = split_lines(file_text, 2);
  // A text without a line feed gives a single line and fails here.
  if (lines.size() < 2) return fail(std::string(kInvalidEncodingMessage));

  std::array<std::uint8_t, kAlgorithmSize + kKeyIdSize + kPublicKeySize> raw{};
  TAVRIN_TRY(decode_exact(lines[1], raw));

  const std::span<const std::uint8_t> bytes(raw);
  PublicKey key;
  key.algorithm = TAVRIN_TRY(parse_algorithm(bytes.first<kAlgorithmSize>()));
  std::ranges::copy(bytes.subspan(kAlgorithmSize, kKeyIdSize), key.key_id.begin());
  std::ranges::copy(bytes.subspan(kAlgorithmSize + kKeyIdSize), key.key.begin());
  return key;
}

Result<SignatureFile> parse_signature_file(std::string_view file_text) {
  // The lines are taken in order: one skipped line, the signature, the trusted comment, then the
  // global signature. A line feed after the global signature ends that line there.
  const auto lines = split_lines(file_text, 4);
  if (lines.size() < 4) return fail(std::string(kInvalidEncodingMessage));

  std::array<std::uint8_t, kAlgorithmSize + kKeyIdSize + kSignatureSize> raw{};
  TAVRIN_TRY(decode_exact(lines[1], raw));

  const std::string_view comment_line = lines[2];
  if (!comment_line.starts_with(kTrustedCommentPrefix)) {
    return fail(std::string(kInvalidEncodingMessage));
  }

  SignatureFile sig;
  // Decoded straight into global_signature, whose size the decoded data must match exactly; this
  // line carries no algorithm or key id.
  TAVRIN_TRY(decode_exact(lines[3], sig.global_signature));

  const std::span<const std::uint8_t> bytes(raw);
  sig.algorithm = TAVRIN_TRY(parse_algorithm(bytes.first<kAlgorithmSize>()));
  std::ranges::copy(bytes.subspan(kAlgorithmSize, kKeyIdSize), sig.key_id.begin());
  std::ranges::copy(bytes.subspan(kAlgorithmSize + kKeyIdSize), sig.signature.begin());
  // Stored without its prefix, as exactly the bytes that the global signature covers.
  sig.trusted_comment = std::string(comment_line.substr(kTrustedCommentPrefix.size()));
  return sig;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                            bool require_signed_version) {
  const std::optional<std::string_view> signed_version =
      trusted_field(trusted_comment, kVersionFieldPrefix);
  // Without a version field the check passes, unless require_signed_version is set.
  if (!signed_version) {
    if (require_signed_version) return fail(std::string(kMissingVersionMessage));
    return {};
  }

  const auto signed_parsed = semver::parse_without_v(*signed_version);
  const auto announced_parsed = semver::parse_without_v(announced_version);
  // When both texts parse, they are compared as versions, so "v1.2.0" and "1.2.0" agree. When
  // either fails to parse, the raw texts must be equal.
  const bool same = signed_parsed && announced_parsed
                        ? same_version(*signed_parsed, *announced_parsed)
                        : *signed_version == announced_version;
  if (!same) return fail(fill(kVersionMismatchMessage, {*signed_version, announced_version}));
  return {};
}

Status check_signed_file(std::string_view trusted_comment, std::string_view file_name) {
  const std::optional<std::string_view> signed_file = trusted_field(trusted_comment, kFileFieldPrefix);
  // A comment without a file field passes. Otherwise the name must match byte for byte.
  if (!signed_file || *signed_file == file_name) return {};
  return fail(fill(kFileMismatchMessage, {*signed_file, file_name}));
}

Result<PackageVerifier> PackageVerifier::create(std::string_view signature_base64,
                                                std::string_view pubkey_base64) {
  TAVRIN_TRY(ensure_sodium());
  const std::string key_text = TAVRIN_TRY(decode_minisign_text(pubkey_base64));
  const PublicKey key = TAVRIN_TRY(parse_public_key(key_text));
  const std::string sig_text = TAVRIN_TRY(decode_minisign_text(signature_base64));
  SignatureFile sig = TAVRIN_TRY(parse_signature_file(sig_text));
  // Key ids are compared before any cryptographic check, so that a signature made with another key
  // gets its own specific message.
  if (sig.key_id != key.key_id) return fail(std::string(kDifferentKeyMessage));
  return PackageVerifier(key, std::move(sig));
}

PackageVerifier::PackageVerifier(const PublicKey& key, SignatureFile signature)
    : key_(key), signature_(std::move(signature)) {
  // The hash state is always set up, even for a plain signature whose data update never feeds into
  // it.
  crypto_generichash_init(&digest_state_, nullptr, 0, kDigestSize);
}

void PackageVerifier::update(std::span<const std::uint8_t> bytes) {
  // A plain signature is checked in finish over the whole package at once, so its chunks are not
  // used here.
  if (prehashed()) crypto_generichash_update(&digest_state_, bytes.data(), bytes.size());
}

Status PackageVerifier::finish(std::span<const std::uint8_t> whole_package,
                               std::string_view announced_version, std::string_view file_name,
                               bool require_signed_version) {
  int rc = -1;
  // For the prehashed form, whole_package is never read; it is used only by the plain branch
  // below.
  if (prehashed()) {
    std::array<std::uint8_t, kDigestSize> digest{};
    if (crypto_generichash_final(&digest_state_, digest.data(), digest.size()) != 0)
      return fail(std::string(kVerificationFailedMessage));
    rc = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                     key_.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature_.signature.data(), whole_package.data(),
                                     whole_package.size(), key_.key.data());
  }
  if (rc != 0) return fail(std::string(kVerificationFailedMessage));

  // The global signature binds the trusted comment to this signature.
  std::vector<std::uint8_t> global_message(signature_.signature.begin(),
                                           signature_.signature.end());
  global_message.insert(global_message.end(), signature_.trusted_comment.begin(),
                        signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), global_message.data(),
                                  global_message.size(), key_.key.data()) != 0) {
    return fail(std::string(kVerificationFailedMessage));
  }

  // File and version are checked only after both signatures hold, so the trusted comment they read
  // has been authenticated.
  TAVRIN_TRY(check_signed_file(signature_.trusted_comment, file_name));
  return check_signed_version(signature_.trusted_comment, announced_version,
                              require_signed_version);
}

Status verify_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                        std::string_view pubkey_base64, std::string_view announced_version,
                        std::string_view file_name, bool require_signed_version) {
  PackageVerifier verifier = TAVRIN_TRY(PackageVerifier::create(signature_base64, pubkey_base64));
  // The same span goes to update and again to finish, which covers both the prehashed and the
  // plain algorithm.
  verifier.update(package);
  return verifier.finish(package, announced_version, file_name, require_signed_version);
}

}  // namespace tavrin::update
