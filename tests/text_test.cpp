/*
 * Pins down the text rules that reading relations rests on: cutting lists, splitting column
 * declarations, trimming, number conversion, the fatal error's output and the end of input. Most
 * tests walk a table of inputs and results and print the input in brackets, so that blanks show in
 * a failure. The exhaustive test instead builds every short line and sends it through the
 * splitter, the header reader and the batch reader, which must all agree with the functions in
 * `reference`.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "datatable.h"
#include "fatal.h"
#include "items.h"
#include "number.h"
#include "reader.h"
#include "reference.h"
#include "text_mode.h"

namespace reljoin {
namespace {

using Items = std::vector<std::string>;

TEST(ParamlistfelbontasTest, SplitsAsTheTableSays) {
  struct Case {
    std::string text;
    Items items;
  };
  // The list runs from after the first "(" to the last ")"; with no "(" it starts at the line's
  // beginning, and with no ")" after that it runs to the end. So "f(x),g(y)" leaves "x),g(y" to
  // cut. An item of no bytes ends the list, but that is judged before trimming: "a,,b" gives one
  // item, while "a, ,b" gives three, the middle one empty.
  const Case cases[] = {
      {"R(a int, b text)", {"a int", "b text"}},
      {"R( a int ,b text )", {"a int", "b text"}},
      {"R(a int, b text) tail", {"a int", "b text"}},
      {"R1, R2,R3", {"R1", "R2", "R3"}},
      {"1,2,3", {"1", "2", "3"}},
      {"a", {"a"}},
      {"", {}},
      {"()", {}},
      {"R()", {}},
      {",", {}},
      {",a,b", {}},
      {"a,,b", {"a"}},
      {"a,b,", {"a", "b"}},
      {"a,b,,", {"a", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {" ,a", {"", "a"}},
      {"   ", {""}},
      {"R(a int, b text", {"a int", "b text"}},
      {"R a int, b text)", {"R a int", "b text"}},
      {")x(y", {"y"}},
      {"R(a(1), b)", {"a(1)", "b"}},
      {"((a))", {"(a)"}},
      {"f(x),g(y)", {"x)", "g(y"}},
      {"(a,b) (c,d)", {"a", "b) (c", "d"}},
      {"a\t,b", {"a\t", "b"}},
      {"join(R, S)", {"R", "S"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paramlistfelbontas(c.text, ','), c.items) << "[" << c.text << "]";
  }
}

// Every line of up to eight bytes over the bytes that matter to splitting,
// through every path that cuts a list, against the literal rule.
TEST(SplittingTest, EveryShortLineOnEveryPathAgreesWithTheLiteralRule) {
  const std::string alphabet = "a ,()";
  std::vector<std::string> lines = {""};
  // Each pass extends only the lines of the previous length, [begin, end). `end` is fixed before
  // the pass appends, and indexes are used because push_back may move the strings.
  for (size_t begin = 0, length = 0; length < 8; ++length) {
    const size_t end = lines.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) lines.push_back(lines[i] + c);
    }
    begin = end;
  }
  ASSERT_EQ(lines.size(), 488281u);  // 5^0 + ... + 5^8

  // Counted by hand because EXPECT does not stop the test; the loop ends after about twenty
  // mismatches instead of flooding the output.
  size_t failures = 0;
  for (const std::string& line : lines) {
    if (failures > 20) break;
    const Items expected = reference::paramlistfelbontas(line, ',');

    // The splitter.
    const Items items = paramlistfelbontas(line, ',');
    failures += items != expected;
    EXPECT_EQ(items, expected) << "split [" << line << "]";

    // The header reader: one column per item, the later declaration of a
    // name winning.
    DataTable header("R");
    header.sema_feltoltes(line);
    DataTable::ColumnMap sema;
    for (const std::string& item : expected) {
      sema[reference::oszlopnev(item)] = reference::oszloptipus(item);
    }
    failures += header.get_sema() != sema;
    EXPECT_EQ(header.get_sema(), sema) << "header [" << line << "]";
    // Counts declarations, not distinct names: "a,a" leaves one entry in the map but must count as
    // two.
    EXPECT_EQ(header.declared_count(), expected.size())
        << "header [" << line << "]";

    // The relation list line.
    Batch names;
    const auto names_failure = read_relations(line, "in", names);
    // Both conditions are needed: "   " splits into one empty item, so `expected` is not empty,
    // yet the line is blank and must be refused.
    if (expected.empty() || reference::trim(line).empty()) {
      EXPECT_TRUE(names_failure.has_value()) << "list [" << line << "]";
    } else {
      failures += names_failure.has_value() || names.names != expected;
      EXPECT_FALSE(names_failure.has_value()) << "list [" << line << "]";
      EXPECT_EQ(names.names, expected) << "list [" << line << "]";
    }

    // A data line, as the only line of a block whose header declares one
    // column per expected item (names in declared order). A blank line is
    // no data line.
    if (reference::trim(line).empty()) continue;
    std::string input = "R\nR(";
    // Eight bytes hold at most four items, so the names stop at c3 and their byte order is the
    // declared order. For "," the header is "R()" and the row has no values.
    for (size_t k = 0; k < expected.size(); ++k) {
      input += (k > 0 ? ",c" : "c") + std::to_string(k) + " t";
    }
    input += ")\n" + line;
    Batch block;
    const auto block_failure = read_relations(input, "in", block);
    failures += block_failure.has_value();
    // ASSERT rather than EXPECT, as relations[0] is read next and needs a successful read.
    ASSERT_FALSE(block_failure.has_value())
        << "data [" << line << "]: " << block_failure->message << " "
        << block_failure->detail;
    const std::vector<DataTable::Row> rows = block.relations[0].get_table();
    const std::vector<DataTable::Row> one_row = {expected};
    failures += rows != one_row;
    EXPECT_EQ(rows, one_row) << "data [" << line << "]";
  }
}

TEST(ColumnDeclarationTest, NameBeforeFirstSpaceTypeAfterLast) {
  struct Case {
    std::string declaration, name, type;
  };
  // Only a space separates: with none, the whole text is both name and type. In " x" the first
  // space is at the start, so the name is empty.
  const Case cases[] = {
      {"x int", "x", "int"},
      {"x  int", "x", "int"},
      {"x big int", "x", "int"},
      {"x", "x", "x"},
      {"", "", ""},
      {"x\tint", "x\tint", "x\tint"},
      {" x", "", "x"},
      {"x ", "x", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oszlopnev(c.declaration), c.name) << "[" << c.declaration << "]";
    EXPECT_EQ(oszloptipus(c.declaration), c.type)
        << "[" << c.declaration << "]";
  }
}

TEST(TrimTest, StripsSpacesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"   ", ""},     {"  a b  ", "a b"},
      {"\ta ", "\ta"}, {" a\r", "a\r"}, {"x", "x"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim(text), trimmed) << "[" << text << "]";
  }
}

TEST(ErrorDeathTest, WritesMessageSpaceDetailAndExitsWithOne) {
  // The separating space is written even when the detail is empty, and the byte E1 must come out
  // unchanged.
  EXPECT_EXIT(error("Hib\xE1s", ""), ::testing::ExitedWithCode(1),
              "^Hib\xE1s \n$");
  EXPECT_EXIT(error("A bemeneti fajl nem nyithato meg", "in.txt"),
              ::testing::ExitedWithCode(1),
              "^A bemeneti fajl nem nyithato meg in\\.txt\n$");
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(Atoi32Test, ConvertsLikeTheHomePlatform) {
  // Values out of range stop at the nearest limit instead of wrapping, so 2147483648 gives kMax.
  // Leading zeros do not count towards overflow, and only one sign is accepted.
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

TEST(TextModeTest, ControlZEndsTheInput) {
  EXPECT_EQ(text_mode_length("abc"), 3u);
  // The first control-Z decides and is not counted itself, hence 2. The literal is split because
  // "c" and "d" would otherwise be read as more hex digits.
  EXPECT_EQ(text_mode_length("ab\x1a"
                             "cd\x1a"),
            2u);
  EXPECT_EQ(text_mode_length("\x1a"), 0u);
}

}  // namespace
}  // namespace reljoin
