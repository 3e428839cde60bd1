// The state file's text: exact layout on writing, type and range checks on
// reading.
#include "windowstate/window_record.h"

#include <gtest/gtest.h>

namespace tavrin::windowstate {
namespace {

// The positional fields run width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
// fullscreen, the same order the text must show. The final closing brace has no newline after it.
TEST(WindowRecordText, WritesTenMembersInOrderWithTwoSpaceIndent) {
  StateTable table{{"main", {1440, 900, -20, 35, 7, -8, true, false, true, false}}};
  EXPECT_EQ(serialize_state_table(table),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1440,\n"
            "    \"height\": 900,\n"
            "    \"x\": -20,\n"
            "    \"y\": 35,\n"
            "    \"prev_x\": 7,\n"
            "    \"prev_y\": -8,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST(WindowRecordText, ExtremeValuesSurviveARoundTrip) {
  // The width sits at the unsigned 32-bit maximum and the coordinates at both signed 32-bit ends,
  // to test the number limits. The second label needs its quotes escaped, and {} gives it a
  // default record.
  StateTable table{
      {"main", {4294967295u, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, false, true, false, true}},
      {"other \"quoted\" label", {}},
  };
  auto parsed = parse_state_table(serialize_state_table(table));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, table);
}

TEST(WindowRecordText, EmptyRecordIsTheDefault) {
  WindowRecord empty;
  // A default record counts as empty even though visible and decorated start true. Setting only
  // prev_x makes it non-empty, so the previous position is part of the check.
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(empty.visible);
  EXPECT_TRUE(empty.decorated);
  WindowRecord moved;
  moved.prev_x = 1;
  EXPECT_FALSE(moved.is_empty());
}

TEST(WindowRecordText, RejectsTextThatIsNoObject) {
  // Each text fails as a whole: empty text, an unterminated object, a member with no value, an
  // array, null, a string, and an object followed by more text.
  for (const char* text : {"", "{", "{\"main\": }", "[]", "null", "\"main\"", "{} trailing"}) {
    EXPECT_FALSE(parse_state_table(text)) << text;
  }
}

// Each case changes one member of an otherwise valid record.
struct MemberCase {
  const char* name;
  const char* member;
  // The JSON text put in for the member, or nullptr to leave the member out.
  const char* value;
  // Whether the broken record should still be in the parsed table.
  bool kept;
};

class RecordMembers : public testing::TestWithParam<MemberCase> {};

TEST_P(RecordMembers, OutOfRangeOrMistypedRecordsAreLeftOut) {
  const MemberCase& c = GetParam();
  std::string members;
  // The broken record starts from these valid members and swaps in the case's value for the one
  // named member.
  for (auto [name, value] : {std::pair{"width", "1000"}, {"height", "700"}, {"x", "10"},
                             {"y", "20"}, {"prev_x", "1"}, {"prev_y", "2"}, {"maximized", "false"},
                             {"visible", "true"}, {"decorated", "true"}, {"fullscreen", "false"}}) {
    if (std::string_view(name) == c.member) {
      if (c.value == nullptr) continue;
      value = c.value;
    }
    // A comma goes only between members, never before the first one.
    if (!members.empty()) members += ",";
    members += "\"" + std::string(name) + "\":" + value;
  }
  // A neighbour that is fine must survive its broken sibling.
  std::string text = "{\"broken\":{" + members + "},\"good\":{\"width\":5,\"height\":6,\"x\":0,"
                     "\"y\":0,\"prev_x\":0,\"prev_y\":0,\"maximized\":true,\"visible\":true,"
                     "\"decorated\":true,\"fullscreen\":false}}";
  auto table = parse_state_table(text);
  // The parse as a whole must succeed: a bad record is dropped, not turned into an error for the
  // whole table.
  ASSERT_TRUE(table) << text;
  EXPECT_EQ(table->contains("broken"), c.kept) << text;
  ASSERT_TRUE(table->contains("good"));
  EXPECT_EQ(table->at("good").width, 5u);
}

// 4294967295 is the largest width kept, and one more is dropped. x keeps -2147483648 but not the
// value one below it. A fraction, 1e30, a quoted number, 1 given as a boolean, null, or a missing
// member each drop the record.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordMembers,
    testing::Values(MemberCase{"valid", "width", "1000", true},
                    MemberCase{"width_max", "width", "4294967295", true},
                    MemberCase{"width_over_u32", "width", "4294967296", false},
                    MemberCase{"width_negative", "width", "-1", false},
                    MemberCase{"height_fraction", "height", "700.5", false},
                    MemberCase{"height_huge", "height", "1e30", false},
                    MemberCase{"x_min", "x", "-2147483648", true},
                    MemberCase{"x_under_i32", "x", "-2147483649", false},
                    MemberCase{"y_over_i32", "y", "2147483648", false},
                    MemberCase{"prev_x_string", "prev_x", "\"1\"", false},
                    MemberCase{"prev_y_missing", "prev_y", nullptr, false},
                    MemberCase{"maximized_number", "maximized", "1", false},
                    MemberCase{"visible_null", "visible", "null", false},
                    MemberCase{"fullscreen_missing", "fullscreen", nullptr, false}),
    [](const testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

TEST(WindowRecordText, NonObjectRecordIsLeftOut) {
  // Neither an array nor a number is a record, so both are dropped and the table parses but is
  // empty.
  auto table = parse_state_table(R"({"main": [1440, 900], "other": 3})");
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->empty());
}

}  // namespace
}  // namespace tavrin::windowstate
