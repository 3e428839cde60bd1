/*
 * Provides POSIX-style path operations on text alone: none of them reads the file system or
 * follows links. normalize, join and resolve share fold_segments to collapse "." and ".."
 * segments, while basename and extname share last_segment. resolve_directory maps a base-directory
 * name onto the BaseDirectories the caller gathered, then joins an optional relative part onto it.
 */
#include "shell/path_ops.h"

#include <vector>

namespace tavrin::shell::path {

namespace {

// Folds "." and ".." segments. Leading ".." stays on relative paths and is
// dropped at the root of absolute ones.
std::string fold_segments(std::string_view path, bool absolute) {
  // The segments are views into `path` and are copied into `out` before the function returns.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The condition is <= so that the text after the last slash is also visited; an empty final
  // segment is then skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    // E.g. relative "a/../../b": the first ".." pops "a", the second is kept, giving "../b";
    // absolute "/../b" drops the ".." and gives "b".
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(segment);
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string_view last_segment(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path == "/") return {};
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  bool trailing = path.ends_with('/');
  std::string out = fold_segments(path, absolute);
  // E.g. "a/.." folds to empty and becomes "."; "/.." also folds to empty but becomes "/" below.
  if (out.empty() && !absolute) out = ".";
  // E.g. "a/./b/" gives "a/b/"; for the root, out is empty, so "/" is not doubled.
  if (!out.empty() && trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // Empty parts are skipped, so joining only empty parts gives ".".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Walks back from the last part and stops after the first absolute one; e.g. ["/x", "/y", "z"]
  // gives "/y/z" and ignores "/x".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    absolute = is_absolute(*it);
  }
  // The cwd is prefixed only when no part is absolute. The fold treats the text as absolute either
  // way, so the result has exactly one leading slash and no trailing slash.
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  return "/" + fold_segments(resolved, true);
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool root = path.front() == '/';
  // The last separator that follows a segment ends the directory part.
  std::size_t end = std::string_view::npos;
  bool in_separators = true;
  // The scan never reaches index 0, so a leading slash is handled through `root`. Trailing slashes
  // are passed over first; e.g. "/a/b/" stops at index 2 and gives "/a".
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!in_separators) {
        end = i;
        break;
      }
    } else {
      in_separators = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  // E.g. "//a": the separator found is at index 1, and the two leading slashes are returned as the
  // directory.
  if (root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view segment = last_segment(path);
  // The suffix is stripped only when something remains: basename("a.txt", "a.txt") stays "a.txt".
  if (!ext.empty() && segment.size() > ext.size() && segment.ends_with(ext))
    segment.remove_suffix(ext.size());
  return std::string(segment);
}

std::string extname(std::string_view path) {
  std::string_view segment = last_segment(path);
  std::size_t dot = segment.rfind('.');
  // Names that start with a dot, such as ".bashrc", and ".." have no extension; "a.b.c" gives
  // ".c".
  if (dot == std::string_view::npos || dot == 0 || segment == "..") return {};
  return std::string(segment.substr(dot));
}

Result<std::string> resolve_directory(std::string_view name, const BaseDirectories& dirs,
                                      std::optional<std::string_view> relative) {
  // Adds the application identifier as one more directory level under a base.
  auto with_app = [&](const std::string& base) { return base + "/" + dirs.identifier; };
  auto user_dir = [&](std::string_view key) -> std::optional<std::string> {
    auto it = dirs.user_dirs.find(key);
    if (it == dirs.user_dirs.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };

  std::optional<std::string> base;
  if (name == "home")
    base = dirs.home;
  else if (name == "config")
    base = dirs.config;
  else if (name == "data" || name == "localData")
    base = dirs.data;
  else if (name == "cache")
    base = dirs.cache;
  else if (name == "temp")
    base = dirs.temp;
  else if (name == "runtime")
    base = dirs.runtime;
  else if (name == "executable")
    base = dirs.executable;
  else if (name == "font")
    base = dirs.data + "/fonts";
  else if (name == "appConfig")
    base = with_app(dirs.config);
  else if (name == "appData" || name == "appLocalData")
    base = with_app(dirs.data);
  else if (name == "appCache")
    base = with_app(dirs.cache);
  else if (name == "appLog")
    base = with_app(dirs.data) + "/logs";
  else if (name == "audio")
    base = user_dir("music");
  else if (name == "desktop" || name == "document" || name == "download" || name == "picture" ||
           name == "public" || name == "template" || name == "video")
    base = user_dir(name);
  else if (name == "resource")
    return fail("this program has no resource directory");
  else
    return fail("unknown base directory `" + std::string(name) + "`");

  // Covers an unset runtime directory, a user directory GLib does not know, and empty values.
  if (!base || base->empty())
    return fail("the " + std::string(name) + " directory is not set on this system");
  // E.g. base "/home/u" with relative "notes/a.txt" gives "/home/u/notes/a.txt" through join,
  // which also normalises.
  if (!relative || relative->empty()) return normalize(*base);
  const std::string parts[] = {*base, std::string(*relative)};
  return join(parts);
}

}  // namespace tavrin::shell::path
