// The URL parser writes the serialised URL straight into one string while it
// walks the input, recording where each component starts; the getters are
// then views into that string. Relative references copy the base's
// components by range, which works because a base and its relative URL
// always share the scheme text.
#include "base/url.h"

#include <array>
#include <limits>

#include "base/ascii.h"
#include "base/percent_encode.h"
#include "base/url_host.h"

namespace tavrin::url {
namespace {

constexpr char kNoBase[] = "relative URL without a base";
constexpr char kOpaqueBase[] = "relative URL with an opaque base";
constexpr char kInvalidPort[] = "invalid port number";
constexpr char kTooLong[] = "URL too long";

// at() returns this for positions past the end; it can never equal a byte value, which runs 0 to
// 255.
constexpr int kEof = -1;

// kNotSpecial is zero, so special() and is_special() only test for non-zero.
enum SchemeType : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Expects lower-case text; after_scheme lowers the scheme before calling. Switching on length
// first keeps it to at most two comparisons.
SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return kWs;
      break;
    case 3:
      if (s == "wss") return kWss;
      if (s == "ftp") return kFtp;
      break;
    case 4:
      if (s == "http") return kHttp;
      if (s == "file") return kFile;
      break;
    case 5:
      if (s == "https") return kHttps;
      break;
    default:
      break;
  }
  return kNotSpecial;
}

// Returns -1 for other schemes, which no parsed port can equal, so port() keeps an explicit port
// for them.
int default_port(std::uint8_t type) {
  switch (type) {
    case kHttp:
    case kWs:
      return 80;
    case kHttps:
    case kWss:
      return 443;
    case kFtp:
      return 21;
    default:
      return -1;
  }
}

// One table lookup per input byte tells the scanners whether to stop.
enum CharClass : std::uint8_t {
  kSlash = 1,        // '/'
  kBackslash = 2,    // '\\', a slash in special URLs
  kQueryOrHash = 4,  // '?' or '#'
  kColon = 8,
  kBracket = 16,  // '[' or ']'
  kAtSign = 32,
  kSchemeChar = 64,  // ASCII alphanumeric, '+', '-', '.'
};

// Bytes left at zero, including all bytes from 0x80 up, never stop a scan. t[c - 0x20] is the
// upper-case letter.
constexpr std::array<std::uint8_t, 256> make_char_classes() {
  std::array<std::uint8_t, 256> t{};
  t['/'] = kSlash;
  t['\\'] = kBackslash;
  t['?'] = t['#'] = kQueryOrHash;
  t[':'] = kColon;
  t['['] = t[']'] = kBracket;
  t['@'] = kAtSign;
  for (int c = '0'; c <= '9'; ++c) t[c] = kSchemeChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 0x20] = kSchemeChar;
  t['+'] = t['-'] = t['.'] = kSchemeChar;
  return t;
}

constexpr std::array<std::uint8_t, 256> kCharClasses = make_char_classes();

std::uint8_t char_class(char c) { return kCharClasses[static_cast<unsigned char>(c)]; }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Accepts "C:" and "c|"; path() later writes the '|' form as ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// "C:/x", "C:" and "C:#f" qualify; "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot(std::string_view s) { return s == "." || is_percent_2e(s); }

// Accepts "..", ".%2e", "%2e.", "%2E%2e" and similar. The size switch keeps other segments to a
// single comparison.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
             (s[3] == '.' && is_percent_2e(s.substr(0, 3)));
    case 6:
      return is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
    default:
      return false;
  }
}

}  // namespace

// Runs the URL parsing state machine over the cleaned input and writes the serialized URL into
// url_.href_ as it goes. The view in_ may point into the caller's input, so the builder must not
// outlive that input.
class UrlBuilder {
 public:
  UrlBuilder(std::string_view input, const Url* base) : base_(base) { clean(input); }

  Result<Url> run();

 private:
  enum class State {
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kDone,
  };

  // Drops leading and trailing C0 controls and spaces and every tab and
  // newline; copies only when something inside has to go.
  void clean(std::string_view input) {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    // in_ views either the caller's text or cleaned_. cleaned_ is a member, so the view stays
    // valid for the whole parse.
    in_ = input.substr(b, e - b);
    if (in_.find('\t') == std::string_view::npos && in_.find('\n') == std::string_view::npos &&
        in_.find('\r') == std::string_view::npos) {
      return;
    }
    cleaned_.reserve(in_.size());
    for (char c : in_) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned_.push_back(c);
    }
    in_ = cleaned_;
  }

  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
  bool special() const { return url_.scheme_type_ != kNotSpecial; }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_type_ == kFile; }
  // Ends an authority or path segment; '\' counts as '/' in special URLs.
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }
  // The classes that end an authority, a host or a path segment.
  std::uint8_t segment_end() const { return kSlash | kQueryOrHash | (special() ? kBackslash : 0); }
  // Advances `i` to the first byte in one of `classes`, or to the end.
  std::size_t scan(std::size_t i, std::uint8_t classes) const {
    while (i < in_.size() && (char_class(in_[i]) & classes) == 0) ++i;
    return i;
  }
  // Component offsets are 32-bit; finish() rejects any href that would not fit.
  std::uint32_t pos() const { return static_cast<std::uint32_t>(out_.size()); }

  State after_scheme();
  State no_scheme();
  std::optional<State> continue_from_base(int c);
  State relative();
  State relative_slash();
  Result<State> authority();
  Result<State> host();
  Result<State> port();
  State file();
  State file_slash();
  Result<State> file_host();
  State path_start();
  State path();
  State opaque_path();
  State query();
  void fragment();
  Result<Url> finish();

  Status write_authority(std::string_view host);
  void write_empty_host();
  void copy_base_authority();
  void copy_base_path() { out_.append(base_->pathname()); }
  void copy_base_query();
  void begin_path() { url_.path_begin_ = pos(); }
  void start_query() {
    url_.query_begin_ = pos();
    url_.has_query_ = true;
    out_.push_back('?');
  }
  void start_fragment() {
    if (!url_.has_query_) url_.query_begin_ = pos();
    url_.hash_begin_ = pos();
    url_.has_fragment_ = true;
    out_.push_back('#');
  }
  void shorten_path();

  std::string_view in_;
  std::string cleaned_;
  const Url* base_;
  Url url_;
  // A reference to the member, so `url_ = *base_` in no_scheme keeps it valid. It must be declared
  // after url_ so it binds to a constructed object.
  std::string& out_ = url_.href_;
  std::size_t p_ = 0;  // the current position in in_
  // Set by authority() and read by host() and, indirectly, port(). username_ and password_ are
  // views into in_ that are consumed by write_authority.
  std::size_t authority_end_ = 0;
  std::string_view username_, password_;
};

// Each handler returns the next state. Failing handlers return early through TAVRIN_TRY, and
// kFragment is always the last state before kDone.
Result<Url> UrlBuilder::run() {
  out_.reserve(in_.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);
  State state = after_scheme();
  while (state != State::kDone) {
    switch (state) {
      case State::kNoScheme:
        if (base_ == nullptr) return fail(kNoBase);
        // Against an opaque base such as "mailto:x", only an input starting with '#' can be
        // resolved.
        if (base_->opaque_path_ && at(p_) != '#') return fail(kOpaqueBase);
        state = no_scheme();
        break;
      case State::kSpecialRelativeOrAuthority:
        if (at(p_) == '/' && at(p_ + 1) == '/') {
          p_ += 2;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          state = State::kRelative;
        }
        break;
      case State::kPathOrAuthority:
        if (at(p_) == '/') {
          ++p_;
          state = State::kAuthority;
        } else {
          begin_path();
          state = State::kPath;
        }
        break;
      case State::kRelative:
        state = relative();
        break;
      case State::kRelativeSlash:
        state = relative_slash();
        break;
      case State::kSpecialAuthoritySlashes:
        if (at(p_) == '/' && at(p_ + 1) == '/') p_ += 2;
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        while (at(p_) == '/' || at(p_) == '\\') ++p_;
        state = State::kAuthority;
        break;
      case State::kAuthority:
        state = TAVRIN_TRY(authority());
        break;
      case State::kHost:
        state = TAVRIN_TRY(host());
        break;
      case State::kPort:
        state = TAVRIN_TRY(port());
        break;
      case State::kFile:
        state = file();
        break;
      case State::kFileSlash:
        state = file_slash();
        break;
      case State::kFileHost:
        state = TAVRIN_TRY(file_host());
        break;
      case State::kPathStart:
        state = path_start();
        break;
      case State::kPath:
        state = path();
        break;
      case State::kOpaquePath:
        state = opaque_path();
        break;
      case State::kQuery:
        state = query();
        break;
      case State::kFragment:
        fragment();
        state = State::kDone;
        break;
      case State::kDone:
        break;
    }
  }
  return finish();
}

// A scheme must start with a letter, hold only scheme characters and end in ':'. Otherwise p_
// stays 0 and the whole input is a relative reference: "1a:b" and "a b:c" both have no scheme.
UrlBuilder::State UrlBuilder::after_scheme() {
  if (!is_alpha(at(0))) return State::kNoScheme;
  std::size_t end = 1;
  while (end < in_.size() && (char_class(in_[end]) & kSchemeChar) != 0) ++end;
  if (at(end) != ':') return State::kNoScheme;
  out_.append(in_.substr(0, end));
  // Lowering all of out_ is fine because it holds only the scheme at this point.
  for (char& c : out_) c = ascii::to_lower(c);
  url_.scheme_end_ = pos();
  url_.scheme_type_ = classify_scheme(out_);
  const bool same_as_base = base_ != nullptr && base_->scheme() == out_;
  out_.push_back(':');
  p_ = end + 1;
  if (url_.scheme_type_ == kFile) return State::kFile;
  if (special()) {
    return same_as_base ? State::kSpecialRelativeOrAuthority : State::kSpecialAuthoritySlashes;
  }
  // Non-special: "sc:/x" goes on to a path or authority, while "sc:x" gets an opaque path.
  if (at(p_) == '/') {
    ++p_;
    return State::kPathOrAuthority;
  }
  url_.opaque_path_ = true;
  begin_path();
  return State::kOpaquePath;
}

UrlBuilder::State UrlBuilder::no_scheme() {
  // Copies the whole base, cuts its old fragment off at hash_begin_, and skips the '#' that run()
  // already checked.
  if (base_->opaque_path_) {
    // Only a fragment can be resolved against an opaque path.
    url_ = *base_;
    out_.resize(base_->hash_begin_);
    url_.has_fragment_ = false;
    ++p_;
    start_fragment();
    return State::kFragment;
  }
  // Copies "scheme:" from the base. Because this prefix is identical, the base's later offsets
  // stay valid for copy_base_authority.
  out_.append(base_->href_, 0, base_->scheme_end_ + 1);
  url_.scheme_end_ = base_->scheme_end_;
  url_.scheme_type_ = base_->scheme_type_;
  return url_.scheme_type_ == kFile ? State::kFile : State::kRelative;
}

// Relative and file inputs that name no authority of their own start from
// the base's authority and path; a query, fragment or the end settles the
// next state, anything else is a path relative to the base's.
std::optional<UrlBuilder::State> UrlBuilder::continue_from_base(int c) {
  copy_base_authority();
  copy_base_path();
  if (c == '?') {
    ++p_;
    start_query();
    return State::kQuery;
  }
  if (c == '#') {
    copy_base_query();
    ++p_;
    start_fragment();
    return State::kFragment;
  }
  if (c == kEof) {
    copy_base_query();
    return State::kDone;
  }
  return std::nullopt;
}

UrlBuilder::State UrlBuilder::relative() {
  const int c = at(p_);
  if (is_slash(c)) {
    ++p_;
    return State::kRelativeSlash;
  }
  // For "x" against base path "/a/b": "/a/b" is copied, shortened to "/a", then path() appends
  // "/x".
  if (auto next = continue_from_base(c)) return *next;
  shorten_path();
  return State::kPath;
}

UrlBuilder::State UrlBuilder::relative_slash() {
  const int c = at(p_);
  if (special() && (c == '/' || c == '\\')) {
    ++p_;
    return State::kSpecialAuthorityIgnoreSlashes;
  }
  if (c == '/') {
    ++p_;
    return State::kAuthority;
  }
  // "/x" keeps the base's authority but starts the path over from the root.
  copy_base_authority();
  return State::kPath;
}

Result<UrlBuilder::State> UrlBuilder::authority() {
  // Credentials run up to the last '@'; earlier ones belong to them.
  std::size_t end = p_, last_at = std::string_view::npos;
  // Each '@' moves last_at forward. For "a@b@c/x" the credentials are "a@b" and the host is "c",
  // and write_authority encodes the username as "a%40b".
  while ((end = scan(end, segment_end() | kAtSign)) < in_.size() && in_[end] == '@')
    last_at = end++;
  const std::string_view section = in_.substr(p_, end - p_);
  if (last_at != std::string_view::npos) {
    const std::size_t at_sign = last_at - p_;
    const std::string_view credentials = section.substr(0, at_sign);
    // Only the first ':' splits, so "u:p:q@h" gives password "p:q", written as "p%3Aq".
    const std::size_t colon = credentials.find(':');
    username_ = credentials.substr(0, colon);
    if (colon != std::string_view::npos) password_ = credentials.substr(colon + 1);
    // "user@" followed by the end of the authority leaves no host.
    if (at_sign + 1 == section.size()) return fail(kEmptyHost);
    p_ += at_sign + 1;
  }
  authority_end_ = end;
  return State::kHost;
}

Result<UrlBuilder::State> UrlBuilder::host() {
  // The host runs to the authority's end or to a port's ':' outside brackets.
  const std::string_view section = in_.substr(p_, authority_end_ - p_);
  std::size_t length = section.find(':');
  // The bracket walk runs only when a '[' comes before the first ':'. For "[::1]:8080" it stops at
  // the ':' after ']', so the host is "[::1]".
  if (length != std::string_view::npos && section.find('[') < length) {
    bool in_brackets = false;
    for (length = 0; length < section.size(); ++length) {
      const char c = section[length];
      if (c == ':' && !in_brackets) break;
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
    }
  }
  if (length == std::string_view::npos) length = section.size();
  const std::size_t end = p_ + length;
  const std::string_view buffer = section.substr(0, length);
  if (at(end) == ':') {
    if (buffer.empty()) return fail(kEmptyHost);
    TAVRIN_TRY(write_authority(buffer));
    p_ = end + 1;
    return State::kPort;
  }
  // A non-special URL may have an empty host, but not when a port follows.
  if (buffer.empty() && special()) return fail(kEmptyHost);  // "sc:///x" is fine
  TAVRIN_TRY(write_authority(buffer));
  begin_path();
  p_ = end;
  return State::kPathStart;
}

Result<UrlBuilder::State> UrlBuilder::port() {
  std::size_t end = p_;
  std::uint32_t value = 0;
  // The check runs after each digit, so value never exceeds 655359 and cannot wrap. "0080" reads
  // as 80.
  while (is_digit(at(end))) {
    value = value * 10 + static_cast<std::uint32_t>(in_[end] - '0');
    if (value > 65535) return fail(kInvalidPort);
    ++end;
  }
  const int c = at(end);
  // A non-digit before the end of the authority, as in "h:8a", fails.
  if (!(c == kEof || c == '?' || c == '#' || is_slash(c))) return fail(kInvalidPort);
  if (end > p_ && static_cast<int>(value) != default_port(url_.scheme_type_)) {
    url_.port_ = static_cast<std::uint16_t>(value);
    out_.push_back(':');
    out_ += std::to_string(value);
  }
  begin_path();
  p_ = end;
  return State::kPathStart;
}

UrlBuilder::State UrlBuilder::file() {
  const int c = at(p_);
  if (c == '/' || c == '\\') {
    ++p_;
    return State::kFileSlash;
  }
  // Without a file base, "file:x" gets an empty host and path "/x".
  if (!base_is_file()) {
    write_empty_host();
    begin_path();
    return State::kPath;
  }
  if (auto next = continue_from_base(c)) return *next;
  if (starts_with_windows_drive_letter(in_.substr(p_))) {
    out_.resize(url_.path_begin_);  // a drive letter starts a new path
  } else {
    shorten_path();
  }
  return State::kPath;
}

UrlBuilder::State UrlBuilder::file_slash() {
  const int c = at(p_);
  if (c == '/' || c == '\\') {
    ++p_;
    return State::kFileHost;
  }
  if (!base_is_file()) {
    write_empty_host();
    begin_path();
    return State::kPath;
  }
  copy_base_authority();
  // "/x" against "file:///C:/..." stays on the base's drive.
  const std::string_view base_path = base_->pathname();
  if (!starts_with_windows_drive_letter(in_.substr(p_)) && base_path.size() >= 3 &&
      base_path[0] == '/' && is_alpha(base_path[1]) && base_path[2] == ':' &&
      (base_path.size() == 3 || base_path[3] == '/')) {
    out_.append(base_path.substr(0, 3));
  }
  return State::kPath;
}

Result<UrlBuilder::State> UrlBuilder::file_host() {
  // A file URL is special, so '\' always ends the host here.
  const std::size_t end = scan(p_, kSlash | kBackslash | kQueryOrHash);
  const std::string_view buffer = in_.substr(p_, end - p_);
  if (is_windows_drive_letter(buffer)) {
    // "file://C:/x": the drive letter is the first path segment, not a host.
    write_empty_host();
    begin_path();
    return State::kPath;
  }
  if (buffer.empty()) {
    write_empty_host();
  } else {
    TAVRIN_TRY(write_authority(buffer));
    if (url_.host_end_ - url_.host_begin_ == 9 &&
        std::string_view(out_).substr(url_.host_begin_) == "localhost") {
      out_.resize(url_.host_begin_);
      url_.host_end_ = url_.host_begin_;
    }
  }
  begin_path();
  p_ = end;
  return State::kPathStart;
}

UrlBuilder::State UrlBuilder::path_start() {
  const int c = at(p_);
  if (special()) {
    // Special URLs skip a single separator, and path() adds its own '/' to each segment.
    if (c == '/' || c == '\\') ++p_;
    return State::kPath;
  }
  if (c == '?') {
    ++p_;
    start_query();
    return State::kQuery;
  }
  if (c == '#') {
    ++p_;
    start_fragment();
    return State::kFragment;
  }
  if (c == kEof) return State::kDone;
  if (c == '/') ++p_;
  return State::kPath;
}

UrlBuilder::State UrlBuilder::path() {
  while (true) {
    const std::size_t end = scan(p_, segment_end());
    const std::string_view segment = in_.substr(p_, end - p_);
    const int c = at(end);
    const bool slash = is_slash(c);
    // A final ".." or "." adds a '/', so "/a/b/.." gives "/a/" and "/a/." gives "/a/", while
    // "/a/./b" gives "/a/b".
    if (is_double_dot(segment)) {
      shorten_path();
      if (!slash) out_.push_back('/');
    } else if (is_single_dot(segment)) {
      if (!slash) out_.push_back('/');
    } else {
      const bool first = out_.size() == url_.path_begin_;
      out_.push_back('/');
      // Only the first segment of a file path is treated as a drive letter.
      if (first && url_.scheme_type_ == kFile && is_windows_drive_letter(segment)) {
        out_.push_back(segment[0]);
        out_.push_back(':');  // "C|" is written "C:"
      } else {
        percent_encode_append(out_, segment, kPathSet);
      }
    }
    // Skips the delimiter. At the end of input p_ goes one past the end, but the state is then
    // kDone, so it is not used.
    p_ = end + 1;
    if (slash) continue;
    if (c == '?') {
      start_query();
      return State::kQuery;
    }
    if (c == '#') {
      start_fragment();
      return State::kFragment;
    }
    return State::kDone;
  }
}

UrlBuilder::State UrlBuilder::opaque_path() {
  const std::size_t end = scan(p_, kQueryOrHash);
  std::string_view text = in_.substr(p_, end - p_);
  // A space right before the query or fragment is encoded, so that it is not
  // lost if they are removed later.
  const bool encode_last_space = end < in_.size() && !text.empty() && text.back() == ' ';
  if (encode_last_space) text.remove_suffix(1);
  percent_encode_append(out_, text, kC0ControlSet);
  if (encode_last_space) out_ += "%20";
  p_ = end + 1;
  if (end == in_.size()) return State::kDone;
  if (in_[end] == '?') {
    start_query();
    return State::kQuery;
  }
  start_fragment();
  return State::kFragment;
}

UrlBuilder::State UrlBuilder::query() {
  std::size_t end = in_.find('#', p_);
  if (end == std::string_view::npos) end = in_.size();
  // Special URLs also escape '\''. The query runs to the first '#'.
  percent_encode_append(out_, in_.substr(p_, end - p_), special() ? kSpecialQuerySet : kQuerySet);
  if (end == in_.size()) return State::kDone;
  p_ = end + 1;
  start_fragment();
  return State::kFragment;
}

void UrlBuilder::fragment() {
  if (p_ < in_.size()) percent_encode_append(out_, in_.substr(p_), kFragmentSet);
}

Result<Url> UrlBuilder::finish() {
  // A missing query or fragment gets an empty range at the end, so the getters' subtractions yield
  // empty views.
  if (!url_.has_fragment_) {
    if (!url_.has_query_) url_.query_begin_ = pos();
    url_.hash_begin_ = pos();
  }
  // A hostless, non-opaque path starting with "//" would read back as an authority, so "/." is put
  // in front. Every offset after the path start moves by 2, and pathname() skips the "/.".
  if (!url_.has_host_ && !url_.opaque_path_ && url_.query_begin_ - url_.path_begin_ >= 2 &&
      out_.compare(url_.path_begin_, 2, "//") == 0) {
    out_.insert(url_.path_begin_, "/.");
    url_.path_begin_ += 2;
    url_.query_begin_ += 2;
    url_.hash_begin_ += 2;
  }
  if (out_.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  return std::move(url_);
}

// When there is no password, its range is empty at the end of the username. The '@' is written
// only if either credential is non-empty.
Status UrlBuilder::write_authority(std::string_view host) {
  out_ += "//";
  url_.username_begin_ = pos();
  percent_encode_append(out_, username_, kUserinfoSet);
  url_.username_end_ = url_.password_begin_ = url_.password_end_ = pos();
  if (!password_.empty()) {
    out_.push_back(':');
    url_.password_begin_ = pos();
    percent_encode_append(out_, password_, kUserinfoSet);
    url_.password_end_ = pos();
  }
  if (!username_.empty() || !password_.empty()) out_.push_back('@');
  url_.host_begin_ = pos();
  // parse_host appends to out_, so the host range is whatever it wrote.
  TAVRIN_TRY(parse_host(host, !special(), out_));
  url_.host_end_ = pos();
  url_.has_host_ = true;
  return {};
}

void UrlBuilder::write_empty_host() {
  out_ += "//";
  url_.username_begin_ = url_.username_end_ = url_.password_begin_ = url_.password_end_ = pos();
  url_.host_begin_ = url_.host_end_ = pos();
  url_.has_host_ = true;
}

void UrlBuilder::copy_base_authority() {
  // The scheme text is the same, so the base's offsets hold for us too.
  if (base_->has_host_) {
    // Copies from after "scheme:" up to the base's path, for example "//u:p@h:8080", so each
    // copied offset lines up unchanged.
    out_.append(base_->href_, base_->scheme_end_ + 1, base_->path_begin_ - base_->scheme_end_ - 1);
    url_.username_begin_ = base_->username_begin_;
    url_.username_end_ = base_->username_end_;
    url_.password_begin_ = base_->password_begin_;
    url_.password_end_ = base_->password_end_;
    url_.host_begin_ = base_->host_begin_;
    url_.host_end_ = base_->host_end_;
    url_.port_ = base_->port_;
    url_.has_host_ = true;
  }
  // Runs even when the base has no host, so the path start is always recorded.
  begin_path();
}

void UrlBuilder::copy_base_query() {
  if (!base_->has_query_) return;
  url_.query_begin_ = pos();
  url_.has_query_ = true;
  // Copies the '?' and the query text, but not the base's fragment.
  out_.append(base_->href_, base_->query_begin_, base_->hash_begin_ - base_->query_begin_);
}

void UrlBuilder::shorten_path() {
  const std::size_t begin = url_.path_begin_;
  if (out_.size() == begin) return;
  // A lone drive letter is never removed from a file path.
  const std::string_view path = std::string_view(out_).substr(begin);
  if (url_.scheme_type_ == kFile && path.size() == 3 && is_alpha(path[1]) && path[2] == ':') return;
  // Cuts at the last '/', so "/a/b" becomes "/a" and "/a" becomes "".
  out_.resize(out_.rfind('/'));
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlBuilder(input, base).run();
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

// Unlike scheme(), includes the ':'.
std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}

std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}

bool Url::has_host() const { return has_host_; }

std::string_view Url::hostname() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

// A port appears only when it was stored, that is, when it is not the scheme's default.
std::string Url::host() const {
  std::string out(hostname());
  if (port_) {
    out.push_back(':');
    out += std::to_string(*port_);
  }
  return out;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_begin_, query_begin_ - path_begin_);
}

// A bare "?" gives an empty view, while "?q" is returned with its '?'.
std::string_view Url::search() const {
  if (!has_query_ || hash_begin_ - query_begin_ <= 1) return {};
  return std::string_view(href_).substr(query_begin_, hash_begin_ - query_begin_);
}

// As with search(): a lone "#" gives an empty view.
std::string_view Url::hash() const {
  if (!has_fragment_ || href_.size() - hash_begin_ <= 1) return {};
  return std::string_view(href_).substr(hash_begin_);
}

std::string Url::origin() const {
  switch (scheme_type_) {
    case kHttp:
    case kHttps:
    case kWs:
    case kWss:
    case kFtp:
      return std::string(scheme()) + "://" + host();
    default:
      break;
  }
  // A blob URL has the origin of the web URL it wraps.
  if (scheme() == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme_type_ == kHttp || inner->scheme_type_ == kHttps)) {
      return inner->origin();
    }
  }
  return "null";
}

bool Url::has_opaque_path() const { return opaque_path_; }

bool Url::is_special() const { return scheme_type_ != kNotSpecial; }

}  // namespace tavrin::url
