#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "line_end.h"
#include "make_table.h"
#include "process.h"
#include "text_out.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {
namespace {

// A relation with its rows as the texts it was filled with.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> columns;  // name order
  std::vector<std::vector<std::string>> rows;
  DataTable table;
};

// `rows` rows of `width` columns; most values are short, some are empty,
// and now and then one is long, up to `longest` bytes.
Section random_section(std::mt19937& rng, const std::string& name, size_t width,
                       size_t rows, size_t longest) {
  Section section{name, {}, {}, DataTable(name)};
  std::string header = name + "(";
  for (size_t k = 0; k < width; ++k) {
    const std::string column(1, static_cast<char>('a' + k));
    const std::string type = rng() % 2 ? "int" : "text";
    header += (k ? ", " : "") + column + " " + type;
    section.columns.emplace_back(column, type);
  }
  section.table.sema_feltoltes(header + ")");
  const size_t lengths[] = {0, 1, 6, 7, 8, 9, 31, 100, longest};
  for (size_t r = 0; r < rows; ++r) {
    std::string line;
    std::vector<std::string> row;
    for (size_t k = 0; k < width; ++k) {
      const size_t length =
          rng() % 8 ? rng() % 8 : lengths[rng() % std::size(lengths)];
      std::string value;
      for (size_t i = 0; i < length; ++i) {
        value += static_cast<char>('a' + rng() % 26);
      }
      // An empty item between separators is written as a space, which
      // trimming takes away again.
      if (k > 0) line += ',';
      line += value.empty() ? std::string(" ") : value;
      row.push_back(value);
    }
    EXPECT_TRUE(section.table.insert(line)) << line;
    section.rows.push_back(row);
  }
  return section;
}

// The section as the table text's rule says: the name; for each column
// "(" before the first and "," before the others, then its name, a space
// and its type; ")"; then every row's values joined by ","; each line ended
// by kLineEnd.
std::string literal_section(const Section& section) {
  std::string text = section.name;
  for (size_t k = 0; k < section.columns.size(); ++k) {
    text += k == 0 ? "(" : ",";
    text += section.columns[k].first + " " + section.columns[k].second;
  }
  text += ")";
  text += kLineEnd;
  for (const std::vector<std::string>& row : section.rows) {
    for (size_t k = 0; k < row.size(); ++k) {
      if (k > 0) text += ",";
      text += row[k];
    }
    text += kLineEnd;
  }
  return text;
}

// Writes through a file, as a run on files does, and reads the file back.
template <class Write>
std::string written_through_file(const Write& write) {
  const std::filesystem::path dir = testing::make_temp_dir();
  const std::filesystem::path path = dir / "report.txt";
  {
    OutputFile file;
    EXPECT_TRUE(file.open(path.string()));
    TextOut out(&file);
    // Something buffered before the section, which must stay before it.
    out.put("before");
    write(out);
    out.put("after");
    out.drain();
    EXPECT_TRUE(file.close());
  }
  std::string text = testing::read_file(path);
  std::filesystem::remove_all(dir);
  return text;
}

// Where two long texts part, rather than both of them.
std::string first_difference(const std::string& got,
                             const std::string& expected) {
  if (got == expected) return "";
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.end(), expected.begin(), expected.end())
          .first -
      got.begin());
  return "sizes " + std::to_string(got.size()) + " and " +
         std::to_string(expected.size()) + ", parting at byte " +
         std::to_string(at) + ": \"" + got.substr(at, 30) + "\" instead of \"" +
         expected.substr(at, 30) + "\"";
}

// Ranges of one row, of a few rows and bytes (so that ranges stop early
// and their rest is written by the writer), of a few kilobytes, and the
// ranges of a run.
const SectionRanges kRanges[] = {{1, 1}, {2, 50}, {3, 4096}, {}};

// Every shape of section gives the literal text, through a file and in
// memory, on the calling thread and with 2 and 8 workers cutting it into
// ranges of every size.
TEST(WriteSectionTest, RangesOnWorkersGiveTheLiteralText) {
  struct Shape {
    size_t width, rows, longest;
  };
  const Shape shapes[] = {
      {0, 0, 0},        // no columns, no rows
      {2, 0, 0},        // no rows
      {0, 40, 0},       // rows without columns: empty lines
      {1, 1, 9},        //
      {3, 257, 9},      //
      {2, 3000, 100},   // short values, sometimes 8 to 100 bytes
      {5, 700, 70000},  // some values far longer than a range's bytes
  };
  std::mt19937 rng(1215);
  Workers one(1), two(2), eight(8);
  Workers* const pools[] = {nullptr, &one, &two, &eight};
  for (const Shape& shape : shapes) {
    const Section section =
        random_section(rng, "Rel", shape.width, shape.rows, shape.longest);
    ASSERT_EQ(section.table.row_count(), shape.rows);
    const std::string expected = literal_section(section);
    for (Workers* pool : pools) {
      for (const SectionRanges& ranges : kRanges) {
        const std::string where =
            "width " + std::to_string(shape.width) + ", rows " +
            std::to_string(shape.rows) + ", " +
            std::to_string(pool ? pool->count() : 0) + " workers, ranges " +
            std::to_string(ranges.least_range_rows) + " rows " +
            std::to_string(ranges.range_bytes) + " bytes";
        TextOut in_memory;
        write_section(section.table, in_memory, pool, ranges);
        EXPECT_EQ(first_difference(std::string(in_memory.text()), expected), "")
            << where << ", in memory";
        const std::string through_file =
            written_through_file([&](TextOut& out) {
              write_section(section.table, out, pool, ranges);
            });
        EXPECT_EQ(first_difference(through_file, "before" + expected + "after"),
                  "")
            << where << ", through a file";
      }
    }
  }
}

// The whole report: the join line, the sections of the relations (one of
// them empty, one without columns) each followed by an empty line, then the
// result's section, the same on workers as the rule gives.
TEST(WriteReportTest, SectionsInOrderOnWorkers) {
  std::mt19937 rng(42);
  Batch batch;
  std::vector<Section> sections;
  sections.push_back(random_section(rng, "R", 2, 5000, 20));
  sections.push_back(random_section(rng, "S", 0, 0, 0));
  sections.push_back(random_section(rng, "T", 3, 0, 0));
  sections.push_back(random_section(rng, "U", 1, 2000, 3000));
  Section result = random_section(rng, "result", 4, 6000, 50);
  std::string expected = "join(";
  for (const Section& section : sections) {
    if (!batch.names.empty()) expected += ',';
    expected += section.name;
    batch.names.push_back(section.name);
    batch.relations.push_back(section.table);
  }
  expected += ')';
  expected += kLineEnd;
  expected += kLineEnd;
  for (const Section& section : sections) {
    expected += literal_section(section);
    expected += kLineEnd;
  }
  expected += literal_section(result);
  Workers two(2), eight(8);
  for (Workers* pool : {&two, &eight}) {
    for (const SectionRanges& ranges : kRanges) {
      const std::string text = written_through_file([&](TextOut& out) {
        write_report(batch, result.table, out, pool, ranges);
      });
      EXPECT_EQ(first_difference(text, "before" + expected + "after"), "")
          << pool->count() << " workers, ranges of " << ranges.least_range_rows
          << " rows, " << ranges.range_bytes << " bytes";
    }
  }
}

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
