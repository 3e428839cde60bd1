/*
 * Checks percent_encode against each named encode set using a single probe string, then its
 * handling of malformed UTF-8, then how percent_decode treats incomplete escapes. Each expected
 * string shows exactly which probe characters a set escapes. From path through userinfo and
 * component to form, each set escapes a superset of the one before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/percent_encode.h"

namespace tavrin::url {
namespace {

TEST(PercentEncode, EachSetEncodesItsOwnCharacters) {
  const std::string text = " \"#<>`?^{}'/:;=@[\\]|$%&+,!()~a-Z_9.*";
  const struct {
    const char* name;
    const EncodeSet& set;
    const char* want;
  } cases[] = {
      {"fragment", kFragmentSet, "%20%22#%3C%3E%60?^{}'/:;=@[\\]|$%&+,!()~a-Z_9.*"},
      {"query", kQuerySet, "%20%22%23%3C%3E`?^{}'/:;=@[\\]|$%&+,!()~a-Z_9.*"},
      {"special query", kSpecialQuerySet, "%20%22%23%3C%3E`?^{}%27/:;=@[\\]|$%&+,!()~a-Z_9.*"},
      {"path", kPathSet, "%20%22%23%3C%3E%60%3F%5E%7B%7D'/:;=@[\\]|$%&+,!()~a-Z_9.*"},
      {"userinfo", kUserinfoSet,
       "%20%22%23%3C%3E%60%3F%5E%7B%7D'%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!()~a-Z_9.*"},
      {"component", kComponentSet,
       "%20%22%23%3C%3E%60%3F%5E%7B%7D'%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!()~a-Z_9.*"},
      {"form", kFormUrlencodedSet,
       "%20%22%23%3C%3E%60%3F%5E%7B%7D%27%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%28%29%7Ea-"
       "Z_9.*"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(text, c.set), c.want) << c.name;
  // The explicit length keeps the leading NUL in the string; a plain literal would end at that
  // byte. All three control bytes are escaped.
  EXPECT_EQ(percent_encode(std::string("\0\x1F\x7F", 3), kC0ControlSet), "%00%1F%7F");
}

TEST(PercentEncode, EncodesUtf8AndReplacesWhatIsNotUtf8) {
  const struct {
    std::string input;
    const char* want;
  } cases[] = {
      {"\xC3\xA9", "%C3%A9"},
      {"\xF0\x9F\x92\xA9", "%F0%9F%92%A9"},
      {"\xF0\x9F\x92", "%EF%BF%BD"},                                 // cut short: one replacement
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},               // a surrogate: one per byte
      {"\xC0\xAF", "%EF%BF%BD%EF%BF%BD"},                            // overlong
      {"\xF4\x90\x80\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // above U+10FFFF
      {"a\xFFz", "a%EF%BF%BDz"},
      {"\xE2\x82", "%EF%BF%BD"},
  };
  // The C0 control set leaves printable ASCII such as "a" and "z" alone, so these rows isolate the
  // handling of non-ASCII bytes.
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.input, kC0ControlSet), c.want) << c.want;
}

TEST(PercentDecode, DecodesOnlyCompleteHexEscapes) {
  EXPECT_EQ(percent_decode("%41%c3%A9"), "A\xC3\xA9");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%2"), "%zz%2");
  // A decoded NUL is kept, so results may hold embedded zero bytes.
  EXPECT_EQ(percent_decode("%00"), std::string("\0", 1));
  // A '%' that does not start a complete escape is copied as is, and decoding resumes at the very
  // next character, which here opens a valid escape.
  EXPECT_EQ(percent_decode("%%41"), "%A");
}

}  // namespace
}  // namespace tavrin::url
