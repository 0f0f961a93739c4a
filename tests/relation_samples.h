// Relations for the tests of the relation, its sort and its join: random
// relations full of values that collide as numbers, their table text, and
// sorts checked against the literal selection on pools of workers.
#ifndef RELJOIN_TESTS_RELATION_SAMPLES_H_
#define RELJOIN_TESTS_RELATION_SAMPLES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datatable.h"
#include "make_table.h"
#include "reference.h"
#include "text_out.h"
#include "workers.h"

namespace reljoin {

// The table text, with "|" for line ends: compact expected values.
inline std::string text_of(const DataTable& table) {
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

// Random relations full of values that collide as numbers but not as
// texts, so that the order of equivalent rows is exercised.
struct RandomRelation {
  std::string header;
  std::vector<std::string> lines;
  reference::Relation relation;  // the same rows for the reference
};

inline const std::vector<std::string> kCollidingValues = {
    "7", "07", "007", "+7", "8", "-1", "abc", "0", "x", "", "10", "9"};

inline RandomRelation random_relation(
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

inline std::vector<std::string> random_columns(std::mt19937& rng) {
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
inline const std::vector<Workers*>& pools() {
  static Workers one(1), two(2), eight(8);
  static const std::vector<Workers*> all = {&one, &two, &eight};
  return all;
}
inline constexpr size_t kFewRowsARange = 2;

// Sorts a copy of `table` on each pool and checks its rows against the
// literal repeated selection from the order they stood in.
inline ::testing::AssertionResult sorts_as_selection(const DataTable& table) {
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

}  // namespace reljoin

#endif  // RELJOIN_TESTS_RELATION_SAMPLES_H_
