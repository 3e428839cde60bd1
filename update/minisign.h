// minisign signatures over an update package: key and signature file parsing,
// Ed25519 verification (plain or over a BLAKE2b-512 digest) and the check of
// the file and version named in the trusted comment.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavrin::update {

enum class SignatureAlgorithm {
  kPlain,      // "Ed": Ed25519 over the package bytes
  kPrehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the package
};

struct PublicKey {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPlain;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPlain;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding, nothing else allowed (no white space).
Result<std::vector<std::uint8_t>> decode_base64(std::string_view base64);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The Base64 of a whole key or signature file, decoded; the result must be UTF-8.
Result<std::string> decode_minisign_text(std::string_view base64);

// Line 1 ignored; line 2 the Base64 of algorithm, key id and Ed25519 key.
Result<PublicKey> parse_public_key(std::string_view file_text);

// Four lines: untrusted comment, signature, trusted comment, global signature.
Result<SignatureFile> parse_signature_file(std::string_view file_text);

// The version rule on a trusted comment whose signatures have been verified.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                            bool require_signed_version);

// A trusted comment that names a file ("file:<name>") must name the file
// being installed: a signature made for another product or another package
// kind is not one for this download.
Status check_signed_file(std::string_view trusted_comment, std::string_view file_name);

// Verifies a package whose bytes arrive in pieces. A prehashed ("ED")
// signature's digest is taken as they come, so the package never has to be
// in memory; a plain ("Ed") one is checked over the whole package at the end.
class PackageVerifier {
 public:
  // Parses both files; fails when the key ids differ.
  static Result<PackageVerifier> create(std::string_view signature_base64,
                                        std::string_view pubkey_base64);

  bool prehashed() const { return signature_.algorithm == SignatureAlgorithm::kPrehashed; }
  // The next bytes of the package, in order.
  void update(std::span<const std::uint8_t> bytes);
  // Checks both signatures, then the file and the version named.
  // `whole_package` is read only for a plain signature. Call once.
  Status finish(std::span<const std::uint8_t> whole_package, std::string_view announced_version,
                std::string_view file_name, bool require_signed_version);

 private:
  PackageVerifier(const PublicKey& key, SignatureFile signature);

  PublicKey key_;
  SignatureFile signature_;
  crypto_generichash_state digest_state_;
};

// Verifies `package` against the Base64 of a signature file and of a public-key
// file, then the file and the version the signature names against the
// offered file name and the announced version.
Status verify_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                        std::string_view pubkey_base64, std::string_view announced_version,
                        std::string_view file_name, bool require_signed_version);

}  // namespace tavrin::update
