// Where a download is saved: a file name cleaned of everything a server or
// page could use to reach outside the download folder or hide the file, and
// the first name of "name", "name (1)", ... that is still free.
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

// The first numbered form of `name` for which `taken` is false, or nothing
// when every one up to kMaxDownloadNumber is taken.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken);

}  // namespace tavrin::app
