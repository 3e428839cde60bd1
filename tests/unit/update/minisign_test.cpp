// Signatures here are made by the minisign command-line tool at test time, so
// the verifier is checked against an independent signer, not against itself.
#include "update/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Passed to posix_spawn so the child runs with the test's own environment.
extern char** environ;

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;

// posix_spawn does not search PATH, so the tool is named by its absolute path, and SetUpTestSuite
// checks that it is executable.
constexpr const char* kMinisign = "/usr/bin/minisign";
// Stands for success in outcome, so one string comparison checks both a pass and the exact failure
// message.
const std::string kOk = "ok";

// The expected messages of the code under test, kept verbatim because the tests compare them with
// EXPECT_EQ.
const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kUnsupported = "This signature algorithm is not supported by this implementation";
const std::string kDifferentKey =
    "The signature was created with a different key than the one provided";
const std::string kFailed = "The signature verification failed";
const std::string kMissingVersion =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// Builds the expected version-mismatch message, with both versions quoted as written, without the
// leading "v" being removed.
std::string mismatch(std::string_view signed_version, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_version) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

std::string file_mismatch(std::string_view signed_file, std::string_view offered) {
  return "The update was signed for the file " + std::string(signed_file) +
         " but the update endpoint offered the file " + std::string(offered) +
         ". The endpoint response may have been tampered with to install another product's file.";
}

std::string undecodable_prefix(std::string_view base64) {
  return "The signature " + std::string(base64) +
         " could not be decoded, please check if it is a valid base64 string. ";
}

// Turns a Status into "ok" or its error text, so that a test can state the expected result as one
// string.
std::string outcome(const Status& status) { return status ? kOk : status.error().message; }

std::string to_base64(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating NUL. For 3 bytes it gives 4 characters plus
  // 1, so the buffer is one byte longer than the text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // terminating NUL
  return out;
}

std::string from_base64(std::string_view base64) {
  // Decoding goes through the decode_base64 under test. A failure is reported and gives an empty
  // string, which the callers then fail on.
  auto bytes = decode_base64(base64);
  EXPECT_TRUE(bytes.has_value()) << base64;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // The span only views the text, so the text must outlive every use of it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Runs a program with its output discarded; returns its exit status or -1.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers point into args, which stays alive until waitpid returns. The null entry ends
  // argv as exec requires.
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to /dev/null, so the tool can neither wait for input nor clutter
  // the test output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A child that was killed by a signal, or a failed wait, gives -1, just like a failed spawn.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<std::string> lines_of(std::string_view text) {
  // Splits on line feed only. A trailing line feed yields a final empty string, so "a\nb\n" gives
  // {"a", "b", ""}, and a carriage return stays part of its line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  // The inverse of lines_of. Joining {"a", "b", ""} gives back "a\nb\n", so a file's final line
  // feed survives an edit.
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// Decodes Base64 line `index` of a file, lets `edit` change the bytes and
// writes them back.
template <class Edit>
std::string edit_binary_line(std::string_view file_text, std::size_t index, Edit edit) {
  auto lines = lines_of(file_text);
  // lines.at throws if the file has fewer lines than index. Undecodable text reaches edit as an
  // empty string.
  std::string bytes = from_base64(lines.at(index));
  edit(bytes);
  // Re-encoding keeps the line valid Base64, so only the edited bytes differ from the original.
  lines.at(index) = to_base64(bytes);
  return join_lines(lines);
}

// The signing side uses the secret key path. The verifying side receives the public key as the
// Base64 of its whole file text.
struct KeyPair {
  fs::path secret;
  std::string pub_base64;  // Base64 of the whole .pub file
};

// All tests share one temporary folder, two key pairs and one package, made once per suite. They
// are static pointers because SetUpTestSuite and TearDownTestSuite are static.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 0, or 1 if already initialised, and a negative value on failure. It must
    // succeed before the sodium Base64 helpers are used.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(access(kMinisign, X_OK), 0) << kMinisign << " is needed (Debian package minisign)";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/minisign-test-XXXXXX";
    // mkdtemp replaces the six X's in place, which is why the buffer of pattern is passed and the
    // folder is read back from pattern.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = new fs::path(pattern);
    other_key_ = new KeyPair(make_key("b"));
    // An ASSERT failure above returns early and leaves key_ null. SetUp then fails every test with
    // a clear message instead of letting it dereference null.
    key_ = new KeyPair(make_key("a"));
    package_ = new std::string();
    // The 5000 bytes are deterministic, with byte i equal to (i * 7919) % 251. For example, byte 1
    // is 7919 - 31 * 251 = 138. That is long enough for the piecewise test to use eight growing
    // pieces.
    for (int i = 0; i < 5000; ++i) package_->push_back(static_cast<char>((i * 7919) % 251));
    write_file(*dir_ / "package", *package_);
  }

  void SetUp() override { ASSERT_NE(key_, nullptr) << "test keys could not be made"; }

  static void TearDownTestSuite() {
    // dir_ is null if setup stopped before mkdtemp, so removal is skipped then. The pointers are
    // reset to null so that a repeated run starts clean.
    if (dir_) fs::remove_all(*dir_);
    delete dir_;
    delete key_;
    delete other_key_;
    delete package_;
    dir_ = nullptr;
    key_ = other_key_ = nullptr;
    package_ = nullptr;
  }

  static KeyPair make_key(const std::string& name) {
    const fs::path pub = *dir_ / (name + ".pub");
    const fs::path sec = *dir_ / (name + ".key");
    // -G makes a new key pair, -W makes one without a password so no prompt is needed, and -f
    // overwrites existing files.
    EXPECT_EQ(run({kMinisign, "-G", "-W", "-f", "-p", pub, "-s", sec}), 0);
    return {sec, to_base64(read_file(pub))};
  }

  // Base64 of the .sig file that minisign writes for `data`.
  static std::string sign(std::string_view data, const std::string& trusted_comment,
                          bool legacy = false, const KeyPair* key = nullptr) {
    // Counts across all calls, so each signature gets its own folder, signed0, signed1 and so on,
    // and the same file name never collides.
    static int counter = 0;
    // Every package is called kFileName, the name minisign's default
    // trusted comment carries; each lives in its own folder.
    const fs::path folder = *dir_ / ("signed" + std::to_string(counter++));
    fs::create_directory(folder);
    const fs::path file = folder / kFileName;
    const fs::path sig = folder / (std::string(kFileName) + ".sig");
    write_file(file, data);
    std::vector<std::string> args = {kMinisign, "-S", "-s", (key ? key : key_)->secret,
                                     "-m",      file, "-x", sig};
    // An empty text leaves minisign's default trusted comment, which
    // DefaultTrustedCommentCarriesNoVersion relies on.
    if (!trusted_comment.empty()) args.insert(args.end(), {"-t", trusted_comment});
    // -l makes a legacy signature over the data itself, with algorithm 'd'; without it the tool
    // prehashes, with 'D'.
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run(args), 0) << "minisign could not sign";
    return to_base64(read_file(sig));
  }

  static Status verify(std::string_view data, std::string_view sig_base64,
                       std::string_view announced = "0.3.1", bool require = true,
                       std::string_view file_name = kFileName) {
    // Always verifies against key_. Tests that need another key, or a broken one, call
    // verify_signature directly.
    return verify_signature(bytes_of(data), sig_base64, key_->pub_base64, announced, file_name,
                            require);
  }

  // The same name is signed and offered by default, so the file check passes unless a case changes
  // one of them.
  static constexpr const char* kFileName = "x";

  static inline fs::path* dir_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline KeyPair* other_key_ = nullptr;
  static inline std::string* package_ = nullptr;
};

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerify) {
  for (const bool legacy : {false, true}) {
    // The empty package checks that zero bytes sign and verify in both modes.
    for (const std::string& data : {*package_, std::string()}) {
      SCOPED_TRACE(testing::Message() << "legacy=" << legacy << " size=" << data.size());
      const std::string sig = sign(data, "version:0.3.1", legacy);
      // The tool's choice of algorithm is what the two paths differ in.
      const char algorithm = from_base64(lines_of(from_base64(sig)).at(1))[1];
      EXPECT_EQ(algorithm, legacy ? 'd' : 'D');
      EXPECT_EQ(outcome(verify(data, sig)), kOk);
    }
  }
}

// The download hands the package over in pieces of whatever size the
// network gives; the verdict must be the one over the whole.
TEST_F(MinisignTest, PiecesVerifyLikeTheWhole) {
  for (const bool legacy : {false, true}) {
    const std::string sig = sign(*package_, "file:x\tversion:0.3.1", legacy);
    std::string tampered = *package_;
    // Byte 4000 falls inside the eighth piece, which covers bytes 1636 to 4915.
    tampered[4000] ^= 0x01;
    for (const std::string* data : {package_, &tampered}) {
      SCOPED_TRACE(testing::Message() << "legacy=" << legacy << " tampered=" << (data != package_));
      // create reads the signature and key before any data, so the key check can happen before the
      // download.
      auto verifier = PackageVerifier::create(sig, key_->pub_base64);
      ASSERT_TRUE(verifier.has_value()) << verifier.error().message;
      // prehashed comes from the algorithm in the signature: true for 'D', false for legacy 'd'.
      EXPECT_EQ(verifier->prehashed(), !legacy);
      std::size_t at = 0;
      // Piece sizes grow as 1, 4, 13, 40, 121, 364, 1093 and 3280, which total 4916. The next
      // size, 9841, is cut to the 84 bytes left, so pieces of many sizes reach update.
      for (std::size_t piece = 1; at < data->size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, data->size() - at);
        verifier->update(bytes_of(std::string_view(*data).substr(at, n)));
        at += n;
      }
      // finish also receives the whole data along with the version, file name and require flag.
      // The verdict must be "ok" only for the untouched package.
      EXPECT_EQ(outcome(verifier->finish(bytes_of(*data), "0.3.1", "x", true)),
                data == package_ ? kOk : kFailed);
    }
  }
  // Another key is refused before a byte is downloaded.
  auto foreign =
      PackageVerifier::create(sign(*package_, "version:0.3.1", false, other_key_), key_->pub_base64);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, kDifferentKey);
}

TEST_F(MinisignTest, SignatureFromAnotherKeyIsRejected) {
  for (const bool legacy : {false, true}) {
    const std::string sig = sign(*package_, "version:0.3.1", legacy, other_key_);
    EXPECT_EQ(outcome(verify(*package_, sig)), kDifferentKey);
  }
}

TEST_F(MinisignTest, TamperingIsDetected) {
  for (const bool legacy : {false, true}) {
    // sig_text is the decoded .sig file, whose lines the cases below edit.
    const std::string sig_text = from_base64(sign(*package_, "version:0.3.1", legacy));
    std::string package = *package_;
    package[package.size() / 2] ^= 0x01;
    const struct {
      const char* name;
      std::string package;
      std::string sig_text;
    } cases[] = {
        {"package byte", package, sig_text},
        {"package truncated", package_->substr(1), sig_text},
        {"signature byte", *package_,
         edit_binary_line(sig_text, 1, [](std::string& b) { b[40] ^= 0x20; })},
        {"trusted comment byte", *package_,
         [&] {
           auto lines = lines_of(sig_text);
           // Flipping bit 0x01 of the last character turns '1' (0x31) into '0' (0x30).
           lines.at(2).back() ^= 0x01;  // version:0.3.1 -> version:0.3.0
           return join_lines(lines);
         }()},
        {"global signature byte", *package_,
         edit_binary_line(sig_text, 3, [](std::string& b) { b[5] ^= 0x80; })},
    };
    // Each edit keeps the file well-formed, so the result must be a failed verification, not an
    // encoding error.
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " legacy=" << legacy);
      EXPECT_EQ(outcome(verify(c.package, to_base64(c.sig_text))), kFailed);
    }
  }
}

// A mismatch is reported whatever require says. require only decides what happens when no version
// field is present. Fields are separated by tabs, and a leading "v" on the signed version is
// ignored.
TEST_F(MinisignTest, SignedVersionIsCheckedAgainstTheAnnouncedOne) {
  const struct {
    std::string comment;
    std::string announced;
    bool require;
    std::string expected;
  } cases[] = {
      {"version:0.3.0", "0.3.1", false, mismatch("0.3.0", "0.3.1")},
      {"version:0.3.0", "0.3.1", true, mismatch("0.3.0", "0.3.1")},
      {"version:v0.3.1", "0.3.1", true, kOk},
      {"timestamp:123\tfile:x\tversion:0.3.1", "0.3.1", true, kOk},
      {"timestamp:123\tfile:x\tversion:0.3.0", "0.3.1", false, mismatch("0.3.0", "0.3.1")},
      {"timestamp:123\tfile:x", "0.3.1", true, kMissingVersion},
      {"timestamp:123\tfile:x", "0.3.1", false, kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const std::string sig = sign(*package_, c.comment);
    // Each case gets a fresh signature, because the trusted comment is part of what is signed.
    EXPECT_EQ(outcome(verify(*package_, sig, c.announced, c.require)), c.expected);
  }
}

// The offered name must equal the signed file field exactly, case included. Spaces are allowed,
// and an empty file field still names the empty file.
TEST_F(MinisignTest, SignedFileMustBeTheOfferedOne) {
  const struct {
    std::string comment;
    std::string offered;
    std::string expected;
  } cases[] = {
      {"file:x\tversion:0.3.1", "x", kOk},
      {"version:0.3.1", "x", kOk},  // no file named: nothing to compare
      {"timestamp:1\tfile:Tavrin Trading-0.3.1.AppImage\tversion:0.3.1",
       "Tavrin Trading-0.3.1.AppImage", kOk},
      {"file:other-product-9.9.9.AppImage\tversion:0.3.1", "tavrin-trading-0.3.1.AppImage",
       file_mismatch("other-product-9.9.9.AppImage", "tavrin-trading-0.3.1.AppImage")},
      {"file:\tversion:0.3.1", "x", file_mismatch("", "x")},
      // Only the first file field counts, as with the version.
      {"file:x.deb\tfile:x\tversion:0.3.1", "x", file_mismatch("x.deb", "x")},
      {"file:X\tversion:0.3.1", "x", file_mismatch("X", "x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const std::string sig = sign(*package_, c.comment);
    EXPECT_EQ(outcome(verify(*package_, sig, "0.3.1", true, c.offered)), c.expected);
  }
}

TEST_F(MinisignTest, DefaultTrustedCommentCarriesNoVersion) {
  // An empty text makes sign fall back to the tool's default comment.
  const std::string sig = sign(*package_, "");
  EXPECT_EQ(outcome(verify(*package_, sig, "0.3.1", false)), kOk);
  EXPECT_EQ(outcome(verify(*package_, sig, "0.3.1", true)), kMissingVersion);
}

// Calls check_signed_version directly on comment text, with no signing. Parsed versions are
// compared with their build metadata, so 01 and 1 differ. Texts that do not parse are compared
// character for character, with no "v" removed.
TEST(SignedVersionTest, Rules) {
  const struct {
    std::string comment;
    std::string announced;
    bool require;
    std::string expected;
  } cases[] = {
      {"version:0.3.1", "v0.3.1", true, kOk},
      {"version:vv0.3.1", "0.3.1", true, kOk},
      {"version:0.3.1", "0.3.10", true, mismatch("0.3.1", "0.3.10")},
      {"version:0.3.1-rc.1", "0.3.1", false, mismatch("0.3.1-rc.1", "0.3.1")},
      {"version:0.3.1+build.1", "0.3.1+build.2", false, mismatch("0.3.1+build.1", "0.3.1+build.2")},
      {"version:0.3.1+build.1", "0.3.1", false, mismatch("0.3.1+build.1", "0.3.1")},
      {"version:v1.0.0-rc.1+build.01", "1.0.0-rc.1+build.01", true, kOk},
      {"version:1.0.0+build.01", "1.0.0+build.1", false,
       mismatch("1.0.0+build.01", "1.0.0+build.1")},
      // The first version field counts.
      {"version:0.3.0\tversion:0.3.1", "0.3.1", false, mismatch("0.3.0", "0.3.1")},
      {"version:0.3.1\tversion:0.3.0", "0.3.1", true, kOk},
      // A field must begin with the prefix; case and position matter.
      {"xversion:0.3.1", "0.3.1", true, kMissingVersion},
      {"Version:0.3.1", "0.3.1", true, kMissingVersion},
      {"file:a version:0.3.1", "0.3.1", true, kMissingVersion},
      {"", "0.3.1", true, kMissingVersion},
      {"", "0.3.1", false, kOk},
      // Texts that are not versions must be identical as written.
      {"version:nightly-7", "nightly-7", true, kOk},
      {"version:nightly-7", "nightly-8", true, mismatch("nightly-7", "nightly-8")},
      {"version:vnightly", "nightly", true, mismatch("vnightly", "nightly")},
      {"version:0.3", "0.3.0", true, mismatch("0.3", "0.3.0")},
      {"version:", "0.3.1", false, mismatch("", "0.3.1")},
      {"version: 0.3.1", "0.3.1", false, mismatch(" 0.3.1", "0.3.1")},
      // Placeholders in the inputs are not expanded again.
      {"version:{}", "0.3.1", false, mismatch("{}", "0.3.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "comment=" << c.comment << " announced=" << c.announced);
    EXPECT_EQ(outcome(check_signed_version(c.comment, c.announced, c.require)), c.expected);
  }
}

TEST_F(MinisignTest, UnsupportedAlgorithmIsRejected) {
  const std::string sig_text = from_base64(sign(*package_, "version:0.3.1"));
  const std::string key_text = from_base64(key_->pub_base64);
  // Each text replaces the first two bytes of the decoded blob. "\0\0" still counts as two bytes
  // because replace is given an explicit length of 2.
  for (const char* algorithm : {"Ex", "ed", "EE", "dE", "\0\0"}) {
    SCOPED_TRACE(algorithm);
    const auto set_algorithm = [&](std::string& b) { b.replace(0, 2, algorithm, 2); };
    const std::string sig = to_base64(edit_binary_line(sig_text, 1, set_algorithm));
    EXPECT_EQ(outcome(verify(*package_, sig)), kUnsupported);
    // Unlike the signature, the key is edited while the signature stays intact. An unknown
    // algorithm in the key alone must also give kUnsupported.
    const std::string key = to_base64(edit_binary_line(key_text, 1, set_algorithm));
    EXPECT_EQ(
        outcome(verify_signature(bytes_of(*package_), to_base64(sig_text), key, "0.3.1", kFileName, true)),
        kUnsupported);
  }
}

TEST_F(MinisignTest, MalformedFilesAreRejected) {
  const std::string sig_text = from_base64(sign(*package_, "version:0.3.1"));
  const std::string key_text = from_base64(key_->pub_base64);
  const auto sig_lines = lines_of(sig_text);
  const auto key_lines = lines_of(key_text);
  // lines is taken by value, so each case edits its own copy of the original lines.
  const auto with_line = [](std::vector<std::string> lines, std::size_t i, std::string line) {
    lines.at(i) = std::move(line);
    return join_lines(lines);
  };
  // The bytes are padded with 'x' or cut by one and then re-encoded. The Base64 stays valid and
  // only the decoded length is wrong, around the 42 bytes of a key, the 74 of a signature and the
  // 64 of a global signature.
  const auto resized = [](std::string_view text, std::size_t line, int delta) {
    return edit_binary_line(text, line, [delta](std::string& b) {
      b.resize(static_cast<std::size_t>(static_cast<int>(b.size()) + delta), 'x');
    });
  };
  // Neither prefix ends in a line feed, so the file stops right after the last line it keeps.
  const std::string first_two = sig_lines[0] + "\n" + sig_lines[1];
  const std::string first_three = first_two + "\n" + sig_lines[2];
  const struct {
    const char* name;
    std::string key_text;
    std::string sig_text;
    std::string expected;
  } cases[] = {
      {"empty key file", "", sig_text, kInvalidEncoding},
      {"key comment only", key_lines[0] + "\n", sig_text, kInvalidEncoding},
      {"key comment without line feed", key_lines[0], sig_text, kInvalidEncoding},
      {"key data on line 1", key_lines[1] + "\n", sig_text, kInvalidEncoding},
      {"key 41 bytes", resized(key_text, 1, -1), sig_text, kInvalidEncoding},
      {"key 43 bytes", resized(key_text, 1, +1), sig_text, kInvalidEncoding},
      {"key line not Base64", with_line(key_lines, 1, "RWQ*" + key_lines[1].substr(4)), sig_text,
       kInvalidEncoding},
      {"key line with CR", with_line(key_lines, 1, key_lines[1] + "\r"), sig_text,
       kInvalidEncoding},
      {"empty signature file", key_text, "", kInvalidEncoding},
      {"signature without line 3", key_text, first_two, kInvalidEncoding},
      {"signature without line 4", key_text, first_three, kInvalidEncoding},
      {"signature with empty line 4", key_text, first_three + "\n", kInvalidEncoding},
      {"signature 73 bytes", key_text, resized(sig_text, 1, -1), kInvalidEncoding},
      {"signature 75 bytes", key_text, resized(sig_text, 1, +1), kInvalidEncoding},
      {"signature line not Base64", key_text, with_line(sig_lines, 1, sig_lines[1] + "="),
       kInvalidEncoding},
      {"global signature 63 bytes", key_text, resized(sig_text, 3, -1), kInvalidEncoding},
      {"global signature 65 bytes", key_text, resized(sig_text, 3, +1), kInvalidEncoding},
      {"line 3 shorter than 17", key_text, with_line(sig_lines, 2, "trusted comment:"),
       kInvalidEncoding},
      {"line 3 prefix without blank", key_text,
       with_line(sig_lines, 2, "trusted comment:version:0.3.1"), kInvalidEncoding},
      {"line 3 prefix in other case", key_text,
       with_line(sig_lines, 2, "Trusted comment: version:0.3.1"), kInvalidEncoding},
      {"line 3 missing", key_text, sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[3],
       kInvalidEncoding},
      // The prefix alone is a valid line: the comment is empty and signed as such.
      {"empty trusted comment", key_text, with_line(sig_lines, 2, "trusted comment: "), kFailed},
      // The untrusted comment is not signed; a trailing line feed is optional.
      {"other untrusted comment", key_text, with_line(sig_lines, 0, "untrusted comment: é"), kOk},
      {"no final line feed", key_text, join_lines({sig_lines.begin(), sig_lines.begin() + 4}), kOk},
      {"extra lines after line 4", key_text, sig_text + "junk\nmore junk", kOk},
  };
  // Each case swaps either the key or the signature, never both, so the expected result is set by
  // the one that was changed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(verify_signature(bytes_of(*package_), to_base64(c.sig_text),
                                       to_base64(c.key_text), "0.3.1", kFileName, true)),
              c.expected);
  }
}

TEST_F(MinisignTest, UndecodableTextIsReportedWithItsBase64) {
  const std::string sig = sign(*package_, "version:0.3.1");
  const std::string key_text = from_base64(key_->pub_base64);
  // 0xC3 followed by '(' is not valid UTF-8, so the key decodes as Base64 but its text cannot be
  // read.
  const std::string bad_utf8 = "untrusted comment: \xC3\x28\n" + lines_of(key_text)[1] + "\n";
  const std::string bad_key = to_base64(bad_utf8);
  // A leading 0xFF byte makes the signature text invalid UTF-8 while keeping the rest intact.
  const std::string bad_sig = to_base64("\xFF" + from_base64(sig));

  const auto key_result = verify_signature(bytes_of(*package_), sig, bad_key, "0.3.1", kFileName, true);
  ASSERT_FALSE(key_result);
  EXPECT_TRUE(key_result.error().message.starts_with(undecodable_prefix(bad_key)))
      << key_result.error().message;
  // The message must add a real description after the prefix, not just the prefix.
  EXPECT_GT(key_result.error().message.size(), undecodable_prefix(bad_key).size() + 10);

  const auto sig_result = verify(*package_, bad_sig);
  ASSERT_FALSE(sig_result);
  EXPECT_TRUE(sig_result.error().message.starts_with(undecodable_prefix(bad_sig)))
      << sig_result.error().message;
}

TEST_F(MinisignTest, MalformedBase64ReachesTheCaller) {
  const std::string sig = sign(*package_, "version:0.3.1");
  // Key first: its fault is reported even when the signature is broken too.
  for (const std::string& bad : {sig + "\n", sig.substr(1), "%" + sig, sig + "=="}) {
    SCOPED_TRACE(bad);
    const auto sig_result = verify(*package_, bad);
    ASSERT_FALSE(sig_result);
    EXPECT_TRUE(sig_result.error().message.starts_with("Invalid Base64 text"))
        << sig_result.error().message;
    // The signature "!" is broken too. The key's error must still be the one that surfaces.
    const auto key_result = verify_signature(bytes_of(*package_), "!", bad, "0.3.1", kFileName, true);
    ASSERT_FALSE(key_result);
    EXPECT_TRUE(key_result.error().message.starts_with("Invalid Base64 text"))
        << key_result.error().message;
  }
}

TEST(Base64Test, Decoding) {
  const struct {
    std::string input;
    std::string expected;  // decoded bytes, or the error message
    bool ok;
  } cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"AP8+/w==", std::string("\x00\xFF\x3E\xFF", 4), true},
      {"QQ", "Invalid Base64 text: wrong length or padding", false},
      {"QQ=", "Invalid Base64 text: wrong length or padding", false},
      {"Q===", "Invalid Base64 text: wrong length or padding", false},
      {"QR==", "Invalid Base64 text: wrong length or padding", false},  // stray low bits
      {"QQ==QQ==", "Invalid Base64 text: wrong length or padding", false},
      {"====", "Invalid Base64 text: wrong length or padding", false},
      {"QUJD\n", "Invalid Base64 text: unexpected 0x0A at offset 4", false},
      {"QU JD", "Invalid Base64 text: unexpected ' ' at offset 2", false},
      {"QUJ-", "Invalid Base64 text: unexpected '-' at offset 3", false},  // URL-safe alphabet
      {std::string("QU\0D", 4), "Invalid Base64 text: unexpected 0x00 at offset 2", false},
      {"QU\xC3\xA9", "Invalid Base64 text: unexpected 0xC3 at offset 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = decode_base64(c.input);
    ASSERT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
    if (c.ok) {
      EXPECT_EQ(std::string(result->begin(), result->end()), c.expected);
    } else {
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
}

// Checks that ill-formed UTF-8 is rejected: overlong forms, surrogates, values above U+10FFFF, and
// sequences cut short at the end of the buffer.
TEST(Utf8Test, Validation) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},       // U+E000, just above them
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"\xC3", false},              // truncated at the end
      {"\xC3\x28", false},          // bad continuation
      {"\xE2\x82", false},          // truncated three-byte form
      {"\xF0\x9F\x98", false},      // truncated four-byte form
      {"\xC0\xAF", false},          // overlong '/'
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // lead byte never used
      {"\xFF", false},
      {"ok\xE2\x82\xAC\xE2\x28\xA1", false},  // bad second byte after a good sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // A buffer of exactly this size, without the terminating NUL of a
    // std::string, lets AddressSanitizer see a read past the end.
    const auto buffer = std::make_unique<char[]>(c.text.size());
    std::copy(c.text.begin(), c.text.end(), buffer.get());
    EXPECT_EQ(is_valid_utf8(std::string_view(buffer.get(), c.text.size())), c.valid);
  }
}

// Whatever arrives must give an error, never a crash or a read out of bounds
// (this also runs under AddressSanitizer).
TEST_F(MinisignTest, TruncatedSignatureFilesFail) {
  for (const bool legacy : {false, true}) {
    const std::string sig_text = from_base64(sign(*package_, "version:0.3.1", legacy));
    // The tool ends the .sig file with a line feed, which the loop below relies on.
    ASSERT_EQ(sig_text.back(), '\n');
    // Only dropping the final line feed leaves a valid file.
    for (std::size_t size = 0; size + 1 < sig_text.size(); ++size) {
      SCOPED_TRACE(size);
      // Every prefix, from the empty one up to one that lacks only the last two bytes, must give
      // an error.
      EXPECT_FALSE(verify(*package_, to_base64(sig_text.substr(0, size))));
    }
  }
}

TEST_F(MinisignTest, ChangedBytesOutsideTheUntrustedCommentFail) {
  const std::string sig_text = from_base64(sign(*package_, "version:0.3.1"));
  const std::string key_text = from_base64(key_->pub_base64);
  const std::string sig = to_base64(sig_text);
  const std::string key = to_base64(key_text);
  for (const char replacement : {'\0', '\n', 'A', '=', '\x80', '\t'}) {
    for (std::size_t i = sig_text.find('\n'); i + 1 < sig_text.size(); ++i) {
      // Writing the same value would leave the file unchanged and valid.
      if (sig_text[i] == replacement) continue;
      std::string changed = sig_text;
      changed[i] = replacement;
      SCOPED_TRACE(testing::Message() << "signature byte " << i << " = " << int(replacement));
      // require is false and the version matches, so any failure here comes from the file's
      // structure or its signature.
      EXPECT_FALSE(verify_signature(bytes_of(*package_), to_base64(changed), key, "0.3.1", kFileName, false));
    }
    // Every byte of the key file after its comment line is changed in the same way.
    for (std::size_t i = key_text.find('\n'); i + 1 < key_text.size(); ++i) {
      if (key_text[i] == replacement) continue;
      std::string changed = key_text;
      changed[i] = replacement;
      SCOPED_TRACE(testing::Message() << "key byte " << i << " = " << int(replacement));
      EXPECT_FALSE(verify_signature(bytes_of(*package_), sig, to_base64(changed), "0.3.1", kFileName, false));
    }
  }
}

TEST_F(MinisignTest, GarbageFails) {
  // A fixed seed makes each round reproducible from the round number in the trace.
  std::mt19937 random(20240611);
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n";
  const std::string sig = sign(*package_, "version:0.3.1");
  for (int round = 0; round < 400; ++round) {
    // Lengths run from 0 to 299, so the empty input is among those drawn.
    std::string garbage(random() % 300, '\0');
    for (char& c : garbage) {
      // Half the rounds draw from the Base64 alphabet and line feeds, which
      // get past the decoder into the line parsers.
      c = round % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    SCOPED_TRACE(round);
    EXPECT_FALSE(verify(*package_, garbage));
    EXPECT_FALSE(verify(*package_, to_base64(garbage)));
    // The same garbage is also tried as the key, both raw and Base64-encoded, against a valid
    // signature.
    EXPECT_FALSE(verify_signature(bytes_of(*package_), sig, garbage, "0.3.1", kFileName, false));
    EXPECT_FALSE(verify_signature(bytes_of(*package_), sig, to_base64(garbage), "0.3.1", kFileName, false));
  }
  // Line structure right, contents wrong.
  for (const std::string& text :
       {std::string("\n\n\n"), std::string("a\nb\nc\nd\n"), std::string("\n\ntrusted comment: \n"),
        "x\n" + std::string(100, 'A') + "\ntrusted comment: x\n" + std::string(88, 'A')}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(outcome(verify(*package_, to_base64(text))), kInvalidEncoding);
  }
}

}  // namespace
}  // namespace tavrin::update
