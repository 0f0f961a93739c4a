// The slow, literal algorithms that the fast ones must agree with: the
// selection sort of rows and the nested-loop join.
#ifndef RELJOIN_TESTS_REFERENCE_H_
#define RELJOIN_TESTS_REFERENCE_H_

#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform.h"

namespace reljoin::reference {

using Row = std::vector<std::string>;
using Sema = std::map<std::string, std::string>;

inline bool kisebb(const std::string& a, const std::string& b,
                   const std::string& type) {
  if (type == "int") return atoi32(a) < atoi32(b);
  return a < b;
}

// Walks as many columns as x has values.
inline bool svkisebb(const Sema& sema, const Row& x, const Row& y) {
  auto column = sema.begin();
  for (size_t k = 0; k < x.size(); ++k, ++column) {
    if (kisebb(x[k], y[k], column->second)) return true;
    if (x[k] != y[k]) return false;
  }
  return false;
}

inline std::list<Row>::iterator maxkiv(const Sema& sema,
                                       std::list<Row>& table) {
  auto candidate = table.begin();
  for (auto r = table.begin(); r != table.end(); ++r) {
    if (svkisebb(sema, *candidate, *r)) candidate = r;
  }
  return candidate;
}

// Repeatedly moves the greatest row to the front of the output.
inline std::vector<Row> rendezes(const Sema& sema, std::vector<Row> rows) {
  std::list<Row> table(rows.begin(), rows.end());
  std::list<Row> sorted;
  const size_t n = table.size();
  for (size_t i = 0; i < n; ++i) {
    auto greatest = maxkiv(sema, table);
    sorted.push_front(*greatest);
    table.erase(greatest);
  }
  return std::vector<Row>(sorted.begin(), sorted.end());
}

struct Relation {
  Sema sema;
  std::vector<Row> rows;  // values in name order
};

// Every left row with every right row, in stored order; pairs whose shared
// columns hold the same texts give a row. The result is sorted by
// rendezes() above. A left relation without columns carries the right
// relation's columns.
inline Relation join(const Relation& left, const Relation& right) {
  Relation result;
  result.sema = left.sema;
  for (const auto& [name, type] : right.sema) result.sema.emplace(name, type);
  for (const Row& x : left.rows) {
    std::map<std::string, std::string> xv;
    size_t k = 0;
    for (const auto& column : left.sema) xv[column.first] = x[k++];
    for (const Row& y : right.rows) {
      std::map<std::string, std::string> values = xv;
      bool match = true;
      k = 0;
      for (const auto& column : right.sema) {
        auto [it, added] = values.emplace(column.first, y[k]);
        if (!added && it->second != y[k]) match = false;
        ++k;
      }
      if (!match) continue;
      Row row;
      for (const auto& column : result.sema)
        row.push_back(values[column.first]);
      result.rows.push_back(std::move(row));
    }
  }
  result.rows = rendezes(result.sema, std::move(result.rows));
  return result;
}

}  // namespace reljoin::reference

#endif  // RELJOIN_TESTS_REFERENCE_H_
