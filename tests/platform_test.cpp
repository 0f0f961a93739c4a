#include "platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "number.h"
#include "pieces.h"
#include "text_mode.h"
#include "text_out.h"
#include "tuning.h"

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
  InputWindow reader(text);
  std::vector<std::string> lines;
  for (std::string_view line; reader.next_line(line);) lines.emplace_back(line);
  return lines;
}

TEST(TextLinesTest, ReadsLinesAsTextMode) {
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

TEST(TextLinesTest, CountsLines) {
  InputWindow reader("x\ny\n");
  std::string_view line;
  EXPECT_EQ(reader.line_number(), 0u);
  ASSERT_TRUE(reader.next_line(line));
  ASSERT_TRUE(reader.next_line(line));
  EXPECT_EQ(reader.line_number(), 2u);
  EXPECT_FALSE(reader.next_line(line));
}

TEST(TextModeTest, ControlZEndsTheInput) {
  EXPECT_EQ(text_mode_length("abc"), 3u);
  EXPECT_EQ(text_mode_length("ab\x1a"
                             "cd\x1a"),
            2u);
  EXPECT_EQ(text_mode_length("\x1a"), 0u);
}

#ifndef _WIN32
// Freed large blocks are handed out again, whole or in part, and the parts
// of one block join up again when they are freed.
TEST(LargeBlockTest, FreedBlocksAreReusedWholeOrInPart) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t whole = 14 * kMiB;
  char* const first = static_cast<char*>(allocate_large(whole));
  std::memset(first, 1, whole);
  free_large(first, whole);

  char* const front = static_cast<char*>(allocate_large(4 * kMiB));
  char* const back = static_cast<char*>(allocate_large(10 * kMiB));
  EXPECT_EQ(front, first);
  EXPECT_EQ(back, first + 4 * kMiB);
  std::memset(front, 2, 4 * kMiB);
  std::memset(back, 3, 10 * kMiB);
  EXPECT_EQ(front[4 * kMiB - 1], 2);
  EXPECT_EQ(back[0], 3);
  free_large(back, 10 * kMiB);
  free_large(front, 4 * kMiB);

  // A size that is not a multiple of 2 MiB takes whole huge pages.
  char* const again = static_cast<char*>(allocate_large(whole - 100));
  EXPECT_EQ(again, first);
  std::memset(again, 4, whole - 100);
  free_large(again, whole - 100);
}
#endif

TEST(TextOutTest, KeepsTextWithoutFile) {
  TextOut out;
  out.put("a");
  out.put(',');
  out.line_end();
  EXPECT_EQ(out.text(), std::string("a,") + std::string(kLineEnd));
}

#if !defined(_WIN32)
TEST(TextOutTest, StopsAtTheFirstWriteThatFails) {
  // Every write to /dev/full fails: the first chunk handed to the file ends
  // the report, and nothing after it is taken or written.
  OutputFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  TextOut out(&file);
  const std::string line(1000, 'x');
  size_t taken = 0;
  try {
    for (int i = 0; i < 10'000; ++i) {
      out.put(line);
      taken += line.size();
    }
    out.drain();
    ADD_FAILURE() << "10 MB written to a full device";
  } catch (const ReportNotWritten&) {
  }
  EXPECT_TRUE(file.failed());
  EXPECT_LE(taken, tuning::kReportChunk);
  // Formatted text handed on directly fails the same way.
  TextOut direct(&file);
  EXPECT_THROW(direct.put_formatted(line), ReportNotWritten);
  EXPECT_FALSE(file.close());
}
#endif

}  // namespace
}  // namespace reljoin
