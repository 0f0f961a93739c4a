/*
 * Builds tables from a header and data lines and checks what they store, refuse, sort, print and
 * copy. The header comes before the first line, because insert() matches values to the declared
 * columns and keeps them in name order. Expected texts show a bar after the header and after each
 * row. Where the answer is too varied to write down, a second route supplies it: insert() line by
 * line for the bulk reader, a string built alongside for the printer, and the reference code for
 * the greatest row. The random tests use fixed seeds, so a failing round can be repeated.
 */
#include "datatable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "items.h"
#include "make_table.h"
#include "pieces.h"
#include "process.h"
#include "reader.h"
#include "reference.h"
#include "relation_samples.h"
#include "text_out.h"

namespace reljoin {
namespace {

TEST(SchemaTest, DeclaresColumnsInNameOrder) {
  DataTable emp("Emp");
  emp.sema_feltoltes("Emp(name string, id int, dept string)");
  EXPECT_EQ(emp.get_sema(),
            (DataTable::ColumnMap{
                {"dept", "string"}, {"id", "int"}, {"name", "string"}}));
  EXPECT_EQ(emp.get_sema_str(), "dept string,id int,name string");
  // Values come in the order of the header as written (name, id, dept), not in the sorted order of
  // the schema, so Smith ends up last in the stored row.
  ASSERT_TRUE(emp.insert("Smith, 12, sales"));
  EXPECT_EQ(text_of(emp),
            "Emp(dept string,id int,name string)|sales,12,Smith|");
}

TEST(SchemaTest, HeaderCases) {
  struct Case {
    std::string header, line, text;
  };
  // In the last case the first piece is a single space. It is not empty before trimming, so it
  // counts as an empty value and the list goes on to "b"; with nothing before the comma the list
  // would end there.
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
    // An empty line stands for "insert nothing", so that the header can be checked alone.
    if (!c.line.empty()) {
      EXPECT_TRUE(table.insert(c.line)) << c.header;
    }
    EXPECT_EQ(text_of(table), c.text) << c.header;
  }
}

// Three declarations leave two columns, a and b, with the type of a taken from the last one.
// Neither count of values is then accepted: "1,2,3" matches the declarations and "1,2" the
// columns, and both are refused.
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
  // An empty piece ends the list, so "1,,x" gives one value and ",1,x" none, although each holds
  // enough text for two columns. The text compared after the loop shows that a refused line leaves
  // no partial row behind.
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
  // Only the set of names counts: other types and a second "a" still come down to {a, b}.
  EXPECT_TRUE(table.declares_same_columns("R(a x, b y, a z)"));
  table.sema_feltoltes("R(b text, a int)");
  // The line follows the newest header, so "z,2" means b = z and a = 2. It is stored as 2,z beside
  // the rows read under the first header, and the second sort puts it between 1 and 3.
  ASSERT_TRUE(table.insert("z,2"));
  table.rendezes();
  EXPECT_EQ(text_of(table), "R(a int,b text)|1,y|2,z|3,x|");
}

TEST(InsertTest, NewColumnWidensExistingRows) {
  DataTable table = make_table("R", "R(b int)", {"1"});
  // The new column sorts before b, so the old row has to shift its value as well as gain an empty
  // one: "1" becomes ",1".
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
    // How many lines from the start the bulk reader must take before it meets one that it has to
    // leave; 0 means that it refuses the very first.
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
    // What was taken must stop at a line boundary or at the end of the text; otherwise the general
    // reader would resume in the middle of a line.
    EXPECT_TRUE(bytes == 0 || c.text[bytes - 1] == '\n' ||
                bytes == c.text.size());

    DataTable slow("R");
    slow.sema_feltoltes(c.header);
    // Only the bytes that the bulk reader took are read again, so each of these lines must pass
    // insert(), and rows and line count must come out the same.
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
  // The comma is listed three times and the line feed twice among the 17 pieces, which makes lines
  // with several values, and texts with several lines, more frequent than an even draw would.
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
      // The reader has to be moved past the lines taken in bulk, or next_line() would return them
      // again and their rows would be inserted twice.
      reader.skip(bytes, lines);
      std::string_view line;
      // The blank check comes before insert(): a line of spaces is one piece that trims to an
      // empty value, which would fit a table with a single column.
      if (!reader.next_line(line) || trim_view(line).empty()) break;
      if (!fast.insert(std::string(line))) break;
    }
    InputWindow all(text);
    // All the work is in the condition, which stops at the same places as the loop above: end of
    // text, blank line or refused line. The line that stops it has already been fetched in both
    // loops, so the line numbers can be compared too.
    for (std::string_view line; all.next_line(line) &&
                                !trim_view(line).empty() &&
                                slow.insert(std::string(line));) {
    }
    EXPECT_EQ(fast.get_table(), slow.get_table());
    EXPECT_EQ(reader.line_number(), all.line_number());
  }
}

TEST(KisebbTest, IntByValueOtherwiseBytes) {
  struct Case {
    const char* a;
    const char* b;
    const char* type;
    bool less;
  };
  // "7" and "007" are not less in either direction, which makes them equivalent as int. "abc" is
  // not less than "0" because it counts as 0. Only the exact type name "int" compares numbers: "9"
  // < "10" fails for "INT", where the byte '9' follows '1'. Bytes compare unsigned, so \x80 comes
  // after "z".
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

// The sort goes by dept, then id, then name. Among the sales rows 7 and 007 are equal numbers, so
// Young, inserted after Jones, comes out before him; the name column does not break the tie,
// though it would put Jones first.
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
  // In the last case there are no columns, so "()" and ",", which hold no items, are accepted as
  // rows without values. They print as two empty lines after the header, hence three bars.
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
      // The fill letter changes with row and column and the first letter names the column, so a
      // value written in the wrong place or cut short shows up in the comparison.
      std::string value(length, static_cast<char>('a' + (r + k) % 26));
      if (!value.empty()) value[0] = static_cast<char>('a' + k);
      if (k > 0) {
        line += ',';
        row += ',';
      }
      // An empty value is entered as one space, since an empty piece would end the list and the
      // line would be refused. The expected row gets nothing in that place.
      line += value.empty() ? std::string(" ") : value;
      row += value;
    }
    ASSERT_TRUE(table.insert(line));
    expected += row + std::string(kLineEnd);
  }
  TextOut in_memory;
  table.print(in_memory);
  // The comparison is made inside EXPECT_TRUE so that a mismatch does not print both texts, which
  // run to megabytes here.
  EXPECT_TRUE(in_memory.text() == expected);

  const std::filesystem::path dir = testing::make_temp_dir();
  const std::filesystem::path path = dir / "report.txt";
  {
    OutputFile file;
    ASSERT_TRUE(file.open(path.string()));
    TextOut out(&file);
    table.print(out);
    // Text may still be waiting in the buffer after print(); it has to be drained before the file
    // is closed and read back.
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
  // Assigning a table to itself must keep its rows; an assignment that cleared the target before
  // reading the source would lose both.
  copy = same;
  EXPECT_EQ(text_of(copy), "S(a int)|1|2|");
}

TEST(MaxkivTest, IsTheRowThatTheSelectionTakesFirst) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 2000; ++round) {
    RandomRelation input = random_relation(rng, random_columns(rng), 20);
    const DataTable table = make_table("R", input.header, input.lines);
    std::list<reference::Row> rows(input.relation.rows.begin(),
                                   input.relation.rows.end());
    // The reference returns an iterator into the list, and its distance from the start is the row
    // index to expect. Comparing positions rather than values also settles which of several
    // equivalent rows must be chosen.
    const auto greatest = reference::maxkiv(input.relation.sema, rows);
    ASSERT_EQ(table.maxkiv(),
              static_cast<size_t>(std::distance(rows.begin(), greatest)))
        << "round " << round << ", " << input.header;
  }
}

}  // namespace
}  // namespace reljoin
