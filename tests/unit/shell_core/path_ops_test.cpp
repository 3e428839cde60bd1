#include "shell/path_ops.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::shell::path {
namespace {

TEST(PathOpsTest, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "./"},
      {"/", "/"},
      {"//", "/"},
      {"/a/b/../c", "/a/c"},
      {"a/./b//c/", "a/b/c/"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../../b", "../../b"},
      {"/../../a", "/a"},
      {"/a/b/..", "/a"},
      {"a/b/../../..", ".."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

TEST(PathOpsTest, JoinAndResolve) {
  EXPECT_EQ(join(std::vector<std::string>{}), ".");
  EXPECT_EQ(join(std::vector<std::string>{"", ""}), ".");
  EXPECT_EQ(join(std::vector<std::string>{"a", "b/../c", "d/"}), "a/c/d/");
  EXPECT_EQ(join(std::vector<std::string>{"/a", "/b"}), "/a/b");
  EXPECT_EQ(join(std::vector<std::string>{"a", "../.."}), "..");

  EXPECT_EQ(resolve(std::vector<std::string>{}, "/home/u"), "/home/u");
  EXPECT_EQ(resolve(std::vector<std::string>{"a", "b/"}, "/home/u"), "/home/u/a/b");
  EXPECT_EQ(resolve(std::vector<std::string>{"/x", "y", "/z", "w"}, "/home/u"), "/z/w");
  EXPECT_EQ(resolve(std::vector<std::string>{"../../../.."}, "/home/u"), "/");
  EXPECT_EQ(resolve(std::vector<std::string>{"", "a"}, "/"), "/a");
}

TEST(PathOpsTest, DirnameBasenameExtname) {
  const std::pair<const char*, const char*> dirnames[] = {
      {"", "."},       {"a", "."},   {"/", "/"},    {"/a", "/"},      {"/a/b", "/a"},
      {"/a/b/", "/a"}, {"a/b", "a"}, {"//a", "//"}, {"/a//b", "/a/"},
  };
  for (auto [in, out] : dirnames) EXPECT_EQ(dirname(in), out) << in;

  EXPECT_EQ(basename("/a/b.txt"), "b.txt");
  EXPECT_EQ(basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(basename("/a/b.txt", "b.txt"), "b.txt");  // never cut to nothing
  EXPECT_EQ(basename("/a/b/"), "b");
  EXPECT_EQ(basename("/"), "");
  EXPECT_EQ(basename(""), "");

  const std::pair<const char*, const char*> extnames[] = {
      {"a.txt", ".txt"}, {"a.b.c", ".c"}, {".bashrc", ""},      {"a.", "."}, {"a", ""},
      {"/x.y/z", ""},    {"..", ""},      {"a.tar.gz/", ".gz"}, {"", ""},
  };
  for (auto [in, out] : extnames) EXPECT_EQ(extname(in), out) << in;

  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(PathOpsTest, BaseDirectories) {
  BaseDirectories dirs;
  dirs.home = "/home/u";
  dirs.config = "/home/u/.config";
  dirs.data = "/home/u/.local/share";
  dirs.cache = "/home/u/.cache";
  dirs.temp = "/tmp";
  dirs.executable = "/home/u/.local/bin";
  dirs.user_dirs = {{"download", "/home/u/Downloads"}, {"music", "/home/u/Music"}};
  dirs.identifier = "com.example.app";

  const std::pair<const char*, const char*> cases[] = {
      {"home", "/home/u"},
      {"appData", "/home/u/.local/share/com.example.app"},
      {"appLocalData", "/home/u/.local/share/com.example.app"},
      {"appConfig", "/home/u/.config/com.example.app"},
      {"appCache", "/home/u/.cache/com.example.app"},
      {"appLog", "/home/u/.local/share/com.example.app/logs"},
      {"font", "/home/u/.local/share/fonts"},
      {"download", "/home/u/Downloads"},
      {"audio", "/home/u/Music"},
      {"temp", "/tmp"},
      {"executable", "/home/u/.local/bin"},
  };
  for (auto [name, expected] : cases) {
    auto resolved = resolve_directory(name, dirs);
    ASSERT_TRUE(resolved.has_value()) << name << ": " << resolved.error().message;
    EXPECT_EQ(*resolved, expected) << name;
  }
  EXPECT_EQ(resolve_directory("appData", dirs, "db/../state.json").value(),
            "/home/u/.local/share/com.example.app/state.json");

  EXPECT_EQ(resolve_directory("runtime", dirs).error().message,
            "the runtime directory is not set on this system");
  EXPECT_EQ(resolve_directory("video", dirs).error().message,
            "the video directory is not set on this system");
  EXPECT_EQ(resolve_directory("resource", dirs).error().message,
            "this program has no resource directory");
  EXPECT_EQ(resolve_directory("Home", dirs).error().message, "unknown base directory `Home`");
}

}  // namespace
}  // namespace tavrin::shell::path
