#include "join.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "datatable.h"
#include "make_table.h"
#include "reference.h"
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

}  // namespace
}  // namespace reljoin
