/*
 * Checks that version strings are percent-encoded only where needed and that endpoint URLs get
 * their placeholders filled, in both the literal and the percent-encoded brace forms.
 */
#include "update/endpoint_template.h"

#include <gtest/gtest.h>

namespace tavrin::update {
namespace {

TEST(EndpointTemplate, PercentEncodesOnlyControlsHighBytesAndPlus) {
  EXPECT_EQ(percent_encode_version("1.4.0+build.7"), "1.4.0%2Bbuild.7");
  EXPECT_EQ(percent_encode_version("0.2.0-rc.1"), "0.2.0-rc.1");
  // The explicit length of 12 keeps the embedded zero byte; without it the string would end at
  // that zero. Space, slash, percent, question mark and hash come out unchanged.
  EXPECT_EQ(percent_encode_version(std::string("a\x00\x1f\x7f\x80\xff b/%?#", 12)),
            "a%00%1F%7F%80%FF b/%?#");
}

TEST(EndpointTemplate, FillsBothPlaceholderFormsEverywhere) {
  // Only the version holds a character that the encoder changes, so seeing "+" become %2B in the
  // expected URLs shows that the substituted version is encoded.
  const EndpointValues values{"1.4.0+build.7", "linux", "x86_64", "appimage"};
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  const Case cases[] = {
      {"https://h.test/dl/update.json", "https://h.test/dl/update.json"},
      {"https://h.test/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h.test/linux/x86_64/1.4.0%2Bbuild.7"},
      {"https://h.test/u?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}",
       "https://h.test/u?v=1.4.0%2Bbuild.7&t=linux&a=x86_64&b=appimage"},
      {"https://h.test/{{arch}}-{{arch}}/%7B%7Bbundle_type%7D%7D?{{bundle_type}}",
       "https://h.test/x86_64-x86_64/appimage?appimage"},
      // Unknown or broken placeholders stay as they are.
      {"https://h.test/{{version}}/{{target}/%7B%7Btarget%7D",
       "https://h.test/{{version}}/{{target}/%7B%7Btarget%7D"},
  };
  // Each endpoint is expanded on its own, so a failure shows exactly which expected string was
  // missed.
  for (const Case& c : cases) EXPECT_EQ(expand_endpoint(c.endpoint, values), c.expected);
}

}  // namespace
}  // namespace tavrin::update
