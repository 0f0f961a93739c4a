#include "datatable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <list>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bucket_moves.h"
#include "items.h"
#include "make_table.h"
#include "pieces.h"
#include "process.h"
#include "radix.h"
#include "reader.h"
#include "reference.h"
#include "row_sorter.h"
#include "text_out.h"
#include "workers.h"

namespace reljoin {
namespace {

// The table text, with "|" for line ends: compact expected values.
std::string text_of(const DataTable& table) {
  TextOut out;
  table.print(out);
  const std::string text(out.text());
  std::string compact;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, kLineEnd.size(), kLineEnd) == 0) {
      compact += '|';
      i += kLineEnd.size() - 1;
    } else {
      compact += text[i];
    }
  }
  return compact;
}

TEST(SchemaTest, DeclaresColumnsInNameOrder) {
  DataTable emp("Emp");
  emp.sema_feltoltes("Emp(name string, id int, dept string)");
  EXPECT_EQ(
      emp.get_sema(),
      (DataTable::Sema{{"dept", "string"}, {"id", "int"}, {"name", "string"}}));
  EXPECT_EQ(emp.get_sema_str(), "dept string,id int,name string");
  ASSERT_TRUE(emp.insert("Smith, 12, sales"));
  EXPECT_EQ(text_of(emp),
            "Emp(dept string,id int,name string)|sales,12,Smith|");
}

TEST(SchemaTest, HeaderCases) {
  struct Case {
    std::string header, line, text;
  };
  const Case cases[] = {
      // No columns: the name and ")" alone.
      {"R()", "", "R)|"},
      // A declaration without a space is its own type.
      {"R(a, b int)", "x,1", "R(a a,b int)|x,1|"},
      {"R(b int, a string)", "5, x", "R(a string,b int)|x,5|"},
      // Values keep everything but the spaces around them.
      {"R(a x)", "\ta\r", "R(a x)|\ta\r|"},
      {"R(a x, b y)", " ,b", "R(a x,b y)|,b|"},
  };
  for (const Case& c : cases) {
    DataTable table("R");
    table.sema_feltoltes(c.header);
    if (!c.line.empty()) {
      EXPECT_TRUE(table.insert(c.line)) << c.header;
    }
    EXPECT_EQ(text_of(table), c.text) << c.header;
  }
}

TEST(SchemaTest, RepeatedNameTakesTheLaterDeclarationAndRefusesRows) {
  DataTable table("R");
  table.sema_feltoltes("R(a int, b int, a text)");
  EXPECT_EQ(table.get_sema_str(), "a text,b int");
  EXPECT_TRUE(table.header_repeats_name());
  EXPECT_FALSE(table.insert("1,2,3"));
  EXPECT_FALSE(table.insert("1,2"));
  EXPECT_EQ(table.row_count(), 0u);
}

TEST(InsertTest, RefusesLinesThatDoNotGiveOneValuePerColumn) {
  DataTable table = make_table("R", "R(a int, b text)", {"1,x"});
  for (const std::string line : {"1", "1,x,y", "1,,x", ",1,x", "", "()"}) {
    EXPECT_FALSE(table.insert(line)) << "[" << line << "]";
  }
  EXPECT_EQ(text_of(table), "R(a int,b text)|1,x|");
}

TEST(InsertTest, SecondHeaderWithSameColumnsInOtherOrder) {
  DataTable table = make_table("R", "R(a int, b text)", {"3,x", "1,y"});
  table.rendezes();
  ASSERT_TRUE(table.declares_same_columns("R(b text, a int)"));
  EXPECT_FALSE(table.declares_same_columns("R(a int, c text)"));
  EXPECT_FALSE(table.declares_same_columns("R(a int)"));
  EXPECT_TRUE(table.declares_same_columns("R(a x, b y, a z)"));
  table.sema_feltoltes("R(b text, a int)");
  ASSERT_TRUE(table.insert("z,2"));
  table.rendezes();
  EXPECT_EQ(text_of(table), "R(a int,b text)|1,y|2,z|3,x|");
}

TEST(InsertTest, NewColumnWidensExistingRows) {
  DataTable table = make_table("R", "R(b int)", {"1"});
  table.put_attrib("a", "text");
  EXPECT_EQ(text_of(table), "R(a text,b int)|,1|");
}

// The fast reader of plain data lines must take exactly the lines that it
// can read as insert() would, give the same rows, and stop at the first
// other line, which the general reader then handles.
TEST(InsertTest, PlainLinesReadAsInsertReadsThem) {
  struct Case {
    std::string header;
    std::string text;
    size_t plain_lines;
  };
  const std::vector<Case> cases = {
      {"R(a int, b text)", "1,x\n2,y\n", 2},
      {"R(a int, b text)", " 1 , x y \r\n2,y", 2},  // trimmed; CR; no LF
      {"R(b text, a int)", "x,1\nlongvalue,22\nabcdefg,3\n", 3},
      {"R(a text)", "x\r\r\nab\r\n", 2},  // only the CR before LF goes
      {"R(a text)", "+7\n-07\n\x80\xff\n", 3},
      {"R(a int, b text)", "1,x\n\n2,y\n", 1},     // blank line
      {"R(a int, b text)", "1,x\n   \n2,y\n", 1},  // blank line of spaces
      {"R(a int, b text)", "1,x\n \r\n", 1},       // blank line with CR
      {"R(a int, b text)", "1,x\n(1,y)\n", 1},     // parentheses
      {"R(a int, b text)", "1,x)\n", 0},
      {"R(a int, b text)", "1,,x\n", 0},   // an empty piece ends the list
      {"R(a int, b text)", "1,x,\n", 0},   // trailing comma
      {"R(a int, b text)", "1\n", 0},      // too few values
      {"R(a int, b text)", "1,x,y\n", 0},  // too many values
      {"R(a int, b text)", "1, \n", 1},    // an item of spaces is empty
      {"R(a text)", " \n", 0},
      {"R(a text, a int)", "1,2\n", 0},  // a repeated name fits no line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " [" + c.text + "]");
    DataTable fast("R");
    fast.sema_feltoltes(c.header);
    size_t lines = 0;
    const size_t bytes = read_plain_lines(fast, c.text, lines);
    EXPECT_EQ(lines, c.plain_lines);
    ASSERT_LE(bytes, c.text.size());
    EXPECT_TRUE(bytes == 0 || c.text[bytes - 1] == '\n' ||
                bytes == c.text.size());

    DataTable slow("R");
    slow.sema_feltoltes(c.header);
    InputWindow reader(std::string_view(c.text).substr(0, bytes));
    for (std::string_view line; reader.next_line(line);) {
      EXPECT_TRUE(slow.insert(std::string(line)));
    }
    EXPECT_EQ(reader.line_number(), lines);
    EXPECT_EQ(fast.get_table(), slow.get_table());
  }
}

// Random blocks read the way the input reader reads them (plain lines in
// bulk, any other line on its own) against every line through insert().
TEST(InsertTest, PlainLineReaderMatchesInsertOnRandomBlocks) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a",
                                           "7",
                                           "07",
                                           "longer value",
                                           " ",
                                           ",",
                                           ",",
                                           ",",
                                           "\r",
                                           "\n",
                                           "\n",
                                           "(",
                                           ")",
                                           "x y",
                                           "abcdefgh",
                                           "\xff",
                                           std::string(1, '\0')};
  const std::vector<std::string> headers = {"R(a int, b text)",
                                            "R(b text, a int)", "R(a text)",
                                            "R(c text, b int, a text)"};
  for (int round = 0; round < 3000; ++round) {
    const std::string& header = headers[rng() % headers.size()];
    std::string text;
    const size_t length = rng() % 40;
    for (size_t i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    SCOPED_TRACE(header + " [" + text + "]");

    DataTable fast("R"), slow("R");
    fast.sema_feltoltes(header);
    slow.sema_feltoltes(header);
    InputWindow reader(text);
    for (;;) {
      size_t lines = 0;
      const size_t bytes = read_plain_lines(fast, reader.lines(), lines);
      reader.skip(bytes, lines);
      std::string_view line;
      if (!reader.next_line(line) || trim_view(line).empty()) break;
      if (!fast.insert(std::string(line))) break;
    }
    InputWindow all(text);
    for (std::string_view line; all.next_line(line) &&
                                !trim_view(line).empty() &&
                                slow.insert(std::string(line));) {
    }
    EXPECT_EQ(fast.get_table(), slow.get_table());
    EXPECT_EQ(reader.line_number(), all.line_number());
  }
}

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

TEST(KisebbTest, IntByValueOtherwiseBytes) {
  struct Case {
    const char* a;
    const char* b;
    const char* type;
    bool less;
  };
  const Case cases[] = {
      {"9", "10", "int", true},    {"10", "9", "int", false},
      {"-5", "3", "int", true},    {"10", "9", "text", true},
      {"7", "007", "int", false},  {"007", "7", "int", false},
      {"abc", "0", "int", false},  {"B", "a", "text", true},
      {"ab", "abc", "text", true}, {"\x80", "z", "text", false},
      {"9", "10", "INT", false},   {"9", "10", "integer", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataTable::kisebb(c.a, c.b, c.type), c.less)
        << c.a << " < " << c.b << " as " << c.type;
  }
}

TEST(RendezesTest, WorkedExampleKeepsEquivalentRowsReversed) {
  DataTable emp = make_table("Emp", "Emp(name string, id int, dept string)",
                             {"Smith, 12, sales", "Jones, 7, sales",
                              "Brown, 30, admin", "Young, 007, sales"});
  emp.rendezes();
  EXPECT_EQ(text_of(emp),
            "Emp(dept string,id int,name string)|admin,30,Brown|"
            "sales,007,Young|sales,7,Jones|sales,12,Smith|");
}

TEST(RendezesTest, ColumnCases) {
  struct Case {
    std::string header;
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {"R(a int)", {"10", "9", "-5"}, "R(a int)|-5|9|10|"},
      {"R(a text)", {"10", "9", "-5"}, "R(a text)|-5|10|9|"},
      {"R(a text)",
       {"a", "B", "abc", "ab", "\xc3\xa1"},
       "R(a text)|B|a|ab|abc|\xc3\xa1|"},
      // Equal numbers with other texts: equivalent, so reversed, and the
      // next column is never looked at.
      {"R(a int, b text)", {"abc,1", "0,2"}, "R(a int,b text)|0,2|abc,1|"},
      {"R(a int, b text)", {"7,1", "007,2"}, "R(a int,b text)|007,2|7,1|"},
      {"R(a int, b text)", {"7,2", "7,1"}, "R(a int,b text)|7,1|7,2|"},
      {"R(a x)", {"1", "1"}, "R(a x)|1|1|"},
      {"R(a x)", {"1"}, "R(a x)|1|"},
      {"R(a x)", {}, "R(a x)|"},
      {"R()", {"()", ","}, "R)|||"},
  };
  for (const Case& c : cases) {
    DataTable table = make_table("R", c.header, c.lines);
    table.rendezes();
    EXPECT_EQ(text_of(table), c.text) << c.header;
  }
}

// Rows of short and long values, some longer than the room the report
// claims at a time, written in memory and through a file's buffer.
TEST(PrintTest, WritesEveryValueAcrossBufferBoundaries) {
  std::mt19937 rng(42);
  const size_t lengths[] = {0, 1, 7, 8, 9, 100, 5000, 70000};
  DataTable table = make_table("R", "R(a text, b text, c text)", {});
  std::string expected = "R(a text,b text,c text)" + std::string(kLineEnd);
  for (int r = 0; r < 1500; ++r) {
    std::string line, row;
    for (int k = 0; k < 3; ++k) {
      // Mostly short values; now and then a long one.
      const size_t length =
          rng() % 10 < 8 ? rng() % 9 : lengths[rng() % std::size(lengths)];
      std::string value(length, static_cast<char>('a' + (r + k) % 26));
      if (!value.empty()) value[0] = static_cast<char>('a' + k);
      if (k > 0) {
        line += ',';
        row += ',';
      }
      line += value.empty() ? std::string(" ") : value;
      row += value;
    }
    ASSERT_TRUE(table.insert(line));
    expected += row + std::string(kLineEnd);
  }
  TextOut in_memory;
  table.print(in_memory);
  EXPECT_TRUE(in_memory.text() == expected);

  const std::filesystem::path dir = testing::make_temp_dir();
  const std::filesystem::path path = dir / "report.txt";
  {
    OutputFile file;
    ASSERT_TRUE(file.open(path.string()));
    TextOut out(&file);
    table.print(out);
    out.drain();
    ASSERT_TRUE(file.close());
  }
  const std::string text = testing::read_file(path);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);
}

TEST(CopyTest, CopiesAreIndependent) {
  DataTable original = make_table("R", "R(a int)", {"1"});
  DataTable copy = original;
  copy.set_nev("S");
  ASSERT_TRUE(copy.insert("2"));
  EXPECT_EQ(text_of(original), "R(a int)|1|");
  EXPECT_EQ(text_of(copy), "S(a int)|1|2|");
  DataTable& same = copy;
  copy = same;
  EXPECT_EQ(text_of(copy), "S(a int)|1|2|");
}

// Random relations full of values that collide as numbers but not as
// texts, so that the order of equivalent rows is exercised.
struct RandomRelation {
  std::string header;
  std::vector<std::string> lines;
  reference::Relation relation;  // the same rows for the reference
};

const std::vector<std::string> kCollidingValues = {
    "7", "07", "007", "+7", "8", "-1", "abc", "0", "x", "", "10", "9"};

RandomRelation random_relation(
    std::mt19937& rng, const std::vector<std::string>& names, size_t max_rows,
    const std::vector<std::string>& kValues = kCollidingValues,
    size_t min_rows = 0) {
  static const std::vector<std::string> kTypes = {"int", "text", "int"};
  RandomRelation out;
  std::vector<std::string> declared = names;
  std::shuffle(declared.begin(), declared.end(), rng);
  out.header = "R(";
  for (size_t i = 0; i < declared.size(); ++i) {
    const std::string& type = kTypes[rng() % kTypes.size()];
    out.header += (i ? ", " : "") + declared[i] + " " + type;
    out.relation.sema[declared[i]] = type;
  }
  out.header += ")";
  const size_t rows = min_rows + rng() % (max_rows - min_rows + 1);
  // Fewer distinct values give more ties.
  const size_t spread = 2 + rng() % (kValues.size() - 1);
  for (size_t r = 0; r < rows; ++r) {
    std::map<std::string, std::string> values;
    std::string line;
    for (size_t i = 0; i < declared.size(); ++i) {
      const std::string& value = kValues[rng() % spread];
      values[declared[i]] = value;
      line += (i ? "," : "") + (value.empty() ? std::string(" ") : value);
    }
    out.lines.push_back(line);
    reference::Row row;
    for (const auto& column : out.relation.sema)
      row.push_back(values[column.first]);
    out.relation.rows.push_back(row);
  }
  return out;
}

std::vector<std::string> random_columns(std::mt19937& rng) {
  static const std::vector<std::string> kPool = {"a", "b", "c", "d"};
  std::vector<std::string> names;
  for (const std::string& name : kPool) {
    if (rng() % 2) names.push_back(name);
  }
  if (names.empty()) names.push_back(kPool[rng() % kPool.size()]);
  return names;
}

// A relation of `n` rows drawn by `values` under `header`, read from data
// lines (an empty value written as a space, which reads as empty), with its
// rows as drawn and as the literal selection sorts them.
struct DrawnRelation {
  DataTable table;
  reference::Relation relation;
  std::vector<reference::Row> expected;
};
template <class Values>
DrawnRelation draw_relation(const std::string& header, size_t n,
                            const Values& values, std::mt19937& rng) {
  reference::Relation relation;
  std::vector<std::string> lines;
  for (size_t r = 0; r < n; ++r) {
    const std::vector<std::string> row = values(rng);
    std::string line;
    for (size_t k = 0; k < row.size(); ++k) {
      line += (k ? "," : "") + (row[k].empty() ? std::string(" ") : row[k]);
    }
    lines.push_back(line);
    relation.rows.push_back(row);
  }
  DataTable table = make_table("R", header, lines);
  relation.sema = table.get_sema();
  std::vector<reference::Row> expected =
      reference::rendezes(relation.sema, relation.rows);
  return {std::move(table), std::move(relation), std::move(expected)};
}

// Pools of 1, 2 and 8 threads, made once. The sorts of the tests below run
// on each of them in ranges of a few rows, so that relations of a few dozen
// rows take the paths that large ones take on the workers.
const std::vector<Workers*>& pools() {
  static Workers one(1), two(2), eight(8);
  static const std::vector<Workers*> all = {&one, &two, &eight};
  return all;
}
constexpr size_t kFewRowsARange = 2;

// Sorts a copy of `table` on each pool and checks its rows against the
// literal repeated selection from the order they stood in.
::testing::AssertionResult sorts_as_selection(const DataTable& table) {
  const std::vector<reference::Row> expected =
      reference::rendezes(table.get_sema(), table.get_table());
  for (Workers* workers : pools()) {
    DataTable sorted = table;
    sorted.rendezes(workers, kFewRowsARange);
    if (sorted.get_table() != expected) {
      return ::testing::AssertionFailure()
             << "rows differ from the selection with " << workers->count()
             << " workers";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(RendezesTest, MatchesSelectionSortOnRandomRelations) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 4000; ++round) {
    RandomRelation input = random_relation(rng, random_columns(rng), 40);
    const std::vector<reference::Row> expected =
        reference::rendezes(input.relation.sema, input.relation.rows);
    // Sorting again starts from the sorted order, like a second block.
    const std::vector<reference::Row> again =
        reference::rendezes(input.relation.sema, expected);
    for (Workers* workers : pools()) {
      DataTable table = make_table("R", input.header, input.lines);
      table.rendezes(workers, kFewRowsARange);
      ASSERT_EQ(table.get_table(), expected)
          << "round " << round << ", " << input.header << ", "
          << workers->count() << " workers";
      table.rendezes(workers, kFewRowsARange);
      ASSERT_EQ(table.get_table(), again)
          << "again, round " << round << ", " << workers->count() << " workers";
    }
  }
}

TEST(MaxkivTest, IsTheRowThatTheSelectionTakesFirst) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 2000; ++round) {
    RandomRelation input = random_relation(rng, random_columns(rng), 20);
    const DataTable table = make_table("R", input.header, input.lines);
    std::list<reference::Row> rows(input.relation.rows.begin(),
                                   input.relation.rows.end());
    const auto greatest = reference::maxkiv(input.relation.sema, rows);
    ASSERT_EQ(table.maxkiv(),
              static_cast<size_t>(std::distance(rows.begin(), greatest)))
        << "round " << round << ", " << input.header;
  }
}

TEST(RendezesTest, MatchesSelectionSortOnRowsThatComeNearlySorted) {
  // Rows that arrive ordered by number and then text, or in the selection's
  // own order, with rows repeated: some are in order as they stand, others
  // hold rows with one number written two ways, which the selection
  // interleaves.
  std::mt19937 rng(1215);
  for (int round = 0; round < 3000; ++round) {
    RandomRelation input = random_relation(rng, random_columns(rng), 30);
    const reference::Sema& sema = input.relation.sema;
    std::vector<size_t> order(input.lines.size());
    std::iota(order.begin(), order.end(), size_t{0});
    const std::vector<reference::Row>& rows = input.relation.rows;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      auto column = sema.begin();
      for (size_t k = 0; k < rows[a].size(); ++k, ++column) {
        const std::string &x = rows[a][k], &y = rows[b][k];
        if (column->second == "int" && atoi32(x) != atoi32(y)) {
          return atoi32(x) < atoi32(y);
        }
        if (x != y) return x < y;
      }
      return false;
    });
    if (round % 3 == 0) {
      // Every row twice, next to itself.
      std::vector<size_t> doubled;
      for (const size_t i : order) doubled.insert(doubled.end(), {i, i});
      order.swap(doubled);
    }
    std::vector<std::string> lines;
    std::vector<reference::Row> before;
    for (const size_t i : order) {
      lines.push_back(input.lines[i]);
      before.push_back(rows[i]);
    }
    const DataTable table = make_table("R", input.header, lines);
    ASSERT_TRUE(sorts_as_selection(table))
        << "round " << round << ", " << input.header;
    const std::vector<reference::Row> expected =
        reference::rendezes(sema, before);
    // The selection's order, sorted once more, as a second block leaves it.
    // Declared in name order, so that a row's values go in as they stand.
    std::string header = "R(";
    for (const auto& [name, type] : sema) {
      header += (header.size() > 2 ? ", " : "") + name + " " + type;
    }
    DataTable again = make_table("R", header + ")", {});
    for (const reference::Row& row : expected) {
      std::string line;
      for (size_t k = 0; k < row.size(); ++k) {
        line += (k ? "," : "") + (row[k].empty() ? std::string(" ") : row[k]);
      }
      ASSERT_TRUE(again.insert(line)) << line;
    }
    ASSERT_TRUE(sorts_as_selection(again)) << "again, round " << round;
  }
}

TEST(RendezesTest, MatchesSelectionSortOnLargerRelations) {
  // Enough rows for the sort to key ranges part by part: numbers written
  // several ways, texts that share long starts and differ in length only.
  std::mt19937 rng(99);
  // The long forms of 7 share their first bytes, so that rows with one
  // number are keyed by their texts part by part too.
  const std::vector<std::string> kNumbers = {
      "7",         "07",       "+7",        "-3",         "-03",
      "12",        "012",      "x",         "",           {"7\0", 2},
      "0000007",   "00000007", "000000007", "0000000007", "+0000007",
      "00000007 ", "-0000003", "000000007x"};
  const std::vector<std::string> kTexts = {
      "a",         "ab",        "abcd",      "abcde",          "abcdefgh",
      "abcdefghi", "abcdefgh ", "abcdefgh0", "zzzzzzzzzz",     "",
      "abcd\x80",  "ABCD",      {"ab\0", 3}, {"abcdefgh\0", 9}};
  for (int round = 0; round < 12; ++round) {
    const size_t rows = 200 + rng() % 1500;
    const std::string header =
        round % 2 ? "R(k int, t text, m int)" : "R(t text, k int, m int)";
    std::vector<std::string> lines;
    for (size_t r = 0; r < rows; ++r) {
      const std::string& k = kNumbers[rng() % kNumbers.size()];
      const std::string& t = kTexts[rng() % kTexts.size()];
      const std::string& m = kNumbers[rng() % 4];
      auto item = [](const std::string& v) { return v.empty() ? " " : v; };
      lines.push_back(round % 2 ? item(k) + "," + item(t) + "," + item(m)
                                : item(t) + "," + item(k) + "," + item(m));
    }
    DataTable table = make_table("R", header, lines);
    ASSERT_TRUE(sorts_as_selection(table))
        << "round " << round << ", " << rows << " rows";
  }
}

TEST(RendezesTest, MatchesSelectionSortWhenLongFormsOfANumberAreFew) {
  // One number in a few dozen rows, most written plainly and a few in long
  // forms that share their first bytes: those few are sorted apart from the
  // rest, yet they interleave with all rows of the number.
  std::mt19937 rng(5);
  const std::vector<std::string> kForms = {
      "7", "7", "7", "7", "0000007", "00000007", "000000007", "+0000007"};
  const std::vector<std::string> kTexts = {"a", "b", "abcdefgh", "x"};
  for (int round = 0; round < 200; ++round) {
    const size_t rows = 33 + rng() % 60;
    std::vector<std::string> lines;
    for (size_t r = 0; r < rows; ++r) {
      lines.push_back(kForms[rng() % kForms.size()] + "," +
                      kTexts[rng() % kTexts.size()]);
    }
    DataTable table = make_table("R", "R(k int, t text)", lines);
    ASSERT_TRUE(sorts_as_selection(table))
        << "round " << round << ", " << rows << " rows";
  }
}

TEST(RendezesTest, BlockAfterBlockMatchesSelectionSort) {
  // Rows arrive in blocks, each block sorted with all rows before it; with
  // plainly written numbers only, the new rows are merged in.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    RandomRelation input = random_relation(rng, random_columns(rng), 30);
    const bool plain = round % 2 == 0;
    if (plain) {
      // Rewrite every value as a plain number.
      for (std::string& line : input.lines) {
        for (char& c : line) {
          if (!isdigit(static_cast<unsigned char>(c)) && c != ',') c = '5';
        }
        std::string cleaned;
        for (size_t i = 0; i < line.size(); ++i) {
          const bool lead = line[i] == '0' && (i == 0 || line[i - 1] == ',') &&
                            i + 1 < line.size() && line[i + 1] != ',';
          if (!lead) cleaned += line[i];
        }
        line = cleaned;
      }
    }
    DataTable table("R");
    table.sema_feltoltes(input.header);
    std::vector<reference::Row> expected;
    size_t next = 0;
    while (next < input.lines.size()) {
      const size_t block = 1 + rng() % 8;
      for (size_t i = 0; i < block && next < input.lines.size(); ++i, ++next) {
        ASSERT_TRUE(table.insert(input.lines[next])) << input.lines[next];
        const DataTable one =
            make_table("R", input.header, {input.lines[next]});
        expected.push_back(one.get_table().front());
      }
      table.rendezes();
      expected = reference::rendezes(input.relation.sema, expected);
      ASSERT_EQ(table.get_table(), expected)
          << "round " << round << ", " << input.header << ", after " << next
          << " rows";
    }
  }
}

TEST(RendezesTest, SortPutOffAtBlockEndsMatchesSelectionAfterEachBlock) {
  // Blocks as the reader ends them (end_block() before the next header),
  // mostly of plainly written numbers, some with "01" or "+2", some with
  // other types: the order must be the selection's after every block.
  struct Header {
    std::string text;
    bool a_first;
    const char *a_type, *b_type;
  };
  const Header headers[] = {{"R(a int, b int)", true, "int", "int"},
                            {"R(b int, a int)", false, "int", "int"},
                            {"R(a int, b text)", true, "int", "text"},
                            {"R(a text, b int)", true, "text", "int"}};
  const std::vector<std::string> plain = {"1", "2", "3", "-1", "0", "10"};
  const std::vector<std::string> odd = {"01", "+2", "03", "3x"};
  std::mt19937 rng(1216);
  for (int round = 0; round < 2000; ++round) {
    DataTable table("R");
    reference::Relation expected;
    const size_t kinds = 1 + rng() % std::size(headers);
    const int odd_percent = static_cast<int>(rng() % 3) * 10;
    const size_t blocks = 1 + rng() % 12;
    for (size_t block = 0; block < blocks; ++block) {
      const Header& header = headers[rng() % kinds];
      if (block > 0) {
        table.end_block();
        expected.rows = reference::rendezes(expected.sema, expected.rows);
      }
      table.sema_feltoltes(header.text);
      expected.sema["a"] = header.a_type;
      expected.sema["b"] = header.b_type;
      for (size_t row = rng() % 4; row-- > 0;) {
        auto value = [&] {
          return static_cast<int>(rng() % 100) < odd_percent
                     ? odd[rng() % odd.size()]
                     : plain[rng() % plain.size()];
        };
        const std::string a = value(), b = value();
        ASSERT_TRUE(table.insert(header.a_first ? a + "," + b : b + "," + a));
        expected.rows.push_back({a, b});
      }
    }
    table.rendezes();
    expected.rows = reference::rendezes(expected.sema, expected.rows);
    ASSERT_EQ(table.get_table(), expected.rows) << "round " << round;
  }
}

TEST(BlockSortsTest, WorkedCases) {
  // Each block ends in a sort of all rows so far; the sorts are put off to
  // the end and replayed there.
  struct Case {
    std::string why, header;
    std::vector<std::vector<std::string>> blocks;
    std::string text;
  };
  const Case cases[] = {
      {"a cluster that gets no new row still turns round",
       "R(a int)",
       {{"7", "07"}, {"5"}},
       "R(a int)|5|7|07|"},
      {"and turns again at the next block",
       "R(a int)",
       {{"7", "07"}, {"5"}, {"6"}},
       "R(a int)|5|6|07|7|"},
      {"a block without rows sorts too",
       "R(a int)",
       {{"7", "07"}, {}},
       "R(a int)|7|07|"},
      {"a new row joins two clusters of a later column",
       "R(a int, b int)",
       {{"7,1", "7,01", "7,2", "7,02"}, {"07,5"}},
       "R(a int,b int)|07,5|7,1|7,01|7,2|7,02|"},
      {"three sorts turn the cluster three times; rows that tie with none "
       "stand where the comparison puts them",
       "R(a int, b text)",
       {{"9,z", "7,x", "07,y"}, {"8,w"}, {"5,v"}},
       "R(a int,b text)|5,v|07,y|7,x|8,w|9,z|"},
  };
  for (const Case& c : cases) {
    DataTable table("R");
    for (size_t block = 0; block < c.blocks.size(); ++block) {
      if (block > 0) table.end_block();
      table.sema_feltoltes(c.header);
      for (const std::string& line : c.blocks[block]) {
        ASSERT_TRUE(table.insert(line)) << line;
      }
    }
    table.rendezes();
    EXPECT_EQ(text_of(table), c.text) << c.why;
  }
}

// One block of a relation: its header, its data lines, and the same rows
// (values in name order) and columns for the reference.
struct RandomBlock {
  std::string header;
  std::vector<std::string> lines;
  reference::Sema sema;
  std::vector<reference::Row> rows;
};

// Up to `max_blocks` blocks of relation `name` over a few values, so that
// rows tie in several columns at once and clusters form, merge and stand
// still while other blocks come. Blocks may be empty, declare the columns
// in any order, and now and then turn a column's type.
std::vector<RandomBlock> random_blocks(std::mt19937& rng,
                                       const std::string& name,
                                       size_t max_blocks) {
  static const std::vector<std::string> kNames = {"a", "b", "c", "d"};
  static const std::vector<std::string> kValues = {"7",  "07", "8",
                                                   "+8", "x",  "007"};
  reference::Sema sema;
  const size_t width = 1 + rng() % kNames.size();
  for (size_t k = 0; k < width; ++k) {
    sema[kNames[k]] = rng() % 3 ? "int" : "text";
  }
  // Fewer values give more ties.
  const size_t spread = 2 + rng() % (kValues.size() - 1);
  std::vector<RandomBlock> blocks(1 + rng() % max_blocks);
  for (RandomBlock& block : blocks) {
    if (rng() % 10 == 0) {
      std::string& type = sema[kNames[rng() % width]];
      type = type == "int" ? "text" : "int";
    }
    std::vector<std::string> declared(kNames.begin(), kNames.begin() + width);
    std::shuffle(declared.begin(), declared.end(), rng);
    block.sema = sema;
    block.header = name + "(";
    for (size_t i = 0; i < width; ++i) {
      block.header += (i ? ", " : "") + declared[i] + " " + sema[declared[i]];
    }
    block.header += ")";
    for (size_t row = rng() % 4; row-- > 0;) {
      std::map<std::string, std::string> values;
      std::string line;
      for (size_t i = 0; i < width; ++i) {
        const std::string& value = kValues[rng() % spread];
        values[declared[i]] = value;
        line += (i ? "," : "") + value;
      }
      block.lines.push_back(line);
      reference::Row in_name_order;
      for (const auto& column : sema) {
        in_name_order.push_back(values[column.first]);
      }
      block.rows.push_back(in_name_order);
    }
  }
  return blocks;
}

// What blocks[0, count) leave: each block's rows added, then the literal
// selection of all rows under that block's columns.
std::vector<reference::Row> selection_after_each_block(
    const std::vector<RandomBlock>& blocks, size_t count) {
  std::vector<reference::Row> rows;
  for (size_t b = 0; b < count; ++b) {
    rows.insert(rows.end(), blocks[b].rows.begin(), blocks[b].rows.end());
    rows = reference::rendezes(blocks[b].sema, rows);
  }
  return rows;
}

TEST(BlockSortsTest, ReplayedSortsMatchSelectionAfterEachBlock) {
  // Blocks ended as the reader ends them, the sorts put off; now and then
  // the relation is sorted part way, and the sorts put off later are
  // replayed from there.
  std::mt19937 rng(20261215);
  for (int round = 0; round < 3000; ++round) {
    const std::vector<RandomBlock> blocks = random_blocks(rng, "R", 30);
    std::vector<bool> sorted_after(blocks.size());
    for (size_t b = 1; b < blocks.size(); ++b) sorted_after[b] = rng() % 8 == 0;
    for (Workers* workers : pools()) {
      DataTable table("R");
      for (size_t b = 0; b < blocks.size(); ++b) {
        if (sorted_after[b]) {
          table.rendezes(workers, kFewRowsARange);
          ASSERT_EQ(table.get_table(), selection_after_each_block(blocks, b))
              << "round " << round << ", sorted after block " << b << ", "
              << workers->count() << " workers";
        } else if (b > 0) {
          table.end_block();
        }
        table.sema_feltoltes(blocks[b].header);
        for (const std::string& line : blocks[b].lines) {
          ASSERT_TRUE(table.insert(line)) << line;
        }
      }
      table.rendezes(workers, kFewRowsARange);
      ASSERT_EQ(table.get_table(),
                selection_after_each_block(blocks, blocks.size()))
          << "round " << round << ", " << blocks.size() << " blocks, last "
          << blocks.back().header << ", " << workers->count() << " workers";
    }
  }
}

TEST(BlockSortsTest, ReaderReplaysTheBlocksOfEachRelation) {
  // Blocks of two relations, interleaved in one input as they come.
  std::mt19937 rng(1217);
  for (int round = 0; round < 1000; ++round) {
    const std::vector<RandomBlock> blocks[] = {random_blocks(rng, "R", 30),
                                               random_blocks(rng, "S", 30)};
    std::string input = "R, S\n";
    size_t next[] = {0, 0};
    while (next[0] < blocks[0].size() || next[1] < blocks[1].size()) {
      const size_t which = next[0] == blocks[0].size()   ? 1
                           : next[1] == blocks[1].size() ? 0
                                                         : rng() % 2;
      const RandomBlock& block = blocks[which][next[which]++];
      input += "\n" + block.header + "\n";
      for (const std::string& line : block.lines) input += line + "\n";
    }
    Batch batch;
    ASSERT_FALSE(read_relations(input, "in", batch).has_value()) << input;
    ASSERT_EQ(batch.relations.size(), 2u);
    for (size_t which = 0; which < 2; ++which) {
      ASSERT_EQ(batch.relations[which].get_table(),
                selection_after_each_block(blocks[which], blocks[which].size()))
          << "round " << round << "\n"
          << input;
    }
  }
}

TEST(JoinTest, WorkedExamples) {
  struct Case {
    DataTable left, right;
    std::string text;
  };
  const DataTable p = make_table("P", "P(x int, y int)", {"1,2", "3,4"});
  const DataTable q =
      make_table("Q", "Q(y int, a string)", {"2,alma", "2,korte", "5,szilva"});
  const DataTable a = make_table("A", "A(n int)", {"1", "2"});
  const DataTable b = make_table("B", "B(s string)", {"p", "q"});
  DataTable k = make_table("K", "K(k int)", {"9", "10"});
  k.rendezes();
  DataTable m = make_table("M", "M(k string, v string)", {"10,a", "9,b"});
  m.rendezes();
  const DataTable no_block("N");
  const DataTable empty = make_table("E", "E(y int, z text)", {});
  const Case cases[] = {
      {p, q, "result(a string,x int,y int)|alma,1,2|korte,1,2|"},
      {a, b, "result(n int,s string)|1,p|1,q|2,p|2,q|"},
      {k, m, "result(k int,v string)|9,b|10,a|"},
      {m, k, "result(k string,v string)|10,a|9,b|"},
      // A right relation without columns: the left columns, no rows.
      {p, no_block, "result(x int,y int)|"},
      // A left relation without columns carries the right columns.
      {no_block, p, "result(x int,y int)|"},
      {p, empty, "result(x int,y int,z text)|"},
      {empty, p, "result(x int,y int,z text)|"},
  };
  for (const Case& c : cases) {
    const std::string left_before = text_of(c.left);
    const std::string right_before = text_of(c.right);
    EXPECT_EQ(text_of(c.left.join(c.right)), c.text)
        << c.left.get_nev() << " join " << c.right.get_nev();
    EXPECT_EQ(text_of(c.left), left_before);
    EXPECT_EQ(text_of(c.right), right_before);
  }
}

TEST(JoinTest, KeysAreBytesAndEveryPairIsARow) {
  const DataTable left =
      make_table("L", "L(k int, n text)", {"7,a", "07,b", "Alma,c", "7,d"});
  const DataTable right =
      make_table("R", "R(k text, m text)", {"7,x", "alma,y", "7,z"});
  EXPECT_EQ(text_of(left.join(right)),
            "result(k int,m text,n text)|7,x,a|7,x,d|7,z,a|7,z,d|");
}

TEST(JoinTest, TwoSharedColumnsMustBothMatch) {
  const DataTable left =
      make_table("L", "L(a int, b text, c text)", {"1,x,p", "1,y,q", "2,x,r"});
  const DataTable right =
      make_table("R", "R(b text, a int, d text)", {"x,1,s", "y,2,t", "x,1,u"});
  EXPECT_EQ(text_of(left.join(right)),
            "result(a int,b text,c text,d text)|1,x,p,s|1,x,p,u|");
}

TEST(JoinTest, LeftWithoutColumnsGivesRightRowsForEveryLeftRow) {
  DataTable left("L");
  left.sema_feltoltes("L()");
  ASSERT_TRUE(left.insert(","));
  ASSERT_TRUE(left.insert(","));
  const DataTable right = make_table("R", "R(a text)", {"y", "x"});
  EXPECT_EQ(text_of(left.join(right)), "result(a text)|x|x|y|y|");
}

TEST(JoinTest, MatchesNestedLoopOnRandomRelations) {
  std::mt19937 rng(42);
  for (int round = 0; round < 1500; ++round) {
    RandomRelation l = random_relation(rng, random_columns(rng), 12);
    RandomRelation r = random_relation(rng, random_columns(rng), 12);
    DataTable left = make_table("L", l.header, l.lines);
    DataTable right = make_table("R", r.header, r.lines);
    if (rng() % 2) {
      left.rendezes();
      l.relation.rows = reference::rendezes(l.relation.sema, l.relation.rows);
    }
    const DataTable result = left.join(right);
    const reference::Relation expected =
        reference::join(l.relation, r.relation);
    ASSERT_EQ(result.get_sema(), expected.sema) << "round " << round;
    ASSERT_EQ(result.get_table(), expected.rows)
        << "round " << round << ": " << l.header << " join " << r.header;
  }
}

// Both relations sorted, as every relation is when the chain joins them:
// where the shared columns come first in both, the join walks along the
// two instead of indexing one. Numbers written one way each, long texts
// that two arenas hold, and numbers written several ways (which must make
// the join index instead).
TEST(JoinTest, MatchesNestedLoopOnSortedRelations) {
  const std::vector<std::string> value_sets[] = {
      {"1", "2", "10", "-3", "0", "25", "7", "300"},
      {"1", "2", "almafa-hosszu", "almafa-hosszu2", "szilvafa", "b", "10"},
      kCollidingValues,
  };
  std::mt19937 rng(7);
  for (const std::vector<std::string>& values : value_sets) {
    for (int round = 0; round < 800; ++round) {
      RandomRelation l = random_relation(rng, random_columns(rng), 14, values);
      RandomRelation r = random_relation(rng, random_columns(rng), 14, values);
      DataTable left = make_table("L", l.header, l.lines);
      DataTable right = make_table("R", r.header, r.lines);
      left.rendezes();
      l.relation.rows = reference::rendezes(l.relation.sema, l.relation.rows);
      right.rendezes();
      r.relation.rows = reference::rendezes(r.relation.sema, r.relation.rows);
      const reference::Relation expected =
          reference::join(l.relation, r.relation);
      const DataTable result = left.join(right);
      ASSERT_EQ(result.get_table(), expected.rows)
          << "round " << round << ": " << l.header << " join " << r.header;
      Workers workers(2);
      const DataTable consumed =
          DataTable::join_consuming(left, right, workers);
      ASSERT_EQ(consumed.get_table(), expected.rows) << "round " << round;
    }
  }
}

// Relations large enough that the join cuts the left rows into ranges for
// the workers: the rows must not depend on how many there are. With few
// key values on both sides a range finds many more rows than it has left
// rows; with many, most left rows find none and leave gaps between the
// ranges' rows, and the result is small enough for the nested loop.
TEST(JoinTest, RangesOfLeftRowsGiveTheRowsOfOne) {
  struct Case {
    std::string left_header, right_header;
    std::vector<std::string> keys;
    bool sorted;
  };
  std::vector<std::string> many_numbers, many_texts;
  for (int i = 0; i < 2000; ++i) {
    many_numbers.push_back(std::to_string(i * 7 - 500));
    many_texts.push_back("kulcs-" + std::to_string(i));
  }
  const Case cases[] = {
      // The walk along both: key first in both, numbers written one way.
      {"L(a int, z text)", "R(a int, b text)", {"1", "2", "30", "-4"}, true},
      {"L(a int, z text)", "R(a int, b text)", many_numbers, true},
      // The index: a number written two ways, or relations not sorted.
      {"L(a int, z text)", "R(a int, b text)", {"7", "07", "8", "x"}, true},
      {"L(a text, z text)", "R(b text, a text)", many_texts, false},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    std::vector<std::string> left_lines, right_lines;
    for (int i = 0; i < 3000; ++i) {
      left_lines.push_back(c.keys[rng() % c.keys.size()] + "," +
                           std::to_string(rng() % 5000));
    }
    for (int i = 0; i < 40; ++i) {
      const std::string key = c.keys[rng() % c.keys.size()];
      right_lines.push_back(c.right_header[2] == 'a' ? key + "," + "v"
                                                     : "v," + key);
    }
    DataTable left = make_table("L", c.left_header, left_lines);
    DataTable right = make_table("R", c.right_header, right_lines);
    if (c.sorted) {
      left.rendezes();
      right.rendezes();
    }
    Workers one(1);
    const DataTable single = DataTable::join_consuming(left, right, one);
    if (single.row_count() <= 400) {
      const reference::Relation l{left.get_sema(), left.get_table()};
      const reference::Relation r{right.get_sema(), right.get_table()};
      ASSERT_EQ(single.get_table(), reference::join(l, r).rows)
          << c.left_header << " join " << c.right_header;
    }
    for (unsigned count : {2u, 8u}) {
      Workers workers(count);
      const DataTable result = DataTable::join_consuming(left, right, workers);
      ASSERT_EQ(result.get_table(), single.get_table())
          << c.left_header << " join " << c.right_header << ", " << count
          << " workers";
    }
  }
}

// The passes cut into ranges for the workers must leave the entries as
// one pass over all of them does: stable, a byte the same everywhere
// skipped.
TEST(RadixSortTest, RangesOnWorkersGiveTheOrderOfOnePass) {
  std::mt19937_64 rng(5);
  for (const uint64_t key_mask : {0xffffffffull, 0x00ff00ffull, 0x7ull}) {
    std::vector<SortEntry> entries(300001);
    for (size_t i = 0; i < entries.size(); ++i) {
      entries[i] = ((rng() & key_mask) << 32) | i;
    }
    std::vector<SortEntry> expected = entries;
    std::vector<SortEntry> buffer(entries.size());
    radix_sort(expected.data(), expected.data() + expected.size(),
               buffer.data());
    ASSERT_TRUE(std::is_sorted(expected.begin(), expected.end()));
    for (unsigned count : {2u, 3u, 8u}) {
      Workers workers(count);
      std::vector<SortEntry> sorted = entries;
      radix_sort(sorted.data(), sorted.data() + sorted.size(), buffer.data(),
                 workers);
      ASSERT_EQ(sorted, expected) << count << " workers";
    }
  }
}

// A relation large enough that its sort cuts its passes into ranges of the
// size that runs use: numbers written two ways, so that clusters of tied
// rows cross the ranges, and long texts.
TEST(RendezesTest, LargeRelationSortedOnWorkersAsOnOne) {
  std::mt19937 rng(17);
  const std::string kForms[] = {"", "0", "+", "00"};
  std::vector<std::string> lines;
  for (int i = 0; i < 300000; ++i) {
    lines.push_back(kForms[rng() % 16 == 0 ? 1 + rng() % 3 : 0] +
                    std::to_string(rng() % 50000) + "," +
                    (rng() % 2 ? "hosszu-szoveg-" : "r") +
                    std::to_string(rng() % 30) + "," +
                    std::to_string(rng() % 3));
  }
  const DataTable table = make_table("R", "R(k int, t text, m int)", lines);
  DataTable single = table;
  single.rendezes();
  for (unsigned count : {2u, 8u}) {
    Workers workers(count);
    DataTable sorted = table;
    sorted.rendezes(&workers);
    ASSERT_EQ(sorted.get_table(), single.get_table()) << count << " workers";
  }
}

// A join whose rows are many and not in order: the sort of the result runs
// its passes on the workers.
TEST(JoinTest, LargeResultSortedOnWorkersAsOnOne) {
  std::mt19937 rng(3);
  std::vector<std::string> left_lines;
  for (int i = 0; i < 280000; ++i) {
    left_lines.push_back(
        std::to_string(rng() % 4) + "," + std::to_string(rng() % 100000) + "," +
        (rng() % 2 ? "hosszu-szoveg-" : "r") + std::to_string(rng() % 50));
  }
  const DataTable left = make_table("L", "L(k int, v int, w text)", left_lines);
  const DataTable right =
      make_table("R", "R(k int, a text)", {"1,x", "2,y", "3,z"});
  const DataTable product = make_table("P", "P(p text)", {"b"});
  for (const DataTable* other : {&right, &product}) {
    Workers one(1);
    const DataTable single = DataTable::join_consuming(left, *other, one);
    ASSERT_GT(single.row_count(), 200000u);
    for (unsigned count : {2u, 8u}) {
      Workers workers(count);
      const DataTable result = DataTable::join_consuming(left, *other, workers);
      ASSERT_EQ(result.get_table(), single.get_table()) << count << " workers";
    }
  }
}

// The rows of `table` sorted by RowSorter::sort_rows() on `workers`, as
// texts; `in_places` tells whether they were copied to their places.
std::vector<reference::Row> sort_rows_of(const DataTable& table,
                                         Workers& workers,
                                         size_t least_range_rows,
                                         size_t page_bytes, bool& in_places) {
  const size_t n = table.row_count();
  const size_t width = table.column_count();
  RowSorter sorter(table.int_columns(),
                   SortOptions{.workers = &workers,
                               .least_range_rows = least_range_rows,
                               .page_bytes = page_bytes});
  const BigVector<Cell> sorted = sorter.sort_rows(
      BigVector<Cell>(table.cells(), table.cells() + n * width), n);
  in_places = sorter.copied_in_places();
  std::vector<reference::Row> rows(n);
  for (size_t r = 0; r < n; ++r) {
    for (size_t k = 0; k < width; ++k) {
      rows[r].emplace_back(sorted[r * width + k].view());
    }
  }
  return rows;
}

// Rows copied to their places as they are read, the way round that gives
// their memory back as the copy goes, stand as the selection puts them.
// Pages of one byte let a few dozen rows take that way with every number of
// workers; pages as large as all memory keep the copy in sorted order.
TEST(SortRowsTest, RowsCopiedToTheirPlacesStandAsTheSelectionPutsThem) {
  std::vector<std::string> values = kCollidingValues;
  values.push_back("hosszu-szoveg-1");
  values.push_back("hosszu-szoveg-2");
  struct Case {
    size_t page_bytes;
    bool in_places;
  };
  const Case cases[] = {{1, true}, {SIZE_MAX, false}};
  std::mt19937 rng(20261218);
  for (int round = 0; round < 600; ++round) {
    const RandomRelation input =
        random_relation(rng, random_columns(rng), 200, values, 64);
    const DataTable table = make_table("R", input.header, input.lines);
    const std::vector<reference::Row> expected =
        reference::rendezes(input.relation.sema, input.relation.rows);
    if (expected == input.relation.rows) continue;  // in order: no copy
    for (const Case& c : cases) {
      for (Workers* workers : pools()) {
        bool in_places = false;
        ASSERT_EQ(sort_rows_of(table, *workers, kFewRowsARange, c.page_bytes,
                               in_places),
                  expected)
            << "round " << round << ", " << input.header << ", pages of "
            << c.page_bytes << ", " << workers->count() << " workers";
        ASSERT_EQ(in_places, c.in_places)
            << "round " << round << ", " << input.header << ", pages of "
            << c.page_bytes << ", " << workers->count() << " workers";
      }
    }
  }
}

// Neighbours that differ first in a number, then in an earlier column,
// then in that number again: the number read for a row is kept for its
// comparison with the next one only while they differ first in the same
// column. A number kept across the other column would compare a row with
// a row before that: "y,5" after "y,9" would pass for in order against
// "x,2", and "y,09" after "y,9" would lose its tie.
TEST(SortRowsTest, NumbersKeptAcrossNeighboursSortAsTheSelection) {
  struct Case {
    std::string header;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {"R(a text, b int)", {"x,1", "x,2", "y,9", "y,5"}},
      {"R(a text, b int)", {"x,1", "x,2", "y,9", "y,09", "y,+9"}},
      {"R(a text, b int)", {"w,3", "w,4", "x,9", "x,09", "x,+9", "y,2", "y,1"}},
      {"R(a int, b text, c int)",
       {"1,a,5", "1,b,2", "1,b,1", "2,b,07", "2,b,7"}},
  };
  // Long blocks of rows in order within each text, with numbers written
  // two ways and one pair of neighbours swapped, so that ranges of 32 rows
  // and more are checked and finished in order.
  std::mt19937 rng(20261217);
  for (int round = 0; round < 20; ++round) {
    Case c{"R(a text, b int)", {}};
    for (int i = 0; i < 300; ++i) {
      const int number = (i % 10) * 3 + static_cast<int>(rng() % 3);
      std::string line = "k";
      line += std::to_string(100 + i / 10);
      line += rng() % 4 == 0 ? ",0" : ",";
      line += std::to_string(number);
      c.lines.push_back(std::move(line));
    }
    const size_t at = rng() % (c.lines.size() - 1);
    std::swap(c.lines[at], c.lines[at + 1]);
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    const DataTable table = make_table("R", c.header, c.lines);
    ASSERT_TRUE(sorts_as_selection(table)) << c.header << " " << c.lines[0];
  }
}

// Rows in order but for one pair of neighbours, the pair at every place in
// turn, checked in ranges of two rows on the workers: a pair out of order
// within a range and one that straddles two ranges both send the rows to
// the sort; with no pair swapped they stay as they are.
TEST(SortRowsTest, RowsInOrderButOnePairAreSortedAsTheSelectionPutsThem) {
  std::vector<std::string> lines;
  for (int i = 0; i < 41; ++i) {
    lines.push_back(std::to_string(i / 3 - 4) + "," +
                    std::string(1, static_cast<char>('a' + i % 3)) +
                    (i % 5 == 0 ? "-hosszu-szoveg" : ""));
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> swapped = lines;
    if (i + 1 < lines.size()) std::swap(swapped[i], swapped[i + 1]);
    const DataTable table = make_table("R", "R(a int, b text)", swapped);
    ASSERT_TRUE(sorts_as_selection(table)) << "pair at " << i;
    const std::vector<reference::Row> expected =
        reference::rendezes(table.get_sema(), table.get_table());
    for (Workers* workers : pools()) {
      bool in_places = false;
      ASSERT_EQ(
          sort_rows_of(table, *workers, kFewRowsARange, SIZE_MAX, in_places),
          expected)
          << "pair at " << i << ", " << workers->count() << " workers";
    }
  }
}

// Rows that, once the first pass has put their first column in order, stand
// in order within each of its keys, as a join's result does: identical rows
// among them, a first column of texts or of numbers written several ways
// (ties across the keys), and once one pair out of order. Each key's rows
// are many, so that they are checked as a range before any later pass.
TEST(SortRowsTest, RowsInOrderWithinTheirFirstKeysStandAsTheSelectionPutsThem) {
  struct Shape {
    std::string header;
    std::vector<std::string> first_keys;
    bool one_pair_swapped;
  };
  const Shape shapes[] = {
      {"R(a text, b int, c text)", {"piros", "zold", "kek"}, false},
      {"R(a text, b int, c text)", {"piros", "zold", "kek"}, true},
      {"R(a int, b int, c text)", {"1", "01", "+1", "2"}, false},
      {"R(a int, b int, c text)", {"1", "01", "+1", "2"}, true},
      {"R(a int, b int, c int)", {"5", "05"}, false},
  };
  std::mt19937 rng(1216);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 40; ++round) {
      // Rows ascending in b, c, with repeats next to each other; each
      // row's first key drawn at random.
      std::vector<std::string> lines;
      const bool c_is_int = shape.header.find("c int") != std::string::npos;
      for (int i = 0; lines.size() < 400; ++i) {
        const std::string c =
            c_is_int ? std::to_string(i % 3) : std::string(1 + i % 3, 'x');
        const std::string rest = "," + std::to_string(i / 3) + "," + c;
        const size_t copies = 1 + rng() % 5;
        for (size_t j = 0; j < copies; ++j) {
          lines.push_back(shape.first_keys[rng() % shape.first_keys.size()] +
                          rest);
        }
      }
      if (shape.one_pair_swapped) {
        const size_t at = rng() % (lines.size() - 1);
        std::swap(lines[at], lines[at + 1]);
      }
      const DataTable table = make_table("R", shape.header, lines);
      ASSERT_TRUE(sorts_as_selection(table))
          << shape.header << ", round " << round;
      const std::vector<reference::Row> expected =
          reference::rendezes(table.get_sema(), table.get_table());
      for (Workers* workers : pools()) {
        for (const size_t page_bytes : {size_t{1}, SIZE_MAX}) {
          bool in_places = false;
          ASSERT_EQ(sort_rows_of(table, *workers, kFewRowsARange, page_bytes,
                                 in_places),
                    expected)
              << shape.header << ", round " << round << ", " << workers->count()
              << " workers, pages of " << page_bytes;
        }
      }
    }
  }
}

// Rows of several huge pages, whose pages go back to the system while the
// copy still reads the rows after them (under AddressSanitizer a read of a
// row given back is caught): the rows stand as the copy in sorted order
// leaves them, in ranges on the workers or not.
TEST(SortRowsTest, RowsGivenBackAsTheyAreCopiedStandAsCopiedInOrder) {
  std::mt19937 rng(19);
  const std::string kColours[] = {"piros", "zold", "rozsaszin"};
  std::vector<std::string> lines;
  for (int i = 0; i < 300000; ++i) {
    lines.push_back(kColours[rng() % 3] + "," + std::to_string(rng() % 100000) +
                    "," + (rng() % 2 ? "hosszu-szoveg-" : "r") +
                    std::to_string(rng() % 30));
  }
  const DataTable table = make_table("R", "R(c text, i int, t text)", lines);
  ASSERT_GT(table.row_count() * table.column_count() * sizeof(Cell),
            3 * kLargeBlock);
  DataTable expected = table;
  expected.rendezes();
  for (unsigned count : {1u, 2u, 8u}) {
    Workers workers(count);
    bool in_places = false;
    ASSERT_EQ(sort_rows_of(table, workers, tuning::kLeastRangeRows, 64 << 10,
                           in_places),
              expected.get_table())
        << count << " workers";
    ASSERT_TRUE(in_places) << count << " workers";
  }
}

// Ranges of a few rows (three) are cut into pieces whose runs of equal keys
// are split at once on 2 and 8 workers, and long runs have their texts
// measured in pieces too: runs straddle the pieces' ends everywhere. Each
// case gives the values of a row, columns in name order, drawn from few
// values so that runs are long; the rows stand as the literal selection
// puts them, copied in sorted order or to their places.
TEST(SortRowsTest, RunsSplitInPiecesStandAsTheSelectionPutsThem) {
  using Values = std::function<std::vector<std::string>(std::mt19937&)>;
  auto pick = [](std::mt19937& rng, std::vector<std::string> from) {
    return from[rng() % from.size()];
  };
  const std::string kLong(70, 'p');  // longer than texts are keyed by
  struct Case {
    const char* name;
    const char* header;  // columns declared in name order
    Values values;
  };
  const Case cases[] = {
      {"numbers written two ways", "R(a int, b text, c int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             pick(rng, {"7", "07", "+7", "8", "08", "-1"}),
             pick(rng, {"x", "y"}), pick(rng, {"1", "01", "2"})};
       }},
      {"texts that share more than four bytes", "R(a text, b int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             pick(rng, {"hosszu-szoveg-1", "hosszu-szoveg-2", "hosszu-szoveg-",
                        "hosszu-s", "hosszu-szoveg-10", "hossz", kLong + "a",
                        kLong + "b", kLong}),
             pick(rng, {"5", "05", "6"})};
       }},
      {"texts of different lengths that share bytes", "R(a text, b text)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             pick(rng, {"kek", "keke", "kekek", "kekeke", "kekekeke",
                        "kekekekek", "k", "kek"}),
             pick(rng, {"z", "zz", "zzzzz"})};
       }},
      {"an int column after texts of one length", "R(a text, b int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{pick(rng, {"lila", "zold", "kek"}),
                                         pick(rng, {"3", "03", "4", "12"})};
       }},
  };
  std::mt19937 rng(20261217);
  for (const Case& c : cases) {
    for (int round = 0; round < 40; ++round) {
      const size_t n = 40 + rng() % 300;
      const auto [table, relation, expected] =
          draw_relation(c.header, n, c.values, rng);
      for (const size_t page_bytes : {size_t{1}, SIZE_MAX}) {
        for (Workers* workers : pools()) {
          bool in_places = false;
          ASSERT_EQ(sort_rows_of(table, *workers, 3, page_bytes, in_places),
                    expected)
              << c.name << ", round " << round << ", pages of " << page_bytes
              << ", " << workers->count() << " workers";
        }
      }
    }
  }
}

// Relations of a few hundred rows sorted in buckets, made available from 16
// rows on, against the literal selection. Each case gives the values of a
// row, columns in name order; the relations either take the buckets in
// most rounds or never, and the rows are right either way.
TEST(SortRowsTest, RowsSortedInBucketsStandAsTheSelectionPutsThem) {
  using Values = std::function<std::vector<std::string>(std::mt19937&)>;
  auto pick = [](std::mt19937& rng, std::initializer_list<const char*> from) {
    return std::string(from.begin()[rng() % from.size()]);
  };
  auto number = [](std::mt19937& rng, int low, int high) {
    return std::to_string(
        int64_t{low} + static_cast<int64_t>(rng() % (int64_t{high} - low + 1)));
  };
  struct Case {
    const char* name;
    const char* header;  // columns declared in name order
    Values values;
    bool in_buckets;
  };
  const Case cases[] = {
      {"negative and positive numbers", "R(a int, b text)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             number(rng, -100000, 100000),
             pick(rng, {"x", "", "hosszu-szoveg-1", "y"})};
       },
       true},
      {"extreme numbers", "R(a int, b int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             rng() % 4 ? number(rng, -2000000000, 2000000000)
                       : pick(rng, {"-2147483648", "2147483647", "0", "-1"}),
             number(rng, -1, 1)};
       },
       true},
      {"skewed keys: half the rows on ten of them", "R(a int, b int, c text)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             rng() % 2 ? number(rng, 0, 9) : number(rng, -50000, 50000),
             number(rng, 0, 3), pick(rng, {"p", "q", "hosszu-szoveg-2", ""})};
       },
       true},
      {"many equal keys, ties broken by later columns",
       "R(a int, b text, c int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{number(rng, -12, 12),
                                         pick(rng, {"k", "kk", "", "k0"}),
                                         number(rng, 0, 2)};
       },
       true},
      {"numbers as text, ordered by bytes", "R(a text, b int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{number(rng, -500, 5000),
                                         number(rng, 0, 9)};
       },
       true},
      {"texts with common prefixes and empty texts", "R(a text, b text)",
       [&](std::mt19937& rng) {
         std::string a;
         // Texts that agree on eight bytes share a bucket: a few of them.
         switch (rng() % 16) {
           case 0:
             a = "";
             break;
           case 1:
             a = rng() % 2 ? "hosszu-szoveg-" + number(rng, 0, 40) : "hosszu-s";
             break;
           case 2:
           case 3:
             a = "hossz" + number(rng, 0, 99);
             break;
           default:
             a = pick(rng, {"a", "ab", "abc", "b", "ba"}) + number(rng, 0, 999);
         }
         return std::vector<std::string>{a, pick(rng, {"", "z", "zz"})};
       },
       true},
      {"one key nearly everywhere", "R(a int, b text)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             rng() % 50 ? "42" : number(rng, -100, 100), pick(rng, {"u", "v"})};
       },
       false},
      {"numbers written more than one way", "R(a int, b text)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{
             rng() % 3 ? number(rng, 0, 1000) : pick(rng, {"007", "+7", "07"}),
             pick(rng, {"x", "y"})};
       },
       false},
      {"a later int column written more than one way", "R(a int, b int)",
       [&](std::mt19937& rng) {
         return std::vector<std::string>{number(rng, 0, 1000),
                                         pick(rng, {"7", "07"})};
       },
       false},
  };
  std::mt19937 rng(20261216);
  for (const Case& c : cases) {
    size_t rounds = 0, in_buckets = 0;
    for (int round = 0; round < 60; ++round) {
      const size_t n = 32 + rng() % 300;
      const auto [table, relation, expected] =
          draw_relation(c.header, n, c.values, rng);
      if (expected == relation.rows) continue;  // in order: no sort
      ++rounds;
      for (const size_t buckets : {2u, 5u, 64u}) {
        for (Workers* workers : pools()) {
          const size_t n_rows = table.row_count();
          const size_t width = table.column_count();
          RowSorter sorter(table.int_columns(),
                           SortOptions{.workers = workers,
                                       .least_range_rows = kFewRowsARange,
                                       .least_bucket_rows = 16,
                                       .buckets = buckets,
                                       .least_bucket_keys = 2});
          const BigVector<Cell> sorted = sorter.sort_rows(
              BigVector<Cell>(table.cells(), table.cells() + n_rows * width),
              n_rows);
          std::vector<reference::Row> rows(n_rows);
          for (size_t r = 0; r < n_rows; ++r) {
            for (size_t k = 0; k < width; ++k) {
              rows[r].emplace_back(sorted[r * width + k].view());
            }
          }
          ASSERT_EQ(rows, expected)
              << c.name << ", round " << round << ", " << buckets
              << " buckets, " << workers->count() << " workers";
          if (!c.in_buckets) {
            ASSERT_FALSE(sorter.sorted_in_buckets()) << c.name;
          }
          in_buckets += sorter.sorted_in_buckets();
        }
      }
    }
    if (c.in_buckets) {
      EXPECT_GT(in_buckets, rounds * 3 * 3 / 2) << c.name;
    }
  }
}

// Rows split in two at a bucket on any number of tasks: those below it end
// before the split point, the others after it; rows already on their side
// stay where they stand, and rows outside the range are not touched.
TEST(MoveToBucketsTest, SplitPutsEveryRowOnItsSide) {
  struct Case {
    const char* name;
    size_t n, begin, end;
    // Whether the row at r, of [begin, end), goes before the split.
    std::function<bool(size_t r, std::mt19937& rng)> low;
  };
  const Case cases[] = {
      {"random, half", 3000, 0, 3000,
       [](size_t, std::mt19937& rng) { return rng() % 2 == 0; }},
      {"random, a fifth, inside a larger array", 2100, 37, 2050,
       [](size_t, std::mt19937& rng) { return rng() % 5 == 0; }},
      {"all below", 1000, 0, 1000, [](size_t, std::mt19937&) { return true; }},
      {"none below", 1000, 0, 1000,
       [](size_t, std::mt19937&) { return false; }},
      {"split already", 999, 0, 999,
       [](size_t r, std::mt19937&) { return r < 400; }},
      {"the sides swapped, uneven", 1537, 0, 1537,
       [](size_t r, std::mt19937&) { return r >= 1000; }},
      {"the wrong rows at the end of either side", 1537, 0, 1537,
       [](size_t r, std::mt19937&) { return r < 463 || r >= 1000; }},
      {"a few wrong near the ends", 2000, 0, 2000,
       [](size_t r, std::mt19937&) {
         return (r < 1000) != (r == 3 || r == 999 || r == 1000 || r == 1999);
       }},
      {"one row", 1, 0, 1, [](size_t, std::mt19937&) { return true; }},
      {"empty", 5, 2, 2, [](size_t, std::mt19937&) { return true; }},
  };
  constexpr uint8_t kMid = 4;
  std::mt19937 rng(1218);
  Workers pool(8);
  for (const Case& c : cases) {
    std::vector<uint8_t> original(c.n, 9);
    size_t split = c.begin;
    for (size_t r = c.begin; r < c.end; ++r) {
      const bool low = c.low(r, rng);
      original[r] =
          static_cast<uint8_t>(low ? rng() % kMid : kMid + rng() % (10 - kMid));
      split += low;
    }
    for (const size_t threads : {1u, 2u, 3u, 8u}) {
      std::vector<Cell> cells;  // a row: its number, and its byte
      for (size_t r = 0; r < c.n; ++r) {
        cells.emplace_back(std::to_string(r), nullptr);
        cells.emplace_back(std::to_string(original[r]), nullptr);
      }
      std::vector<uint8_t> bucket = original;
      split_at_bucket(cells.data(), 2, bucket.data(), c.begin, split, c.end,
                      kMid, pool, threads);
      std::vector<bool> seen(c.n, false);
      for (size_t p = 0; p < c.n; ++p) {
        const size_t r = std::stoul(std::string(cells[2 * p].view()));
        const bool inside = c.begin <= p && p < c.end;
        const bool stays = !inside || (p < split) == (original[p] < kMid);
        ASSERT_TRUE(r < c.n && !seen[r] && bucket[p] == original[r] &&
                    cells[2 * p + 1].view() == std::to_string(bucket[p]) &&
                    (!inside || (p < split) == (bucket[p] < kMid)) &&
                    (!stays || r == p))
            << c.name << ", " << threads << " tasks: row " << r << " at " << p
            << ", split at " << split;
        seen[r] = true;
      }
    }
  }
}

// The rows moved into their buckets in place, on one thread or split among
// several: every row ends in its bucket's part, carrying its bucket byte,
// and no row is lost or doubled. The cases put the split points where they
// are easy to get wrong: rows that all lie on one side of a split, empty
// buckets at either end, odd numbers of buckets.
TEST(MoveToBucketsTest, EveryRowEndsInItsBucketsPart) {
  struct Case {
    const char* name;
    size_t buckets;
    std::function<size_t(size_t r, size_t n, std::mt19937& rng)> bucket;
  };
  const Case cases[] = {
      {"random, two buckets", 2,
       [](size_t, size_t, std::mt19937& rng) { return rng() % 2; }},
      {"random, seven buckets", 7,
       [](size_t, size_t, std::mt19937& rng) { return rng() % 7; }},
      {"random, thirty-two buckets", 32,
       [](size_t, size_t, std::mt19937& rng) { return rng() % 32; }},
      {"every row in one middle bucket", 5,
       [](size_t, size_t, std::mt19937&) { return size_t{3}; }},
      {"the first buckets empty", 9,
       [](size_t, size_t, std::mt19937& rng) { return 5 + rng() % 4; }},
      {"the last buckets empty", 9,
       [](size_t, size_t, std::mt19937& rng) { return rng() % 3; }},
      {"in place already", 6,
       [](size_t r, size_t n, std::mt19937&) { return r * 6 / n; }},
      {"in reverse", 5,
       [](size_t r, size_t n, std::mt19937&) { return 4 - r * 5 / n; }},
      {"one bucket of nearly all rows, the rest few", 3,
       [](size_t, size_t, std::mt19937& rng) {
         return rng() % 20 == 0 ? size_t{0} : rng() % 10 == 0 ? 1 : 2;
       }},
      {"the halves swapped, with uneven sides", 4,
       [](size_t r, size_t n, std::mt19937& rng) {
         return r < n / 3 ? 2 + rng() % 2 : rng() % 2;
       }},
  };
  std::mt19937 rng(1217);
  for (const Case& c : cases) {
    for (const size_t n : {1u, 2u, 3u, 17u, 600u, 5000u}) {
      std::vector<uint8_t> original(n);
      std::vector<size_t> first(c.buckets + 1, 0);
      for (size_t r = 0; r < n; ++r) {
        original[r] = static_cast<uint8_t>(c.bucket(r, n, rng));
        ++first[original[r] + 1];
      }
      std::partial_sum(first.begin(), first.end(), first.begin());
      for (Workers* workers : pools()) {
        for (const size_t least_rows : {size_t{1}, size_t{100}}) {
          // A row: its number, and its bucket.
          std::vector<Cell> cells;
          for (size_t r = 0; r < n; ++r) {
            cells.emplace_back(std::to_string(r), nullptr);
            cells.emplace_back(std::to_string(original[r]), nullptr);
          }
          std::vector<uint8_t> bucket = original;
          move_to_buckets(cells.data(), 2, bucket.data(), first, workers,
                          least_rows);
          std::vector<bool> seen(n, false);
          for (size_t p = 0; p < n; ++p) {
            const size_t b = bucket[p];
            const size_t r = std::stoul(std::string(cells[2 * p].view()));
            ASSERT_TRUE(r < n && !seen[r] && original[r] == b &&
                        cells[2 * p + 1].view() == std::to_string(b) &&
                        first[b] <= p && p < first[b + 1])
                << c.name << ", " << n << " rows, " << workers->count()
                << " workers, ranges of " << least_rows << ": row " << r
                << " at " << p << " with bucket " << b;
            seen[r] = true;
          }
        }
      }
    }
  }
}

// Rows whose first column holds few keys are copied to their places by key,
// which costs less than buckets; many keys go to the buckets. Both sorted
// as the rule says.
TEST(RowSorterTest, FewFirstKeysAreCopiedToPlacesManyGoToBuckets) {
  std::mt19937 rng(1216);
  for (const size_t keys : {12u, 2000u}) {
    std::vector<std::string> lines;
    reference::Relation relation;
    for (int r = 0; r < 2000; ++r) {
      std::string key = "k";
      key += std::to_string(rng() % keys);
      const std::string value = std::to_string(rng() % 100000);
      lines.push_back(key + "," + value);
      relation.rows.push_back({key, value});
    }
    const DataTable table = make_table("R", "R(a text, b int)", lines);
    relation.sema = table.get_sema();
    RowSorter sorter(
        table.int_columns(),
        SortOptions{.least_range_rows = kFewRowsARange,
                    .page_bytes = 4096,
                    .least_bucket_rows = 16,
                    .buckets = 32,
                    .least_bucket_keys = tuning::kLeastBucketKeys});
    const size_t n = table.row_count();
    const BigVector<Cell> sorted = sorter.sort_rows(
        BigVector<Cell>(table.cells(), table.cells() + 2 * n), n);
    std::vector<reference::Row> rows(n);
    for (size_t r = 0; r < n; ++r) {
      rows[r] = {std::string(sorted[2 * r].view()),
                 std::string(sorted[2 * r + 1].view())};
    }
    EXPECT_EQ(rows, reference::rendezes(relation.sema, relation.rows)) << keys;
    EXPECT_EQ(sorter.sorted_in_buckets(), keys > 256) << keys;
  }
}

}  // namespace
}  // namespace reljoin
