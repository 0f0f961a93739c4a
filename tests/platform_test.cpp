#include "platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace reljoin {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Atoi32Test, ConvertsLikeTheHomePlatform) {
  const std::pair<std::string, int32_t> cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-3", 0},
      {" \t\n\v\f\r9", 9},
      {"\x1c"
       "9",
       0},  // not white space
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", kMax},
      {"-2147483649", kMin},
      {"99999999999999999999999999999", kMax},
      {"-99999999999999999999999999999", kMin},
      {"0000000000000000000000000000012", 12},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(atoi32(text), value) << "[" << text << "]";
  }
}

std::vector<std::string> lines_of(std::string_view text) {
  LineReader reader(text);
  std::vector<std::string> lines;
  for (std::string_view line; reader.next(line);) lines.emplace_back(line);
  return lines;
}

TEST(LineReaderTest, ReadsLinesAsTextMode) {
  using Lines = std::vector<std::string>;
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is kept
      {"a\r", {"a\r"}},      // so is a CR without LF at the end
      {"a\r\r\n", {"a\r"}},  // only the CR directly before LF goes
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& [text, lines] : cases) {
    EXPECT_EQ(lines_of(text), lines);
  }
}

TEST(LineReaderTest, CountsLines) {
  LineReader reader("x\ny\n");
  std::string_view line;
  EXPECT_EQ(reader.line_number(), 0u);
  ASSERT_TRUE(reader.next(line));
  ASSERT_TRUE(reader.next(line));
  EXPECT_EQ(reader.line_number(), 2u);
  EXPECT_FALSE(reader.next(line));
}

TEST(TextModeTest, ControlZEndsTheInput) {
  EXPECT_EQ(text_mode_length("abc"), 3u);
  EXPECT_EQ(text_mode_length("ab\x1a"
                             "cd\x1a"),
            2u);
  EXPECT_EQ(text_mode_length("\x1a"), 0u);
}

TEST(TextOutTest, KeepsTextWithoutFile) {
  TextOut out;
  out.put("a");
  out.put(',');
  out.line_end();
  EXPECT_EQ(out.text(), std::string("a,") + std::string(kLineEnd));
}

}  // namespace
}  // namespace reljoin
