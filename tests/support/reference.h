// The slow, literal algorithms that the fast ones must agree with: list
// splitting, the home platform's integer conversion, the selection sort of
// rows and the nested-loop join. Each is written step by step from the rule
// it implements and uses nothing of the program, so that a fault in the
// program's helpers cannot hide in the reference too. Shared by the tests
// and the fuzzer.
#ifndef RELJOIN_TESTS_SUPPORT_REFERENCE_H_
#define RELJOIN_TESTS_SUPPORT_REFERENCE_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace reljoin::reference {

using Row = std::vector<std::string>;
using Sema = std::map<std::string, std::string>;

// The text without leading and trailing spaces (0x20 only).
inline std::string trim(const std::string& text) {
  std::string::size_type first = 0;
  while (first < text.size() && text[first] == ' ') first = first + 1;
  std::string::size_type last = text.size();
  while (last > first && text[last - 1] == ' ') last = last - 1;
  return text.substr(first, last - first);
}

// The item list of a list-shaped text, step by step: take the list text
// out (between the first "(" and the last ")", with the one-sided and
// reversed cases), append one separator, then take trimmed pieces up to the
// next separator until the rest is empty or starts with a separator.
inline std::vector<std::string> paramlistfelbontas(const std::string& text,
                                                   char separator) {
  const std::string::size_type open = text.find('(');
  const std::string::size_type close = text.rfind(')');
  std::string list;
  if (open != std::string::npos && close != std::string::npos) {
    if (open < close) {
      list = text.substr(open + 1, close - open - 1);
    } else {
      list = text.substr(open + 1);
    }
  } else if (open != std::string::npos) {
    list = text.substr(open + 1);
  } else if (close != std::string::npos) {
    list = text.substr(0, close);
  } else {
    list = text;
  }
  std::string rest = list + separator;
  std::vector<std::string> items;
  while (!rest.empty() && rest[0] != separator) {
    const std::string::size_type cut = rest.find(separator);
    items.push_back(trim(rest.substr(0, cut)));
    rest = rest.substr(cut + 1);
  }
  return items;
}

// The text before the first space, or all of it.
inline std::string oszlopnev(const std::string& declaration) {
  const std::string::size_type space = declaration.find(' ');
  if (space == std::string::npos) return declaration;
  return declaration.substr(0, space);
}

// The text after the last space, or all of it.
inline std::string oszloptipus(const std::string& declaration) {
  const std::string::size_type space = declaration.rfind(' ');
  if (space == std::string::npos) return declaration;
  return declaration.substr(space + 1);
}

// The home platform's atoi: white space skipped, an optional sign, the
// decimal digits up to the first other byte; no digits give 0. Numbers
// beyond the signed 32-bit range give its nearer end.
inline int32_t atoi(const std::string& text) {
  std::string::size_type i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
          text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
    i = i + 1;
  }
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') sign = -1;
    i = i + 1;
  }
  std::string digits;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!(digits.empty() && text[i] == '0')) digits += text[i];
    i = i + 1;
  }
  // Eleven significant digits are beyond the range whatever they are.
  if (digits.size() > 10) return sign > 0 ? INT32_MAX : INT32_MIN;
  const long long value = digits.empty() ? 0 : sign * std::stoll(digits);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

inline bool kisebb(const std::string& a, const std::string& b,
                   const std::string& type) {
  if (type == "int") return atoi(a) < atoi(b);
  // Byte-wise: each byte as an unsigned number.
  const std::string::size_type n = a.size() < b.size() ? a.size() : b.size();
  for (std::string::size_type i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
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

// The rows after a sort at the end of each block: each block's rows go
// behind the rows as the sort before left them, and then all are sorted by
// rendezes() above. One sort per block, a block without rows included.
inline std::vector<Row> sorted_after_each_block(
    const Sema& sema, const std::vector<std::vector<Row>>& blocks) {
  std::vector<Row> rows;
  for (const std::vector<Row>& block : blocks) {
    rows.insert(rows.end(), block.begin(), block.end());
    rows = rendezes(sema, rows);
  }
  return rows;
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

#endif  // RELJOIN_TESTS_SUPPORT_REFERENCE_H_
