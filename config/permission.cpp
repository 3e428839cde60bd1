/*
 * Holds the pieces of the command access check: the refusal texts, command-name splitting, the
 * wildcard matcher shared by label globs and URL patterns, origin classification and the grant
 * filter. check_command reads the deny map first, and any deny grant whose origin matches refuses
 * the call whatever the labels are. Only after that are allow grants collected, and each must
 * match both origin and label. classify_origin produces the Origin that Grant::origin_matches
 * compares. UrlPattern::matches runs every stored component through the same matcher that
 * glob_match uses, but with '?' taken literally.
 */
#include "config/permission.h"

#include <algorithm>

#include "base/ascii.h"

namespace tavrin::config {

namespace {

constexpr std::string_view kCommandWord = "Command ";
constexpr std::string_view kNotAllowedByAcl = " not allowed by ACL";
constexpr std::string_view kNotFound = " not found";
constexpr std::string_view kPluginWord = "plugin ";

// Iterative wildcard match with one backtracking point: '*' matches any run
// of characters, '?' (when `question_mark` is set) exactly one.
bool wildcard_match(std::string_view pattern, std::string_view text, bool question_mark) {
  // p walks the pattern and t walks the text; the loop is driven by the text, and pattern
  // characters left over are checked after it.
  std::size_t p = 0, t = 0;
  // star holds the position of the most recent '*' and star_text holds the text position it
  // started absorbing from. Only this latest star is ever revisited.
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t] || (question_mark && pattern[p] == '?'))) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // An empty pattern matches only empty text.
  return p == pattern.size();
}

// An unknown scheme gives "", so a parsed port is kept as written.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// Strips the leading '?' or '#' from the URL's search and hash, because pattern components are
// stored without it.
std::string_view drop_first(std::string_view text, char c) {
  return !text.empty() && text.front() == c ? text.substr(1) : text;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return std::string(kCommandWord) + std::string(command) + std::string(kNotAllowedByAcl);
}

std::string command_not_found_text(std::string_view name) {
  return std::string(kCommandWord) + std::string(name) + std::string(kNotFound);
}

std::string plugin_not_found_text(std::string_view name) {
  return std::string(kPluginWord) + std::string(name) + std::string(kNotFound);
}

// Example: "plugin:fs|read" gives group "fs" and command "read". Only the first '|' splits, so
// further bars stay in the command, and an empty group ("plugin:|x") is accepted. Both parts are
// views into full_name.
std::optional<CommandName> split_command(std::string_view full_name) {
  if (!full_name.starts_with(kCommandPrefix)) return std::nullopt;
  std::string_view rest = full_name.substr(kCommandPrefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return CommandName{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return wildcard_match(pattern, text, true);
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  UrlPattern out;
  std::size_t scheme_end = pattern.find("://");
  // A leading "://" with no scheme before it is rejected along with a missing separator.
  if (scheme_end == std::string_view::npos || scheme_end == 0)
    return fail("URL pattern without a scheme and host: " + std::string(pattern));
  out.protocol_ = ascii::lowercase(pattern.substr(0, scheme_end));
  std::string_view rest = pattern.substr(scheme_end + 3);

  // The authority ends at the first '/', '?' or '#'; rest keeps that delimiter so the path starts
  // with it.
  std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  // rfind takes the last '@', so any earlier '@' stays in the userinfo. Without an '@', username
  // and password keep their "*" defaults; with one but no ':', the password becomes "", which
  // matches only an empty password.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    std::size_t colon = userinfo.find(':');
    out.username_ = std::string(userinfo.substr(0, colon));
    out.password_ = colon == std::string_view::npos ? "" : std::string(userinfo.substr(colon + 1));
  }
  // For a bracketed host the port colon is searched from ']', so the address's own colons are
  // skipped. Example: "[::1]:8080" gives host "[::1]" and port "8080".
  std::size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
  if (host_end == std::string_view::npos)
    return fail("URL pattern with an unterminated IPv6 host: " + std::string(pattern));
  std::size_t colon = authority.find(':', host_end);
  out.hostname_ = ascii::lowercase(authority.substr(0, colon));
  if (out.hostname_.empty()) return fail("URL pattern without a host: " + std::string(pattern));
  out.port_ = colon == std::string_view::npos ? "" : std::string(authority.substr(colon + 1));
  if (out.port_ == default_port(out.protocol_)) out.port_.clear();

  // The hash is split off before the search, so a '?' after '#' belongs to the hash.
  std::size_t hash_at = rest.find('#');
  std::string_view hash = hash_at == std::string_view::npos ? "" : rest.substr(hash_at + 1);
  rest = rest.substr(0, hash_at);
  std::size_t search_at = rest.find('?');
  std::string_view search = search_at == std::string_view::npos ? "" : rest.substr(search_at + 1);
  std::string_view path = rest.substr(0, search_at);

  out.pathname_ = path.empty() || path == "/" ? "*" : std::string(path);
  out.search_ = search.empty() ? "*" : std::string(search);
  out.hash_ = hash.empty() ? "*" : std::string(hash);
  return out;
}

bool UrlPattern::matches(const url::Url& url) const {
  std::optional<std::uint16_t> port = url.port();
  // An absent URL port compares as "".
  std::string port_text = port ? std::to_string(*port) : "";
  return wildcard_match(protocol_, url.scheme(), false) &&
         wildcard_match(username_, url.username(), false) &&
         wildcard_match(password_, url.password(), false) &&
         wildcard_match(hostname_, url.hostname(), false) &&
         wildcard_match(port_, port_text, false) &&
         wildcard_match(pathname_, url.pathname(), false) &&
         wildcard_match(search_, drop_first(url.search(), '?'), false) &&
         wildcard_match(hash_, drop_first(url.hash(), '#'), false);
}

Origin classify_origin(const url::Url& page, const LocalOrigins& local) {
  if (page.scheme() == local.scheme && page.hostname() == local.host) return Origin::local();
  if (local.frontend) {
    const url::Url& frontend = *local.frontend;
    // Under the frontend address: same origin parts, and a path that does
    // not climb above the frontend's directory.
    std::string_view base = frontend.pathname();
    // Keeps the frontend path up to and including its last '/'. Example: "/app/index.html" gives
    // "/app/", so "/app/x" is local and "/other" is not. With no '/' at all, npos + 1 wraps to 0
    // and the base is empty.
    base = base.substr(0, base.rfind('/') + 1);
    if (page.scheme() == frontend.scheme() && page.hostname() == frontend.hostname() &&
        page.port() == frontend.port() && page.pathname().starts_with(base))
      return Origin::local();
  }
  // A registered custom scheme is local whatever the host is.
  for (const std::string& scheme : local.custom_schemes)
    if (page.scheme() == scheme) return Origin::local();
  return Origin::remote(page);
}

// Kinds must be equal. A local grant admits any local caller, and a remote grant admits a caller
// only when it has a pattern and the caller has a URL that the pattern matches.
bool Grant::origin_matches(const Origin& caller) const {
  if (caller.kind != origin) return false;
  if (origin == Origin::Kind::kLocal) return true;
  return remote && caller.url && remote->matches(*caller.url);
}

// Either label may satisfy the grant. Empty window and web view lists admit nothing.
bool Grant::label_matches(std::string_view window, std::string_view webview) const {
  for (const std::string& pattern : windows)
    if (glob_match(pattern, window)) return true;
  for (const std::string& pattern : webviews)
    if (glob_match(pattern, webview)) return true;
  return false;
}

Result<std::vector<const Grant*>> check_command(const AllowList& acl, std::string_view command,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const Origin& origin) {
  // The application defines no commands of its own, so a name without the
  // prefix is looked up nowhere.
  if (!command.starts_with(kCommandPrefix)) return fail(command_not_found_text(command));

  // The deny check looks at origin only, so a matching deny grant wins over every allow grant and
  // every label.
  if (auto denied = acl.denied.find(command); denied != acl.denied.end()) {
    for (const Grant& grant : denied->second)
      if (grant.origin_matches(origin)) return fail(not_allowed_text(command));
  }
  // The pointers refer into acl and stay valid only while acl is left unchanged.
  std::vector<const Grant*> admitted;
  if (auto allowed = acl.allowed.find(command); allowed != acl.allowed.end()) {
    for (const Grant& grant : allowed->second)
      if (grant.origin_matches(origin) && grant.label_matches(window_label, webview_label))
        admitted.push_back(&grant);
  }
  // No allow entry and no matching allow grant both give the same text as a denial.
  if (admitted.empty()) return fail(not_allowed_text(command));
  return admitted;
}

}  // namespace tavrin::config
