// The state file on disk: where it lives, loading, and the atomic replace
// that never leaves a half-written or missing file.
#include "windowstate/state_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tavrin::windowstate {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory under the system temporary path, made in SetUp and removed with
// everything in it in TearDown, so nothing one test leaves behind can reach another.
class StateFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the pattern lives in a
    // mutable string passed through data(); root_ takes the name only once the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "window-state-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Only direct children are listed, and they are sorted so that comparing against an expected
  // vector does not depend on the order the directory returns them in.
  std::vector<std::string> entries(const fs::path& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
};

// An absolute XDG value gets the application name appended. A relative, empty or unset one falls
// back to home plus .config. With home unset or empty there is no directory at all.
TEST(ConfigDirectory, XdgWhenAbsoluteElseHome) {
  struct {
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  } cases[] = {
      {"/x/config", "/home/t", "/x/config/com.app"},
      {"relative/config", "/home/t", "/home/t/.config/com.app"},
      {"", "/home/t", "/home/t/.config/com.app"},
      {nullptr, "/home/t", "/home/t/.config/com.app"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The message prints "(unset)" for a null pointer, since streaming a null const char* is not
    // allowed.
    EXPECT_EQ(config_directory(c.xdg, c.home, "com.app"), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(StateFile, LoadsARecordAndRefusesWhatIsNotAStateFile) {
  write(root_ / "good.json", R"({"main": {"width": 1000, "height": 700, "x": 1, "y": 2,
      "prev_x": 0, "prev_y": 0, "maximized": true, "visible": true, "decorated": true,
      "fullscreen": false}})");
  auto table = load_state_file((root_ / "good.json").string());
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_TRUE(table->at("main").maximized);

  // Truncated JSON, a path that does not exist, and a directory standing in the file's place each
  // make the load report failure.
  write(root_ / "bad.json", "{\"main\": {\"width\": 10");
  EXPECT_FALSE(load_state_file((root_ / "bad.json").string()));
  EXPECT_FALSE(load_state_file((root_ / "missing.json").string()));
  fs::create_directory(root_ / "dir.json");
  EXPECT_FALSE(load_state_file((root_ / "dir.json").string()));
}

TEST_F(StateFile, ReplacesTheFileAndCreatesMissingDirectories) {
  fs::path directory = root_ / "a" / "b" / "com.app";
  // Neither a nor b exists yet, so both are created. The second call replaces the first file, and
  // the entry check shows that no temporary file stays behind.
  ASSERT_TRUE(replace_file_atomically(directory.string(), ".window-state.json", "first"));
  ASSERT_TRUE(replace_file_atomically(directory.string(), ".window-state.json", "second"));
  EXPECT_EQ(read(directory / ".window-state.json"), "second");
  EXPECT_EQ(entries(directory), std::vector<std::string>{".window-state.json"});
}

TEST_F(StateFile, AFailedSaveLeavesTheOldFileAndNoLeftovers) {
  fs::path directory = root_ / "com.app";
  ASSERT_TRUE(replace_file_atomically(directory.string(), ".window-state.json", "old contents"));

  // A full disk, as the file-size limit shows it: the write fails part way.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead, so the save sees an ordinary error.
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  // Four bytes is far below the 4096-byte payload, so the write stops part way through.
  tiny.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  Status full = replace_file_atomically(directory.string(), ".window-state.json",
                                        std::string(4096, 'x'));
  // The limit and the handler are put back right after the call, so later writes in this test and
  // in other tests are not capped.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_FALSE(full);
  EXPECT_EQ(read(directory / ".window-state.json"), "old contents");
  EXPECT_EQ(entries(directory), std::vector<std::string>{".window-state.json"});

  // The target is a directory: the rename fails, the temporary file goes.
  fs::path blocked = root_ / "blocked";
  // The child directory makes the target a non-empty directory, and a file cannot be renamed over
  // one.
  fs::create_directories(blocked / ".window-state.json" / "inside");
  EXPECT_FALSE(replace_file_atomically(blocked.string(), ".window-state.json", "text"));
  EXPECT_EQ(entries(blocked), std::vector<std::string>{".window-state.json"});

  // The configuration directory cannot be made: a file is in its way.
  write(root_ / "file", "");
  EXPECT_FALSE(replace_file_atomically((root_ / "file" / "com.app").string(),
                                       ".window-state.json", "text"));
}

}  // namespace
}  // namespace tavrin::windowstate
