#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "block_replay.h"
#include "datatable.h"
#include "flat_cluster.h"
#include "make_table.h"
#include "plain_cluster.h"
#include "reader.h"
#include "reference.h"
#include "relation_samples.h"
#include "workers.h"

namespace reljoin {
namespace {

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

// The closed form of a plain cluster's sorts against the literal selection
// after every block: one "int" column whose texts are the groups, all of
// one number, and a text column that orders each group's rows. Rows come
// in blocks, some empty, few blocks or many; the groups are few or many.
TEST(BlockSortsTest, PlainClusterClosedFormMatchesTheSelection) {
  // In byte order, which is the groups' refined order.
  const std::vector<std::string> kTexts = {"+07", "+7", "0007",
                                           "007", "07", "7"};
  struct Shape {
    size_t most_groups, most_rows, most_blocks;
  };
  const Shape shapes[] = {
      {1, 12, 6}, {2, 20, 12}, {6, 25, 15}, {2, 60, 200}, {6, 40, 300}};
  std::mt19937 rng(20261217);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 400; ++round) {
      const size_t groups = 1 + rng() % shape.most_groups;
      const size_t m = 1 + rng() % shape.most_rows;
      const size_t block_count = 1 + rng() % shape.most_blocks;
      // Row r: its group, and its rank in the group's own order.
      std::vector<size_t> group(m), value(m);
      std::iota(value.begin(), value.end(), size_t{0});
      std::shuffle(value.begin(), value.end(), rng);
      std::vector<std::vector<size_t>> blocks(block_count);
      for (size_t r = 0; r < m; ++r) {
        group[r] = rng() % groups;
        blocks[rng() % block_count].push_back(r);
      }
      auto text_of_row = [&](size_t r) {
        // Two digits, so that byte order is the values' order.
        std::string v(1, static_cast<char>('0' + value[r] / 10));
        v += static_cast<char>('0' + value[r] % 10);
        return reference::Row{kTexts[kTexts.size() - groups + group[r]], v};
      };
      std::vector<std::vector<reference::Row>> rows(block_count);
      for (size_t b = 0; b < block_count; ++b) {
        for (const size_t r : blocks[b]) rows[b].push_back(text_of_row(r));
      }
      const std::vector<reference::Row> expected =
          reference::sorted_after_each_block({{"k", "int"}, {"v", "text"}},
                                             rows);

      // Ranks: by group, then by value.
      std::vector<size_t> by_rank(m);
      std::iota(by_rank.begin(), by_rank.end(), size_t{0});
      std::sort(by_rank.begin(), by_rank.end(), [&](size_t a, size_t b) {
        return std::tie(group[a], value[a]) < std::tie(group[b], value[b]);
      });
      std::vector<uint32_t> rank(m), group_start;
      for (size_t i = 0; i < m; ++i) {
        rank[by_rank[i]] = static_cast<uint32_t>(i);
        if (i == 0 || group[by_rank[i]] != group[by_rank[i - 1]]) {
          group_start.push_back(static_cast<uint32_t>(i));
        }
      }
      std::vector<uint32_t> group_number(m);
      for (size_t i = 0; i < m; ++i) {
        group_number[by_rank[i]] = static_cast<uint32_t>(
            std::upper_bound(group_start.begin(), group_start.end(), i) -
            group_start.begin() - 1);
      }
      group_start.push_back(static_cast<uint32_t>(m));
      PlainClusterReplay replay(group_start);
      size_t empty = 0;
      for (const std::vector<size_t>& block : blocks) {
        if (block.empty()) {
          ++empty;
          continue;
        }
        replay.sorts_without_rows(empty);
        empty = 0;
        std::vector<PlainClusterReplay::Arrival> arrivals;
        for (const size_t r : block) {
          arrivals.push_back({group_number[r], rank[r]});
        }
        replay.sort(arrivals.data(), arrivals.data() + arrivals.size());
      }
      replay.sorts_without_rows(empty);
      std::vector<reference::Row> got;
      for (const uint32_t i : replay.order()) {
        got.push_back(text_of_row(by_rank[i]));
      }
      ASSERT_EQ(got, expected) << groups << " groups, " << m << " rows, "
                               << block_count << " blocks, round " << round;
    }
  }
}

// Relations whose clusters get rows in many blocks, as the reader ends
// them: clusters whose groups are plain (replayed in closed form), clusters
// with identical rows or with a cluster inside a group (replayed by runs),
// and rows outside any cluster, against the literal selection after every
// block.
TEST(BlockSortsTest, ClustersWithRowsInManyBlocksMatchTheSelection) {
  struct Kind {
    const char* name;
    std::vector<std::string> k, j;
    size_t values;        // distinct texts of v: few give identical rows
    std::string v = "v";  // what the texts of v begin with
  };
  const Kind kinds[] = {
      {"plain groups",
       {"7", "07", "007", "+7", "8", "08"},
       {"1", "2", "3"},
       1000},
      {"a cluster inside the groups", {"7", "07", "8"}, {"1", "01", "2"}, 1000},
      {"identical rows", {"7", "07", "+7"}, {"1"}, 3},
      // Long texts whose first four and first seven bytes agree.
      {"long texts",
       {"00000007", "000000007", "0000000007", "+0000007", "00000008"},
       {"0000000001", "00000000001", "0000001", "00000002"},
       300,
       "vvvvvvvvvvvv"},
  };
  std::mt19937 rng(1217);
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 150; ++round) {
      const size_t block_count = 1 + rng() % 60;
      DataTable table("R");
      std::vector<std::vector<reference::Row>> blocks(block_count);
      for (size_t b = 0; b < block_count; ++b) {
        if (b > 0) table.end_block();
        table.sema_feltoltes("R(k int, j int, v text)");
        for (size_t row = rng() % 3; row-- > 0;) {
          const reference::Row values = {
              kind.k[rng() % kind.k.size()], kind.j[rng() % kind.j.size()],
              kind.v + std::to_string(rng() % kind.values)};
          ASSERT_TRUE(
              table.insert(values[0] + "," + values[1] + "," + values[2]));
          blocks[b].push_back(values);
        }
      }
      table.rendezes();
      ASSERT_EQ(table.get_table(),
                reference::sorted_after_each_block(
                    {{"j", "int"}, {"k", "int"}, {"v", "text"}},
                    [&] {
                      // The reference's rows in name order: j, k, v.
                      std::vector<std::vector<reference::Row>> named = blocks;
                      for (auto& block : named) {
                        for (auto& row : block) std::swap(row[0], row[1]);
                      }
                      return named;
                    }()))
          << kind.name << ", round " << round << ", " << block_count
          << " blocks";
    }
  }
}

// Clusters replayed by runs against the literal selection after every
// block: several "int" columns of few texts of few numbers, so that groups
// hold identical rows and clusters nest inside groups two and three deep;
// blocks of a few rows, many of them empty, so that runs of sorts without
// new rows come between.
TEST(BlockSortsTest, ClusterRunsMatchTheSelection) {
  const std::vector<std::string> kInts = {"7", "07", "007", "+7", "8", "08"};
  std::mt19937 rng(20261218);
  for (int round = 0; round < 600; ++round) {
    const size_t int_columns = 1 + rng() % 4;
    const size_t numbers = 1 + rng() % 2;  // 7 only, or 7 and 8
    const size_t texts = 2 + rng() % 3;    // texts of each number
    const size_t values = 1 + rng() % 3;   // texts of the text column
    const size_t block_count = 1 + rng() % 80;
    reference::Sema sema;
    std::string header = "R(";
    for (size_t k = 0; k < int_columns; ++k) {
      const std::string name(1, static_cast<char>('a' + k));
      sema[name] = "int";
      header += name + " int, ";
    }
    sema["z"] = "text";
    header += "z text)";
    std::vector<std::vector<reference::Row>> blocks(block_count);
    DataTable table("R");
    for (size_t b = 0; b < block_count; ++b) {
      if (b > 0) table.end_block();
      table.sema_feltoltes(header);
      for (size_t row = rng() % 4 == 0 ? rng() % 5 : 0; row-- > 0;) {
        reference::Row values_of_row;
        std::string line;
        for (size_t k = 0; k < int_columns; ++k) {
          const size_t number = rng() % numbers;
          values_of_row.push_back(
              kInts[number * 4 +
                    rng() % std::min<size_t>(texts, number ? 2 : 4)]);
        }
        values_of_row.push_back("z" + std::to_string(rng() % values));
        for (const std::string& v : values_of_row) {
          line += (line.empty() ? "" : ",") + v;
        }
        ASSERT_TRUE(table.insert(line));
        blocks[b].push_back(values_of_row);
      }
    }
    table.rendezes();
    ASSERT_EQ(table.get_table(),
              reference::sorted_after_each_block(sema, blocks))
        << "round " << round << ", " << int_columns << " int columns, "
        << block_count << " blocks";
  }
}

// Clusters nested as deep as there are columns: row d differs from the row
// of all "7" only by "07" in column d, so each group "7" holds a cluster one
// column further on; with only these rows every row is a leaf of its own.
// Rows that hold "8" in column d put a value beside each inner cluster, so
// that the groups "7" are leaves with clusters inside. Shallow nesting is
// then replayed by runs, and nesting deeper than the runs' walk goes sort
// by sort. All against the literal selection.
TEST(BlockSortsTest, DeeplyNestedClustersMatchTheSelection) {
  for (const bool eights : {false, true}) {
    for (const size_t width : {size_t{12}, size_t{40}, size_t{70}}) {
      reference::Sema sema;
      std::string header = "R(";
      for (size_t k = 0; k < width; ++k) {
        const std::string name = "c" + std::to_string(100 + k);
        sema[name] = "int";
        header += name + " int" + (k + 1 < width ? ", " : ")");
      }
      std::vector<reference::Row> rows(width + 1, reference::Row(width, "7"));
      for (size_t d = 0; d < width; ++d) rows[d][d] = "07";
      for (size_t d = 1; eights && d < width; ++d) {
        rows.emplace_back(width, "7");
        rows.back()[d] = "8";
      }
      std::mt19937 rng(static_cast<unsigned>(width));
      std::shuffle(rows.begin(), rows.end(), rng);
      std::vector<std::vector<reference::Row>> blocks(1);
      DataTable table("R");
      table.sema_feltoltes(header);
      for (const reference::Row& row : rows) {
        if (rng() % 3 == 0) {
          table.end_block();
          table.sema_feltoltes(header);
          blocks.emplace_back();
        }
        std::string line;
        for (const std::string& v : row) line += (line.empty() ? "" : ",") + v;
        ASSERT_TRUE(table.insert(line));
        blocks.back().push_back(row);
      }
      table.rendezes();
      ASSERT_EQ(table.get_table(),
                reference::sorted_after_each_block(sema, blocks))
          << width << " columns" << (eights ? ", with 8s" : "");
    }
  }
}

// Inner clusters beside rows of other numbers in a group, against the
// literal selection after every block. Columns a, b and c are "int": a holds
// the groups (7, 07, +7), b and c the values of each kind below. Each
// group's first rows are those of `first`, now and then with a row of the
// inner cluster 5/05 in the same block or one before; then rows come in
// many blocks, and some tie whole (identical).
TEST(BlockSortsTest, InnerClustersBesideOtherNumbersMatchTheSelection) {
  struct Kind {
    const char* name;
    std::vector<std::string> b, c, first;
  };
  const Kind kinds[] = {
      {"inner clusters above lower numbers, two deep",
       {"5", "05", "9", "09", "3", "1"},
       {"5", "05", "9", "09", "3", "1"},
       {"1", "3"}},
      {"an inner cluster below greater numbers",
       {"5", "05", "8", "9"},
       {"2"},
       {"8", "5"}},
      {"an inner cluster below greater numbers and another cluster",
       {"5", "05", "8", "08"},
       {"2", "02"},
       {"8", "5"}},
      {"an inner cluster below greater numbers, inner clusters in its groups",
       {"5", "05", "8", "9"},
       {"5", "05", "3"},
       {"8", "5"}},
      {"an inner cluster below greater numbers, and so in its groups",
       {"5", "05", "8"},
       {"5", "05", "9"},
       {"8"}},
      {"inner clusters whose lower numbers come later, two deep",
       {"5", "05", "9", "09", "3"},
       {"5", "05", "3", "2"},
       {"5", "05", "9"}},
      {"inner clusters alone until lower numbers come",
       {"5", "05", "5", "05", "3", "1"},
       {"2", "4"},
       {"5", "05"}},
      {"inner clusters alone until lower or greater numbers come",
       {"5", "05", "3", "9"},
       {"2"},
       {"5", "05"}},
  };
  const std::vector<std::string> kGroups = {"7", "07", "+7"};
  std::mt19937 rng(20261218);
  const reference::Sema sema = {
      {"a", "int"}, {"b", "int"}, {"c", "int"}, {"d", "text"}};
  const auto check = [&](const std::vector<std::vector<reference::Row>>& blocks,
                         const std::string& what) {
    DataTable table("R");
    for (size_t b = 0; b < blocks.size(); ++b) {
      if (b > 0) table.end_block();
      table.sema_feltoltes("R(a int, b int, c int, d text)");
      for (const reference::Row& row : blocks[b]) {
        ASSERT_TRUE(
            table.insert(row[0] + "," + row[1] + "," + row[2] + "," + row[3]));
      }
    }
    table.rendezes();
    ASSERT_EQ(table.get_table(),
              reference::sorted_after_each_block(sema, blocks))
        << what << ", " << blocks.size() << " blocks";
  };
  // Greater rows of group 7 first, rows of group 07 between, and the inner
  // cluster's rows only in the last block.
  check({{{"7", "8", "2", "x"},
          {"7", "9", "2", "x"},
          {"07", "5", "2", "x"},
          {"07", "05", "2", "y"},
          {"07", "5", "2", "y"}},
         {{"07", "05", "2", "x"}, {"07", "8", "2", "x"}, {"7", "8", "2", "y"}},
         {{"7", "5", "2", "x"}, {"7", "05", "2", "y"}, {"7", "5", "2", "y"}}},
        "the inner cluster in the last block alone");
  // Group 7's inner cluster comes alone for 12 blocks before a row below it;
  // group 07's row below it comes in the block of its first rows, after
  // them, which a row of group 007 splits, the greater row of 5 last; group
  // +7's in that block, before them. Then rows of all three by turns.
  {
    std::vector<std::vector<reference::Row>> blocks(30);
    const char* const inner[] = {"5", "05"};
    for (size_t b = 0; b < 30; ++b) {
      blocks[b].push_back({"7", inner[b % 2], "2", b % 3 ? "x" : "y"});
      if (b >= 12) blocks[b].push_back({"07", inner[b % 2], "2", "x"});
      if (b >= 20) blocks[b].push_back({"+7", inner[b % 2], "2", "x"});
    }
    blocks[12] = {{"07", "5", "2", "x"},
                  {"007", "5", "2", "x"},
                  {"07", "05", "2", "x"},
                  {"07", "5", "2", "y"},
                  {"07", "3", "2", "x"}};
    blocks[20].insert(blocks[20].begin(), {"+7", "3", "2", "x"});
    blocks[20].push_back({"+7", "5", "2", "y"});
    blocks[13].push_back({"7", "3", "2", "x"});
    blocks[25].push_back({"7", "1", "2", "x"});
    check(blocks, "rows below inner clusters after them, and in one block");
    // In the last block a row below group 07's inner cluster comes after its
    // rows: the sort does not take that inner cluster whole.
    blocks.resize(12);
    for (auto& block : blocks) block.resize(1);
    blocks.push_back({{"07", "5", "2", "x"},
                      {"007", "5", "2", "x"},
                      {"07", "05", "2", "x"},
                      {"07", "5", "2", "y"},
                      {"07", "3", "2", "x"}});
    check(blocks, "a row below an inner cluster after it in the last block");
  }
  // Sixty spellings of 7, each with its inner cluster's rows first and a
  // row below it later, at its own block: sixty splits into phases.
  {
    std::vector<std::vector<reference::Row>> blocks(240);
    std::vector<std::string> groups;
    for (std::string g = "7"; groups.size() < 60; g = "0" + g) {
      groups.push_back(g);
    }
    for (size_t i = 0; i < groups.size(); ++i) {
      blocks[2 * i].push_back({groups[i], "5", "2", "x"});
      blocks[2 * i + 1].push_back({groups[i], "05", "2", "y"});
      blocks[120 + 2 * i].push_back({groups[i], "3", "2", "x"});
      blocks[121 + 2 * i].push_back(
          {groups[rng() % groups.size()], rng() % 2 ? "5" : "05", "2", "x"});
    }
    check(blocks, "sixty groups whose rows below come later");
    blocks.resize(239);
    check(blocks, "sixty groups, the last row below in the last block");
  }
  // Greater rows of group 7 first, its inner cluster's rows and a row below
  // it only in the last block: not joined to group 7.
  check({{{"07", "5", "2", "y"}, {"7", "9", "2", "x"}, {"07", "05", "2", "y"}},
         {{"07", "5", "2", "x"}, {"7", "8", "2", "y"}, {"07", "05", "2", "x"}},
         {{"07", "05", "2", "y"},
          {"7", "5", "2", "x"},
          {"07", "5", "2", "y"},
          {"7", "05", "2", "y"},
          {"7", "3", "2", "x"},
          {"07", "5", "2", "x"}}},
        "greater rows first, the inner cluster and a row below it last");
  // Group 7's inner cluster at b alone until the last block, with one at c
  // beside 4 in its group 5, and in its group 05: not joined to group 7.
  check({{{"7", "05", "2", "x"}},
         {{"07", "05", "4", "y"}},
         {{"7", "5", "4", "x"}},
         {{"7", "05", "2", "y"}},
         {{"07", "05", "4", "y"}, {"7", "5", "02", "y"}},
         {{"07", "5", "4", "y"}},
         {{"7", "5", "4", "x"}},
         {{"7", "05", "2", "x"}, {"7", "5", "2", "y"}, {"7", "5", "4", "y"}},
         {{"7", "5", "2", "x"}},
         {{"7", "05", "4", "y"}},
         {{"7", "05", "02", "y"}, {"7", "05", "4", "x"}},
         {{"7", "3", "2", "x"}, {"07", "5", "2", "x"}}},
        "inner clusters in the groups of one alone until the last block");
  // Group 7's inner cluster alone, beside group 07's rows, until a block
  // brings rows below it: joined to its group in place where none of its
  // rows comes after the first row below it in that block and no greater
  // row comes by then, else split. Then rows of both at random.
  {
    struct Case {
      const char* what;
      size_t before;                      // blocks before
      std::vector<std::string> in_block;  // group 7's b, in order
      std::vector<std::string> greater;   // group 7's b, first in a block
      size_t greater_at;                  // before, that block
      const char* c_then = "2";  // c of every third row before that block
    };
    const Case cases[] = {
        {"rows below of two values, after its own",
         6,
         {"05", "3", "1", "3"},
         {},
         0},
        {"one of its rows after a row below", 6, {"5", "3", "05"}, {}, 0},
        {"a greater row in that block", 6, {"3", "9"}, {}, 0},
        {"a greater row before that block", 6, {"3"}, {"9"}, 2},
        {"greater rows before its first rows", 6, {"3", "1"}, {"9", "8"}, 0},
        {"an inner cluster among greater rows before",
         6,
         {"3"},
         {"9", "09"},
         3},
        {"rows below in the block of its first rows",
         0,
         {"5", "05", "3", "1"},
         {},
         0},
        {"greater rows in the block of its first rows",
         0,
         {"9", "5", "3"},
         {},
         0},
        {"an inner cluster in its groups", 6, {"3"}, {}, 0, "02"},
    };
    const char* const inner[] = {"5", "05"};
    const char* const any[] = {"5", "05", "3", "1", "9"};
    for (const Case& c : cases) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::vector<reference::Row>> blocks(c.before);
        for (size_t b = 0; b < c.before; ++b) {
          const char* const cs[] = {"2", c.c_then, "4"};
          blocks[b] = {{"7", inner[b / 2 % 2], cs[b % 3], b % 3 ? "x" : "y"},
                       {"07", inner[rng() % 2], "2", "x"}};
        }
        for (const std::string& b : c.greater) {
          blocks[c.greater_at].insert(blocks[c.greater_at].begin(),
                                      {"7", b, "2", rng() % 2 ? "x" : "y"});
        }
        if (c.before == 0) {  // rows of group 07 before, as many
          blocks.emplace_back();
          for (size_t row = 0; row < 10; ++row) {
            blocks.back().push_back({"07", inner[rng() % 2], "2", "y"});
          }
        }
        const size_t its_block = blocks.size();
        std::vector<reference::Row> block;
        for (const std::string& b : c.in_block) {
          block.push_back({"7", b, "2", rng() % 2 ? "x" : "y"});
          if (rng() % 2) block.push_back({"07", inner[rng() % 2], "2", "x"});
        }
        blocks.push_back(block);
        for (size_t b = 0; b < 8; ++b) {
          blocks.emplace_back();
          for (size_t row = rng() % 3; row-- > 0;) {
            blocks.back().push_back({rng() % 2 ? "7" : "07", any[rng() % 5],
                                     "2", rng() % 2 ? "x" : "y"});
          }
        }
        const std::string what =
            std::string(c.what) + ", round " + std::to_string(round);
        // Until that block's sort too: rows taken there stand as taken.
        check({blocks.begin(), blocks.begin() + its_block + 1},
              what + ", to its block");
        check(blocks, what);
      }
    }
  }
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 120; ++round) {
      const size_t groups = 1 + rng() % kGroups.size();
      const size_t block_count = 3 + rng() % 80;
      std::vector<std::vector<reference::Row>> blocks(block_count);
      for (size_t g = 0; g < groups; ++g) {
        const reference::Row first = {
            kGroups[g], kind.first[rng() % kind.first.size()], "2", "x"};
        const reference::Row inner = {kGroups[g], "5", "2", "x"};
        const size_t b = rng() % 3;
        if (rng() % 4 == 0) blocks[b].push_back(inner);  // before the first
        blocks[b].push_back(first);
        if (rng() % 4 == 0) blocks[rng() % 3].push_back(inner);
      }
      for (size_t b = 1; b < block_count; ++b) {
        for (size_t row = rng() % 3; row-- > 0;) {
          blocks[b].push_back(
              {kGroups[rng() % groups], kind.b[rng() % kind.b.size()],
               kind.c[rng() % kind.c.size()], rng() % 3 ? "x" : "y"});
        }
      }
      check(blocks,
            std::string(kind.name) + ", round " + std::to_string(round));
    }
  }
}

// The closed form of a flat cluster's sorts against the literal selection
// after every block: one "int" column whose texts are the groups, all of
// one number, and a text column of few values, so that most rows have
// identical ones. Rows come in blocks, most of them empty or of one row.
TEST(BlockSortsTest, FlatClusterClosedFormMatchesTheSelection) {
  // In byte order, which is the groups' refined order.
  const std::vector<std::string> kTexts = {"+07", "+7", "0007",
                                           "007", "07", "7"};
  struct Shape {
    size_t most_groups, most_values, most_rows, most_blocks;
  };
  const Shape shapes[] = {{2, 2, 12, 8},
                          {2, 4, 40, 60},
                          {6, 3, 40, 40},
                          {3, 6, 80, 300},
                          {6, 10, 120, 100}};
  std::mt19937 rng(20261218);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 300; ++round) {
      const size_t groups = 1 + rng() % shape.most_groups;
      const size_t values = 1 + rng() % shape.most_values;
      const size_t m = 1 + rng() % shape.most_rows;
      const size_t block_count = 1 + rng() % shape.most_blocks;
      // Row r: its group and value; blocks get their rows in turn.
      std::vector<std::pair<size_t, size_t>> row(m);
      std::vector<std::vector<size_t>> blocks(block_count);
      for (size_t r = 0; r < m; ++r) {
        row[r] = {rng() % groups, rng() % values};
        blocks[rng() % block_count].push_back(r);
      }
      auto text_of_row = [&](size_t r) {
        return reference::Row{
            kTexts[kTexts.size() - groups + row[r].first],
            std::string{'v', static_cast<char>('0' + row[r].second)}};
      };
      std::vector<std::vector<reference::Row>> rows(block_count);
      for (size_t b = 0; b < block_count; ++b) {
        for (const size_t r : blocks[b]) rows[b].push_back(text_of_row(r));
      }
      const std::vector<reference::Row> expected =
          reference::sorted_after_each_block({{"k", "int"}, {"v", "text"}},
                                             rows);

      // Ranks by group, then value; a value per distinct pair, a group
      // per distinct first.
      std::vector<size_t> by_rank(m);
      std::iota(by_rank.begin(), by_rank.end(), size_t{0});
      std::stable_sort(by_rank.begin(), by_rank.end(),
                       [&](size_t a, size_t b) { return row[a] < row[b]; });
      std::vector<uint32_t> group_first, value_first, value_of(m);
      for (size_t i = 0; i < m; ++i) {
        const size_t r = by_rank[i];
        if (i == 0 || row[r] != row[by_rank[i - 1]]) {
          if (i == 0 || row[r].first != row[by_rank[i - 1]].first) {
            group_first.push_back(static_cast<uint32_t>(value_first.size()));
          }
          value_first.push_back(static_cast<uint32_t>(i));
        }
        value_of[r] = static_cast<uint32_t>(value_first.size() - 1);
      }
      group_first.push_back(static_cast<uint32_t>(value_first.size()));
      value_first.push_back(static_cast<uint32_t>(m));
      FlatClusterReplay replay(group_first, value_first);
      size_t empty = 0;
      for (const std::vector<size_t>& block : blocks) {
        if (block.empty()) {
          ++empty;
          continue;
        }
        replay.sorts_without_rows(empty);
        empty = 0;
        for (const size_t r : block) replay.arrive(value_of[r]);
        replay.sort();
      }
      replay.sorts_without_rows(empty);
      std::vector<reference::Row> got;
      for (const uint32_t i : replay.order()) {
        got.push_back(text_of_row(by_rank[i]));
      }
      ASSERT_EQ(got, expected)
          << groups << " groups, " << values << " values, " << m << " rows, "
          << block_count << " blocks, round " << round;
    }
  }
}

}  // namespace
}  // namespace reljoin
