#include "cell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"

namespace reljoin {
namespace {

// A cell's number and order key stand in for its text in the sort: they
// must agree with atoi32 and with byte-wise order on every kind of text.
TEST(CellTest, NumberAndOrderKeyAgreeWithTheText) {
  // Numbers in every form, texts around the seven bytes a cell holds, and
  // bytes that sort high or low.
  std::vector<std::string> texts = {
      "1",          "12",       "123",        "1234",        "12345",
      "123456",     "0000000",  "-000007",    "9/",          ":1",
      "-",          "+",        "-0",         "+007",        "-1234567",
      "-123456",    "+-7",      "--7",        "- 7",         "-7x",
      "",           "0",        "7",          "007",         "1234567",
      "9999999",    "12345678", "+7",         "-7",          " 7",
      "7x",         "x7",       "2147483648", "-2147483649", "\x80",
      "ab",         "abcdefg",  "abcdefgh",   "abcdefgz",    "abcdefghij",
      "abcdefg\xff"};
  texts.push_back(std::string("7\0", 2));
  texts.push_back(std::string("ab\0", 3));
  TextArena arena;
  std::vector<Cell> cells;
  for (const std::string& text : texts) cells.emplace_back(text, &arena);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("[" + texts[i] + "]");
    EXPECT_EQ(cells[i].number(), atoi32(texts[i]));
    for (size_t j = 0; j < texts.size(); ++j) {
      const uint64_t a = cells[i].order_key(), b = cells[j].order_key();
      // Keys never contradict the texts' order, and two short texts have
      // equal keys only when they are equal.
      if (texts[i] < texts[j]) {
        EXPECT_LE(a, b) << "[" << texts[j] << "]";
      }
      if (texts[i] == texts[j]) {
        EXPECT_EQ(a, b);
      }
      if (cells[i].is_short() && cells[j].is_short() && texts[i] != texts[j]) {
        EXPECT_NE(a, b) << "[" << texts[j] << "]";
      }
    }
  }
}

// Repeated texts share a record as long as their column repeats often
// enough; a column of distinct texts stops looking its texts up without
// stopping the others.
// Whether an "int" value is written as its number is decides whether rows
// can tie: every text of up to four bytes over the bytes that matter, and
// long ones, against the rule (the number printed again gives the text).
TEST(CellTest, WrittenAsItsNumberAsThePrintedNumber) {
  std::vector<std::string> texts = {"",           "1234567",     "-123456",
                                    "9999999",    "12345678",    "-1234567",
                                    "2147483647", "-2147483648", "2147483648",
                                    "00000007",   "-0000007",    "+1234567"};
  const std::string bytes = "019-+ a";
  std::vector<std::string> shorter = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : shorter) {
      for (const char c : bytes) longer.push_back(text + c);
    }
    texts.insert(texts.end(), longer.begin(), longer.end());
    shorter.swap(longer);
  }
  TextArena arena;
  for (const std::string& text : texts) {
    const bool expected = std::to_string(reference::atoi(text)) == text;
    EXPECT_EQ(written_as_its_number(Cell(text, &arena)), expected)
        << '"' << text << '"';
  }
}

TEST(TextArenaTest, ColumnsDecideOnSharingOnTheirOwn) {
  TextArena arena;
  const std::string word = "repeated word";
  const char* first = arena.add(word, 1);
  std::vector<const char*> unique_records;
  for (int i = 0; i < 40000; ++i) {
    const std::string id = "id-" + std::to_string(1000000 + i);
    unique_records.push_back(arena.add(id, 0));
    EXPECT_EQ(arena.add(word, 1), first) << i;
  }
  // Column 0 gave up: its texts get records of their own from then on...
  const std::string early = "id-1000000";
  EXPECT_NE(arena.add(early, 0), unique_records.front());
  EXPECT_EQ(std::string_view(arena.add(early, 0) + 4, early.size()), early);
  // ...while column 1 still shares, and finds texts of column 0 that were
  // added while that column shared.
  EXPECT_EQ(arena.add(word, 1), first);
  EXPECT_EQ(arena.add(early, 1), unique_records.front());
}

}  // namespace
}  // namespace reljoin
