// The package tool install: the package written to a fresh owner-only
// directory, then pkexec, the password dialogs with sudo -S, plain sudo.
#include "update/package_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/percent_encode.h"
#include "update/temp_dir.h"

namespace tavrin::update {

namespace fs = std::filesystem;

namespace {

// One way to install a package: the command is `tool option package-path`, `installer` goes into
// the temporary directory's name and `file_name` names the package inside it.
struct PackageTool {
  std::string_view installer;  // in the temporary directory's name
  std::string_view tool;
  std::string_view option;
  std::string_view file_name;
};

constexpr PackageTool kDpkg{"deb", "dpkg", "-i", "package.deb"};
constexpr PackageTool kRpm{"rpm", "rpm", "-U", "package.rpm"};

constexpr std::string_view kTempPrefix = "tavrin-update-";
constexpr std::string_view kPromptTitle = "--title=Authentication Required";
constexpr std::string_view kPromptText = "Enter your password to install the update:";

// Unicode White_Space, which is what a trimmed line leaves out.
bool is_white_space(char32_t c) {
  static constexpr std::array<char32_t, 14> kOthers = {0x09, 0x0A, 0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                                       0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  if (c >= 0x2000 && c <= 0x200A) return true;
  for (char32_t other : kOthers)
    if (c == other) return true;
  return false;
}

// Asks zenity first, then kdialog. The first dialog that runs and exits with status 0 decides,
// even when its output is empty; a dialog that is absent or cancelled leads to the next one, and
// nothing is returned when both fail.
std::optional<std::string> ask_password(ProgramRunner& runner) {
  const std::vector<std::vector<std::string>> dialogs = {
      {"zenity", "--password", std::string(kPromptTitle), "--text=" + std::string(kPromptText)},
      {"kdialog", "--password", std::string(kPromptText)},
  };
  for (const auto& dialog : dialogs) {
    auto answer = runner.run_capturing(dialog);
    if (answer && answer->exit.succeeded()) return password_from_dialog_output(answer->out);
  }
  return std::nullopt;
}

// Tries three commands in turn and returns at the first that exits with status 0; for a deb at
// /tmp/d/package.deb the first is `pkexec dpkg -i /tmp/d/package.deb`.
Status run_tool(const PackageTool& tool, const std::string& package, ProgramRunner& runner) {
  const std::vector<std::string> command = {std::string(tool.tool), std::string(tool.option), package};
  auto with_pkexec = [&] {
    std::vector<std::string> argv = {"pkexec"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  };
  // A pkexec that cannot be started, or that fails for any reason, is no error here: the next way
  // is tried.
  if (auto exit = runner.run(with_pkexec()); exit && exit->succeeded()) return {};

  if (std::optional<std::string> password = ask_password(runner)) {
    std::vector<std::string> argv = {"sudo", "-S"};
    argv.insert(argv.end(), command.begin(), command.end());
    // The password and a newline go to sudo's standard input. A failure to start sudo returns that
    // error at once, without trying plain sudo; a nonzero exit falls through to the next step.
    ProgramExit exit = TAVRIN_TRY(runner.run_feeding(argv, *password + "\n"));
    if (exit.succeeded()) return {};
  }

  // Last resort: plain sudo, and only its exit decides; a nonzero exit becomes
  // kPackageInstallFailed.
  std::vector<std::string> argv = {"sudo"};
  argv.insert(argv.end(), command.begin(), command.end());
  ProgramExit exit = TAVRIN_TRY(runner.run(argv));
  if (exit.succeeded()) return {};
  return fail(std::string(kPackageInstallFailed));
}

}  // namespace

std::string password_from_dialog_output(std::string_view out) {
  std::u32string text;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t bad = 0;
    std::size_t length = url::utf8::sequence_length(out, i, &bad);
    // A bad sequence (length 0) becomes one U+FFFD and is skipped by the byte count `bad` reports,
    // or by one byte when it reports none, so the loop always advances.
    if (length == 0) {
      text.push_back(U'\uFFFD');
      i += bad == 0 ? 1 : bad;
      continue;
    }
    std::u32string one = url::utf8::decode(out.substr(i, length));
    text += one;
    i += length;
  }
  // Works on code points so that multi-byte white space such as U+3000 is trimmed too; input that
  // is all white space leaves begin == end and gives an empty string.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return url::utf8::encode(std::u32string_view(text).substr(begin, end - begin));
}

Status install_with_package_tool(const DownloadedPackage& package, PayloadFormat format,
                                 ProgramRunner& runner) {
  // Any format other than kRpm runs dpkg.
  return run_tool(format == PayloadFormat::kRpm ? kRpm : kDpkg, package.path().string(), runner);
}

PackagePlace package_place(config::PackageKind kind) {
  // Any kind other than kRpm gets the deb place: prefix "tavrin-update-deb-" and file
  // "package.deb".
  const PackageTool& tool = kind == config::PackageKind::kRpm ? kRpm : kDpkg;
  return PackagePlace{.dir_prefix = std::string(kTempPrefix) + std::string(tool.installer) + "-",
                      .file_name = std::string(tool.file_name)};
}

}  // namespace tavrin::update
