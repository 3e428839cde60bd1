#include "src/download_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::app {
namespace {

TEST(DownloadName, CleansWhatAServerOrPageSuggests) {
  const std::string long_stem(300, 'a');
  // (suggested, saved as)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"statement.pdf", "statement.pdf"},
      {"Sao kê tháng 6.csv", "Sao kê tháng 6.csv"},
      {"../../.bashrc", "bashrc"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\autostart\\x.desktop", "x.desktop"},
      {".profile", "profile"},
      {"  report.pdf. . ", "report.pdf"},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"\x01\x02", "download"},
      // Long names keep their extension and stay within the limit.
      {long_stem + ".pdf", std::string(kMaxDownloadNameBytes - 4, 'a') + ".pdf"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(clean_download_name(suggested), expected) << suggested;
}

TEST(DownloadName, CutsLongNamesOnACharacterBoundary) {
  std::string stem;
  for (int i = 0; i < 150; ++i) stem += "ế";  // three bytes each
  const std::string name = clean_download_name(stem + ".xlsx");
  EXPECT_LE(name.size(), kMaxDownloadNameBytes);
  ASSERT_TRUE(name.ends_with(".xlsx")) << name;
  const std::string kept = name.substr(0, name.size() - 5);
  EXPECT_EQ(kept.size() % 3, 0u) << "a character was split";
  EXPECT_EQ(kept, stem.substr(0, kept.size()));
}

TEST(DownloadName, ClaimsTheFirstFreeNumberedName) {
  std::set<std::string> existing = {"statement.pdf", "statement (1).pdf", "statement (3).pdf",
                                    "notes", "archive.tar.gz", "dl.link"};
  std::vector<std::string> asked;
  auto claim = [&](const std::string& name) {
    asked.push_back(name);
    if (name == "full (1)") return NameClaim::kFailed;
    return existing.insert(name).second ? NameClaim::kClaimed : NameClaim::kTaken;
  };
  EXPECT_EQ(claim_download_name("statement.pdf", claim), "statement (2).pdf");
  // Claimed names stay taken: the next download of the same name moves on.
  EXPECT_EQ(claim_download_name("statement.pdf", claim), "statement (4).pdf");
  EXPECT_EQ(claim_download_name("notes", claim), "notes (1)");
  EXPECT_EQ(claim_download_name("archive.tar.gz", claim), "archive.tar (1).gz");
  EXPECT_EQ(claim_download_name("new.csv", claim), "new.csv");
  EXPECT_EQ(numbered_download_name("download", 12), "download (12)");
  // A failing folder ends the search at once.
  existing.insert("full");
  asked.clear();
  EXPECT_EQ(claim_download_name("full", claim), std::nullopt);
  EXPECT_EQ(asked, (std::vector<std::string>{"full", "full (1)"}));
  // Never a name that exists, even when all are taken.
  EXPECT_EQ(claim_download_name("x", [](const std::string&) { return NameClaim::kTaken; }),
            std::nullopt);
}

}  // namespace
}  // namespace tavrin::app
