#include "src/mail_link.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tavrin::navigation {
namespace {

TEST(MailLink, KeepsOnlyRecipientsAndHarmlessFieldsAsAMailProgramReadsThem) {
  // (link as the page wrote it, link handed to the desktop)
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:hotro@tavrin.example?subject=H%E1%BB%97", "mailto:hotro@tavrin.example?subject=H%E1%BB%97"},
      {"mailto:a@b.test,c+d@e.test", "mailto:a@b.test,c+d@e.test"},
      // Attachment requests, however spelled or encoded.
      {"mailto:desk@tavrin.example?attach=%2Fetc%2Fpasswd&subject=Hi&ATTACHMENT=~/.ssh/id&%61ttach=x",
       "mailto:desk@tavrin.example?subject=Hi"},
      {"mailto:?attach=/home/trader/.ssh/id_ed25519", "mailto:"},
      {"mailto:a@b.test?%20Attach%20=/etc/passwd&attachments=2&file=/etc/passwd",
       "mailto:a@b.test"},
      // "&amp;" separates fields for some mail programs.
      {"mailto:a@b.test?subject=ok&amp;attach=/etc/passwd", "mailto:a@b.test?subject=ok"},
      {"mailto:a@b.test?subject=ok&AMP;attach=x&amp;amp;attachment=y&amp;body=hi",
       "mailto:a@b.test?subject=ok&body=hi"},
      // Some programs look for the query in the fragment too.
      {"mailto:a@b.test#?attach=/etc/passwd", "mailto:a@b.test"},
      {"mailto:a@b.test?subject=x#&attach=/etc/passwd", "mailto:a@b.test?subject=x"},
      // Kept fields under their own names, in any spelling.
      {"mailto:a@b.test?SUBJECT=Hi&%43c=c@d.test&In-Reply-To=%3C1@x%3E&Bcc=e@f.test&to=g@h.test",
       "mailto:a@b.test?subject=Hi&cc=c@d.test&in-reply-to=%3C1@x%3E&bcc=e@f.test&to=g@h.test"},
      {"mailto:a@b.test?%20subject%20=x&subject&=y", "mailto:a@b.test?subject=x&subject="},
      // Separators hidden in a value or the recipients stay text there.
      {"mailto:a@b.test?subject=ok%26attach%3D%2Fetc%2Fpasswd",
       "mailto:a@b.test?subject=ok%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:desk@tavrin.example?subject=attach&body=attachment=1&&attachments=2",
       "mailto:desk@tavrin.example?subject=attach&body=attachment%3D1"},
      {"mailto:a@b.test%3Fattach=%2Fetc%2Fpasswd", "mailto:a@b.test%3Fattach%3D%2Fetc%2Fpasswd"},
      {"mailto:a@b.test?body=1+1%20is%202", "mailto:a@b.test?body=1%2B1%20is%202"},
  };
  for (const auto& [written, handed] : cases) {
    auto mail = url::Url::parse(written);
    ASSERT_TRUE(mail) << written;
    EXPECT_EQ(safe_mail_link(*mail), handed) << written;
  }
}

}  // namespace
}  // namespace tavrin::navigation
