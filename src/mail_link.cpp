#include "src/mail_link.h"

#include <algorithm>
#include <iterator>

#include "base/ascii.h"
#include "base/percent_encode.h"

namespace tavrin::navigation {

namespace {

// Addresses keep what they are written with; everything that could end the
// recipient list or start a query is encoded.
constexpr url::EncodeSet kAddressSet = url::kC0ControlSet.with(" \"#%&/:;<=>?[\\]^`{|}");
// Values keep letters, digits, "@", "," and "-._~!'()*"; "+" is encoded
// too, as some programs read it as a space.
constexpr url::EncodeSet kValueSet = url::kC0ControlSet.with(" \"#$%&+/:;<=>?[\\]^`{|}");
constexpr std::string_view kEntityPrefix = "amp;";

bool is_kept(std::string_view name) {
  return std::find(std::begin(kKeptMailFields), std::end(kKeptMailFields), name) !=
         std::end(kKeptMailFields);
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string safe_mail_link(const url::Url& mail) {
  std::string out = "mailto:";
  url::percent_encode_append(out, url::percent_decode(mail.pathname()), kAddressSet);
  std::string_view rest = mail.search();
  if (!rest.empty()) rest.remove_prefix(1);  // the "?"
  char separator = '?';
  while (!rest.empty()) {
    const std::size_t end = rest.find('&');
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // "a=1&amp;b=2", an HTML attribute's text pasted as is: some mail
    // programs read two fields there, and so does this.
    while (ascii::equal_ignoring_case(field.substr(0, kEntityPrefix.size()), kEntityPrefix))
      field.remove_prefix(kEntityPrefix.size());
    const std::size_t equals = field.find('=');
    const std::string name =
        ascii::lowercase(trim_spaces(url::percent_decode(field.substr(0, equals))));
    if (!is_kept(name)) continue;
    out += separator;
    separator = '&';
    out += name;
    out += '=';
    if (equals != std::string_view::npos)
      url::percent_encode_append(out, url::percent_decode(field.substr(equals + 1)), kValueSet);
  }
  return out;
}

}  // namespace tavrin::navigation
