#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bucket_moves.h"
#include "datatable.h"
#include "make_table.h"
#include "radix.h"
#include "reference.h"
#include "relation_samples.h"
#include "row_sorter.h"
#include "workers.h"

namespace reljoin {
namespace {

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
  const UninitVector<Cell> sorted = sorter.sort_rows(
      UninitVector<Cell>(table.cells(), table.cells() + n * width), n);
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
          const UninitVector<Cell> sorted = sorter.sort_rows(
              UninitVector<Cell>(table.cells(), table.cells() + n_rows * width),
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
    const UninitVector<Cell> sorted = sorter.sort_rows(
        UninitVector<Cell>(table.cells(), table.cells() + 2 * n), n);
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
