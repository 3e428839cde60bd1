// Where a download is saved: a file name cleaned of everything a server or
// page could use to reach outside the download folder or hide the file, and
// the first name of "name", "name (1)", ... that can still be claimed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

// Used when nothing of the suggested name is left.
inline constexpr std::string_view kFallbackDownloadName = "download";
// Longest name kept, in bytes (file systems allow 255; the " (n)" suffix
// must still fit).
inline constexpr std::size_t kMaxDownloadNameBytes = 200;
// Numbered names tried before giving up.
inline constexpr int kMaxDownloadNumber = 9999;

// The last path component of `suggested` without control characters,
// without leading dots or spaces (no hidden files) and trailing dots or
// spaces, cut to kMaxDownloadNameBytes on a character boundary with its
// extension kept. `suggested` must be valid UTF-8.
std::string clean_download_name(std::string_view suggested);

// "statement.pdf", 2 -> "statement (2).pdf"; 0 gives the name itself.
std::string numbered_download_name(std::string_view name, int number);

// What claiming one candidate name came to.
enum class NameClaim {
  kClaimed,  // the name is now ours (its file exists, made by us)
  kTaken,    // something is there already: try the next number
  kFailed,   // the folder will not take any name (no space, no permission)
};

// The first numbered form of `name` that `claim` claims, or nothing when a
// claim fails or every form up to kMaxDownloadNumber is taken. Claiming
// rather than looking makes downloads of one name at once land side by side.
std::optional<std::string> claim_download_name(
    std::string_view name, const std::function<NameClaim(const std::string&)>& claim);

}  // namespace tavrin::app
