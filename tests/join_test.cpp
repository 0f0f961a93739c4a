#include "join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "chain.h"
#include "datatable.h"
#include "hash.h"
#include "key_index.h"
#include "make_table.h"
#include "merge_walk.h"
#include "reference.h"
#include "relation_samples.h"
#include "result_columns.h"
#include "workers.h"

namespace reljoin {
namespace {

// A join that consumes its inputs works through the left rows in rounds and
// gives back the input rows that no later round reads; under
// AddressSanitizer those rows are poisoned, so a read of one fails the
// test. The left relations have a few thousand rows, enough for several
// rounds, with key runs that cross the rounds' borders on both sides. The
// rows must be those of the join that keeps its inputs (checked against
// the nested loop in datatable_test), with any number of workers; where the
// result is small the nested loop itself is the expectation.
TEST(ConsumingJoinTest, RoundsThatGiveRowsBackFindTheRowsOfTheNestedLoop) {
  struct Case {
    const char* what;
    std::string left_header, right_header;
    // Key values of the left and the right rows.
    std::vector<std::string> left_keys, right_keys;
    size_t left_rows, right_rows;
    bool sorted;
  };
  // The right rows: the key, then one more value where the right header
  // declares two columns, in the header's order.
  auto numbers = [](int first, int count, int step) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      keys.push_back(std::to_string(first + i * step));
    }
    return keys;
  };
  auto texts = [](const std::string& stem, int count) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(stem + std::to_string(i));
    return keys;
  };
  const std::vector<std::string> few = numbers(-2, 6, 3);
  const Case cases[] = {
      // The walk: a few keys, so every run of right rows serves left rows
      // of every round.
      {"walk, few keys", "L(a int, z text)", "R(a int, b text)", few, few, 5000,
       30, true},
      // The walk past long runs of right rows that no left row matches.
      {"walk, sparse keys", "L(a int, z text)", "R(a int, b text)",
       numbers(0, 3000, 2), numbers(-1000, 8000, 1), 5000, 6000, true},
      // Key texts of nine bytes and more live in arenas.
      {"walk, long texts", "L(a text, z text)", "R(a text, b text)",
       texts("hosszu-kulcs-", 900), texts("hosszu-kulcs-", 1200), 4500, 3000,
       true},
      // Each side in order, but 750 written as 0750 on the right: the walk
      // tells the two texts apart instead of giving up, which it could not
      // do once rows went back.
      {"walk, 750 and 0750",
       "L(a int, z text)",
       "R(a int, b text)",
       numbers(0, 1000, 1),
       {"3", "0750", "751"},
       4000,
       20,
       true},
      // The index: rows not in key order.
      {"index", "L(a int, z text)", "R(b text, a int)", numbers(0, 500, 1),
       numbers(0, 700, 1), 5000, 900, false},
      // A product: no shared column.
      {"product",
       "L(a int, z text)",
       "R(c text)",
       few,
       {"p", "q", "r"},
       3000,
       3,
       true},
      // Inputs and results of several huge pages, whose memory moves from
      // the rows consumed to the rows written: a walk whose left rows find
      // no match or one, about three in four a match ...
      {"walk, large", "L(a int, z text)", "R(a int, b text)",
       numbers(0, 3000, 2), numbers(-1000, 8000, 1), 700000, 6000, true},
      // ... and a product, every left row three matches.
      {"product, large",
       "L(a int, z text)",
       "R(c text)",
       few,
       {"p", "q", "r"},
       400000,
       3,
       true},
      // A result small enough for the nested loop.
      {"walk, small result", "L(a int, z text)", "R(a int, b text)",
       numbers(0, 5000, 1), numbers(0, 5000, 1), 3000, 60, true},
  };
  // "a,b", built in steps (GCC 12 warns wrongly about the one expression).
  auto pair_line = [](std::string a, const std::string& b) {
    a += ',';
    a += b;
    return a;
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    const bool key_first = c.right_header[2] == 'a';
    const bool one_column = c.right_header.find(',') == std::string::npos;
    std::vector<std::string> left_lines, right_lines;
    for (size_t i = 0; i < c.left_rows; ++i) {
      left_lines.push_back(pair_line(c.left_keys[rng() % c.left_keys.size()],
                                     std::to_string(rng() % 50)));
    }
    for (size_t i = 0; i < c.right_rows; ++i) {
      const std::string key = c.right_keys[rng() % c.right_keys.size()];
      std::string other = "v";
      other += std::to_string(rng() % 7);
      right_lines.push_back(one_column  ? key
                            : key_first ? pair_line(key, other)
                                        : pair_line(other, key));
    }
    DataTable left = make_table("L", c.left_header, left_lines);
    DataTable right = make_table("R", c.right_header, right_lines);
    if (c.sorted) {
      left.rendezes();
      right.rendezes();
    }
    const DataTable kept = left.join(right);
    ASSERT_GT(kept.row_count(), 0u) << c.what;
    if (kept.row_count() <= 300) {
      const reference::Relation l{left.get_sema(), left.get_table()};
      const reference::Relation r{right.get_sema(), right.get_table()};
      ASSERT_EQ(kept.get_table(), reference::join(l, r).rows) << c.what;
    }
    for (unsigned count : {1u, 2u, 8u}) {
      Workers workers(count);
      const DataTable consumed =
          DataTable::join_consuming(left, right, workers);
      ASSERT_EQ(consumed.get_sema(), kept.get_sema()) << c.what;
      ASSERT_EQ(consumed.get_table(), kept.get_table())
          << c.what << ", " << count << " workers";
    }
  }
}

// Joins through the key index: the right relation's key column stands after
// another in name order, so no walk applies. The index groups the right
// rows by key into buckets of their hashes; buckets that hold several keys,
// keys with long runs of rows beside keys with one, long texts that differ
// only at their ends, and texts that tie as numbers but differ as texts
// must each find exactly the rows of the nested loop, in its order, under
// several hash keys (so that different keys share buckets) and whether the
// join keeps or consumes its inputs.
TEST(KeyIndexJoinTest, FindsTheRowsOfTheNestedLoop) {
  std::vector<std::string> prefixed;
  const std::string prefix = "kozos-elotag-hosszu-kulcs";
  prefixed.push_back(prefix);
  for (int i = 0; i < 40; ++i) prefixed.push_back(prefix + std::to_string(i));
  std::vector<std::string> skewed = {"gyakori-hosszu-kulcs"};
  for (int i = 0; i < 60; ++i) skewed.push_back("ritka-" + std::to_string(i));
  struct Case {
    const char* what;
    std::string left_header, right_header;
    std::vector<std::string> left_values, right_values;
    // Out of 100 right rows, how many take the first right value.
    int first_share;
    size_t right_rows;
  };
  const std::vector<std::string> forms = {"7", "07", "007", "+7", "",
                                          "8", "x",  "-0",  "0"};
  const Case cases[] = {
      {"long texts with a common prefix", "L(k text, z int)",
       "R(k text, c text)", prefixed, prefixed, 0, 120},
      {"numbers written several ways, empty texts", "L(k int, z int)",
       "R(k int, c text)", forms, forms, 0, 60},
      {"one key on most right rows", "L(k text, z int)", "R(k text, c text)",
       skewed, skewed, 80, 200},
      {"keys that no right row has",
       "L(k text, z int)",
       "R(k text, c text)",
       prefixed,
       {prefix + "0", prefix + "1", "rovid"},
       0,
       30},
      {"no right rows", "L(k text, z int)", "R(k text, c text)", prefixed,
       prefixed, 0, 0},
      {"two key columns", "L(k text, j int, z int)", "R(k text, j int, c text)",
       forms, forms, 0, 80},
  };
  std::mt19937 rng(29);
  for (const uint64_t seed : {1ull, 2ull, 0x5eedull}) {
    set_hash_seed(seed);
    for (const Case& c : cases) {
      const bool two_keys = c.left_header.find(" j ") != std::string::npos;
      auto pick = [&](const std::vector<std::string>& values, int first_share) {
        const std::string& value = static_cast<int>(rng() % 100) < first_share
                                       ? values[0]
                                       : values[rng() % values.size()];
        return value.empty() ? std::string(" ") : value;
      };
      std::vector<std::string> left_lines, right_lines;
      for (int i = 0; i < 300; ++i) {
        std::string line = pick(c.left_values, 0) + ",";
        if (two_keys) line += std::to_string(rng() % 3) + ",";
        left_lines.push_back(line + std::to_string(rng() % 1000));
      }
      for (size_t i = 0; i < c.right_rows; ++i) {
        std::string line = pick(c.right_values, c.first_share) + ",";
        if (two_keys) line += std::to_string(rng() % 3) + ",";
        right_lines.push_back(line + "v" + std::to_string(i));
      }
      const DataTable left = make_table("L", c.left_header, left_lines);
      const DataTable right = make_table("R", c.right_header, right_lines);
      const reference::Relation l{left.get_sema(), left.get_table()};
      const reference::Relation r{right.get_sema(), right.get_table()};
      const std::vector<reference::Row> expected = reference::join(l, r).rows;
      ASSERT_EQ(left.join(right).get_table(), expected)
          << c.what << ", seed " << seed;
      // With more than one worker the index is built on them.
      for (unsigned count : {1u, 2u, 8u}) {
        Workers workers(count);
        ASSERT_EQ(
            DataTable::join_consuming(left, right, workers, 0).get_table(),
            expected)
            << c.what << ", seed " << seed << ", " << count << " workers";
      }
    }
  }
}

// The index built on workers holds the same entries, in the same order, as
// the one built on one thread, and finds the same rows: the buckets are
// counted, placed and copied in ranges, and a range that took a bucket too
// many or too few, or placed a bucket's rows out of stored order, would
// show. Every right row has its own value column, so that rows of one key
// differ. The keys: one key on most rows, each key unique, a few keys on
// many rows each, numbers written several ways, long texts with a common
// prefix, two key columns, and no rows or one; several hash keys, so that
// different keys share buckets differently.
TEST(KeyIndexTest, BuiltOnWorkersEqualsTheIndexBuiltOnOneThread) {
  struct Case {
    const char* what;
    std::string header;  // the key columns j and k, then v
    size_t rows;
    // The key of right row i, drawn from `rng`.
    std::function<std::string(size_t, std::mt19937&)> key;
  };
  const std::string prefix = "kozos-elotag-hosszu-kulcs-";
  const Case cases[] = {
      {"one key on most rows", "R(k text, v text)", 3000,
       [](size_t, std::mt19937& rng) {
         return rng() % 10 < 8 ? std::string("gyakori")
                               : std::to_string(rng() % 500);
       }},
      {"unique keys", "R(k int, v text)", 5000,
       [](size_t i, std::mt19937&) { return std::to_string(i * 7919 % 5000); }},
      {"few keys, many rows each", "R(k text, v text)", 4000,
       [](size_t, std::mt19937& rng) {
         std::string key = "k";
         key += std::to_string(rng() % 9);
         return key;
       }},
      {"numbers written several ways", "R(k int, v text)", 2000,
       [](size_t, std::mt19937& rng) {
         static const char* const kForms[] = {"7",  "07", "+7", "007",
                                              "-0", "0",  "8"};
         return std::string(kForms[rng() % 7]) + std::to_string(rng() % 40);
       }},
      {"long texts, common prefix", "R(k text, v text)", 3000,
       [&](size_t, std::mt19937& rng) {
         return prefix + std::to_string(rng() % 700);
       }},
      {"two key columns", "R(j int, k text, v text)", 3000,
       [](size_t, std::mt19937& rng) {
         return std::to_string(rng() % 5) + ",x" + std::to_string(rng() % 60);
       }},
      {"no rows", "R(k text, v text)", 0,
       [](size_t, std::mt19937&) { return std::string("a"); }},
      {"one row", "R(k text, v text)", 1,
       [](size_t, std::mt19937&) { return std::string("a"); }},
  };
  for (const uint64_t seed : {1ull, 2ull, 0x5eedull}) {
    set_hash_seed(seed);
    for (const Case& c : cases) {
      std::mt19937 rng(static_cast<unsigned>(seed));
      std::vector<std::string> lines;
      for (size_t i = 0; i < c.rows; ++i) {
        lines.push_back(c.key(i, rng) + ",v" + std::to_string(i));
      }
      const DataTable right = make_table("R", c.header, lines);
      const size_t width = right.column_count();
      const std::vector<size_t> keys =
          width == 3 ? std::vector<size_t>{0, 1} : std::vector<size_t>{0};
      const KeyIndex serial(right.cells(), width, c.rows, keys);
      // The rows that a probe with each right row's key finds.
      auto found = [&](const KeyIndex& index) {
        std::vector<std::vector<size_t>> rows(c.rows);
        for (size_t r = 0; r < c.rows; ++r) {
          const Cell* const row = right.cells() + r * width;
          index.find(row, keys, KeyIndex::hash(row, keys),
                     [&](size_t i) { rows[r].push_back(i); });
        }
        return rows;
      };
      const std::vector<std::vector<size_t>> serial_found = found(serial);
      for (size_t r = 0; r < c.rows; ++r) {
        ASSERT_FALSE(serial_found[r].empty()) << c.what << ", row " << r;
      }
      for (unsigned count : {2u, 8u}) {
        Workers workers(count);
        const KeyIndex parallel(right.cells(), width, c.rows, keys, &workers,
                                0);
        ASSERT_EQ(parallel.stride(), serial.stride());
        // The entries, each with the word in front of its row.
        const size_t cells = c.rows * serial.stride();
        ASSERT_EQ(0, std::memcmp(serial.rows() - 1, parallel.rows() - 1,
                                 cells * sizeof(Cell)))
            << c.what << ", seed " << seed << ", " << count << " workers";
        ASSERT_EQ(found(parallel), serial_found)
            << c.what << ", seed " << seed << ", " << count << " workers";
      }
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

// The join chain builds a run of products and joins with one-row relations
// as one product, sorted once, where it can tell that sorting has one
// outcome, and step by step otherwise. Either way the result must be the
// nested-loop chain's. The chains are shaped to make such runs: most
// relations have one row or none and few columns from a small pool, so
// that a later relation often shares a column with an earlier one of the
// run and keeps or drops rows of it (two of them may disagree on one
// column); some have several rows, some of them "int" columns with a number
// written two ways (7 and 07), which must make the chain go step by step;
// the first relation is sometimes large.
TEST(JoinChainTest, RunsBuiltInOnePassGiveTheRowsOfTheSteps) {
  const std::vector<std::string> kNames = {"a", "b", "c", "d", "e", "f", "g"};
  const std::vector<std::string> kValues = {
      "7", "07", "1", "x", " ", "-0", "0", "long value x", "long value y"};
  std::mt19937 rng(31);
  for (int round = 0; round < 1500; ++round) {
    const size_t count = 2 + rng() % 6;
    std::vector<DataTable> relations;
    std::vector<reference::Relation> inputs;
    std::string described;
    for (size_t i = 0; i < count; ++i) {
      std::vector<std::string> names;
      for (const std::string& name : kNames) {
        if (rng() % 5 == 0) names.push_back(name);
      }
      std::shuffle(names.begin(), names.end(), rng);
      // Built in steps (GCC 12 warns wrongly about the one expression).
      std::string name = "R";
      name += std::to_string(i);
      std::string header = name;
      header += '(';
      for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) header += ", ";
        header += names[k];
        header += rng() % 2 ? " int" : " text";
      }
      header += ')';
      // Mostly one row or none; the first relation sometimes many.
      const size_t draw = rng() % 10;
      size_t rows = draw < 4 ? 1 : draw < 6 ? 0 : draw < 9 ? 2 + rng() % 3 : 1;
      if (i == 0 && rng() % 4 == 0) rows = 40 + rng() % 40;
      // Values from the first few of the pool, or from all of it.
      const size_t pool = rng() % 3 == 0 ? kValues.size() : 3;
      std::vector<std::string> lines;
      for (size_t r = 0; r < rows && !names.empty(); ++r) {
        std::string line;
        for (size_t k = 0; k < names.size(); ++k) {
          if (k > 0) line += ',';
          line += kValues[rng() % pool];
        }
        lines.push_back(line);
      }
      DataTable table = make_table(name, header, lines);
      table.rendezes();
      described += header;
      described += ' ';
      described += std::to_string(lines.size());
      described += " rows; ";
      inputs.push_back({table.get_sema(), table.get_table()});
      relations.push_back(std::move(table));
    }
    reference::Relation expected = inputs[0];
    for (size_t i = 1; i < count; ++i) {
      expected = reference::join(expected, inputs[i]);
    }
    Workers workers(1 + round % 2);
    const DataTable result = join_left_to_right(std::move(relations), workers);
    ASSERT_EQ(result.get_nev(), "result") << described;
    ASSERT_EQ(result.get_sema(), expected.sema) << described;
    ASSERT_EQ(result.get_table(), expected.rows) << described;
  }
}

}  // namespace
}  // namespace reljoin

namespace reljoin {
namespace {

// The longest run of one key that the order check finds, in ranges on
// several workers, is the most rows that share a key, counted here
// directly: a run that crosses from one range into the next, or fills
// ranges whole, counts once. It bounds the pairs of a join before its rows
// are written, so a run found too short would let a join through that
// cannot be held.
TEST(MergeWalkTest, LongestRunOfOneKeyIsTheMostRowsWithOneKey) {
  struct Case {
    const char* what;
    size_t rows;
    std::function<int(size_t, std::mt19937&)> key;  // of row i, ascending
  };
  const Case cases[] = {
      {"one key", 5000, [](size_t, std::mt19937&) { return 5; }},
      {"each key once", 5000, [](size_t i, std::mt19937&) { return int(i); }},
      {"runs of random length", 5000,
       [](size_t i, std::mt19937& rng) { return int(i / (1 + rng() % 300)); }},
      {"one long run in the middle", 4999,
       [](size_t i, std::mt19937&) {
         return i < 100 ? int(i) : i < 4500 ? 100 : int(i);
       }},
      {"no rows", 0, [](size_t, std::mt19937&) { return 0; }},
      {"one row", 1, [](size_t, std::mt19937&) { return 0; }},
  };
  std::mt19937 rng(41);
  for (const Case& c : cases) {
    std::vector<int> keys;
    for (size_t i = 0; i < c.rows; ++i) keys.push_back(c.key(i, rng));
    std::sort(keys.begin(), keys.end());
    size_t expected = 0;
    for (size_t i = 0, run = 0; i < keys.size(); ++i) {
      run = i > 0 && keys[i] == keys[i - 1] ? run + 1 : 1;
      expected = std::max(expected, run);
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i < keys.size(); ++i) {
      lines.push_back(std::to_string(keys[i]) + ",v" + std::to_string(i));
    }
    DataTable left = make_table("L", "L(k int, v text)", lines);
    left.rendezes();
    const DataTable right = make_table("R", "R(k int, w text)", {"1,x"});
    const MergeWalk walk(left, right,
                         result_columns(left.sema(), right.sema()));
    ASSERT_TRUE(walk.applies()) << c.what;
    for (const unsigned count : {1u, 2u, 3u, 8u}) {
      Workers workers(count);
      size_t longest = 0;
      ASSERT_TRUE(ascending(walk, false, keys.size(), workers, longest))
          << c.what;
      EXPECT_EQ(longest, expected) << c.what << ", " << count << " workers";
    }
  }
}

}  // namespace
}  // namespace reljoin
