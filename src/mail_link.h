// Mail links handed to the desktop, rebuilt from what mail programs read in
// them: the recipients and a few harmless header fields. Anything else (an
// attachment request in whatever spelling, a query hidden in the fragment)
// never reaches the mail program.
#pragma once

#include <string>
#include <string_view>

#include "base/url.h"

namespace tavrin::navigation {

// The fields kept, by their lower-case names; every other field is dropped.
inline constexpr std::string_view kKeptMailFields[] = {"to",   "cc",   "bcc",
                                                       "subject", "body", "in-reply-to"};

// `mail` (a parsed "mailto:" URL) as "mailto:" + recipients + the kept
// fields, each name in lower case and each value percent-encoded anew, so
// that no separator a mail program might read survives inside one. Fields
// are split at "&" and at the "&amp;" some programs also take as one; the
// fragment is dropped.
std::string safe_mail_link(const url::Url& mail);

}  // namespace tavrin::navigation
