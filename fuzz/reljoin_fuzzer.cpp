// libFuzzer target: the bytes of an input file run through the same code as
// a real run, in memory, with failures returned instead of ending the
// process.
//
// Inputs are capped at kMaxInput bytes, and inputs whose join chain could
// produce a huge result are skipped, so that the time goes into variety of
// input rather than into large products. Beyond "no crash" the target
// checks what must hold for every run:
//  - a failure is one non-empty line: a known message and a detail that
//    starts with the input name, and never "out of memory" for these sizes;
//  - a report starts with the join line and ends with a line end, and is
//    the same report that the separate steps give;
//  - every printed relation and the result are in the typed row order, and
//    small ones, shuffled and sorted again, in exactly the order of
//    repeated selection that rendezes() documents;
//  - each join step has exactly the rows and columns of a nested-loop join.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "platform.h"
#include "reader.h"
#include "report.h"
#include "run.h"

namespace {

constexpr size_t kMaxInput = 4096;
// Bound on the work of the join chain: rows times (columns + 1) of every
// intermediate result.
constexpr uint64_t kMaxCells = 100000;
constexpr char kInputName[] = "fuzz.txt";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reljoin_fuzzer: check failed: %s\n", what);
  std::abort();
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// An upper bound of the work of joining `relations` left to right: a join
// has at most the product of the row counts and at most the sum of the
// column counts.
uint64_t chain_cost(const std::vector<reljoin::DataTable>& relations) {
  uint64_t rows = 1;
  uint64_t columns = 0;
  uint64_t worst = 0;
  for (const reljoin::DataTable& relation : relations) {
    rows = saturating_mul(rows, relation.row_count());
    columns += relation.column_count();
    const uint64_t cost = saturating_mul(rows, columns + 1);
    if (cost > worst) worst = cost;
  }
  return worst;
}

void check_failure(const reljoin::Failure& failure) {
  static const char* const kKnown[] = {
      reljoin::kNoRelation, reljoin::kBadDataLine, reljoin::kOtherColumns};
  bool known = false;
  for (const char* message : kKnown) known |= failure.message == message;
  check(known, "a failure of an in-memory run has a known message");
  check(failure.detail.rfind(kInputName, 0) == 0,
        "a failure's detail starts with the input name");
  check(
      (failure.message + " " + failure.detail).find('\n') == std::string::npos,
      "a failure is one line");
}

// Adjacent rows in the typed order: none is less than the one before it.
void check_sorted(const reljoin::DataTable& table) {
  const std::vector<reljoin::DataTable::Row> rows = table.get_table();
  for (size_t i = 1; i < rows.size(); ++i) {
    check(!table.svkisebb(rows[i], rows[i - 1]), "rows are in typed order");
  }
}

// The row order that rendezes() documents, computed the slow way: take the
// first greatest remaining row (a scan that moves on to a row only when it
// is greater) and put it in front of those taken before.
std::vector<reljoin::DataTable::Row> selection_order(
    const reljoin::DataTable& table,
    std::vector<reljoin::DataTable::Row> rows) {
  std::vector<reljoin::DataTable::Row> sorted(rows.size());
  for (size_t out = rows.size(); out-- > 0;) {
    size_t greatest = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (table.svkisebb(rows[greatest], rows[i])) greatest = i;
    }
    sorted[out] = std::move(rows[greatest]);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(greatest));
  }
  return sorted;
}

// Sorts the rows of `table` again after a shuffle chosen by `seed` and
// compares rendezes() with selection_order(). Small tables only: the
// reference is quadratic.
void check_sort_order(const reljoin::DataTable& table, uint64_t seed) {
  constexpr size_t kMaxRows = 200;
  const size_t n = table.row_count();
  if (n < 2 || n > kMaxRows || table.column_count() == 0) return;
  std::vector<reljoin::DataTable::Row> rows = table.get_table();
  for (size_t i = n; i > 1; --i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(rows[i - 1], rows[(seed >> 33) % i]);
  }

  // The same columns, declared in name order, so that values go in as they
  // are; then the shuffled rows.
  reljoin::DataTable copy("copy");
  copy.sema_feltoltes("copy(" + table.get_sema_str() + ")");
  if (copy.get_sema() != table.get_sema() ||
      copy.declared_count() != copy.column_count()) {
    return;
  }
  std::vector<std::string_view> items;
  for (const auto& row : rows) {
    items.assign(row.begin(), row.end());
    check(copy.insert_items(items), "a row of a relation fits its copy");
  }
  copy.rendezes();
  check(copy.get_table() == selection_order(table, rows),
        "rows are in the order of repeated selection");
}

struct JoinShape {
  uint64_t rows = 0;
  size_t columns = 0;
};

// Rows and columns of the natural join (or product) of `left` and `right`:
// rows counted by comparing every pair on the shared column names.
JoinShape nested_loop_join(const reljoin::DataTable& left,
                           const reljoin::DataTable& right) {
  std::vector<std::pair<size_t, size_t>> shared;
  {
    const reljoin::DataTable::Sema ls = left.get_sema();
    const reljoin::DataTable::Sema rs = right.get_sema();
    size_t li = 0;
    for (const auto& column : ls) {
      size_t ri = 0;
      for (const auto& other : rs) {
        if (column.first == other.first) shared.emplace_back(li, ri);
        ++ri;
      }
      ++li;
    }
  }
  JoinShape shape;
  shape.columns = left.column_count() + right.column_count() - shared.size();
  for (size_t l = 0; l < left.row_count(); ++l) {
    for (size_t r = 0; r < right.row_count(); ++r) {
      bool match = true;
      for (const auto& [lc, rc] : shared) {
        if (left.value(l, lc) != right.value(r, rc)) {
          match = false;
          break;
        }
      }
      shape.rows += match;
    }
  }
  return shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The steps one by one, to bound the work and to check each of them.
  std::string text = bytes;
  text.resize(reljoin::text_mode_length(text));
  reljoin::Batch batch;
  const std::optional<reljoin::Failure> read_failure =
      reljoin::read_batch(text, kInputName, batch);
  if (!read_failure) reljoin::sort_pending(batch);
  if (!read_failure && chain_cost(batch.relations) > kMaxCells) return -1;

  std::string report;
  const std::optional<reljoin::Failure> failure =
      reljoin::run_in_memory(kInputName, bytes, report);

  check(!failure || failure->message != reljoin::kOutOfMemory,
        "no shortage of memory at these sizes");
  check(failure.has_value() == read_failure.has_value(),
        "a run fails exactly when reading fails");
  if (failure) {
    check(!failure->message.empty(), "a failure has a message");
    check(failure->message == read_failure->message &&
              failure->detail == read_failure->detail,
          "a run reports the failure of reading");
    check_failure(*failure);
    return 0;
  }

  check(report.rfind("join(", 0) == 0, "a report starts with \"join(\"");
  check(report.size() >= reljoin::kLineEnd.size() &&
            std::string_view(report).substr(
                report.size() - reljoin::kLineEnd.size()) == reljoin::kLineEnd,
        "a report ends with a line end");

  check(batch.relations.size() == batch.names.size(),
        "one relation per listed name");
  const uint64_t seed = std::hash<std::string>()(bytes);
  for (const reljoin::DataTable& relation : batch.relations) {
    check_sorted(relation);
    check_sort_order(relation, seed);
  }
  reljoin::DataTable result = batch.relations.front();
  for (size_t i = 1; i < batch.relations.size(); ++i) {
    const JoinShape expected = nested_loop_join(result, batch.relations[i]);
    result = result.join(batch.relations[i]);
    check(result.row_count() == expected.rows,
          "a join has the rows of the nested-loop join");
    check(result.column_count() == expected.columns,
          "a join has the union of the columns");
    check_sorted(result);
  }
  check_sort_order(result, seed);

  reljoin::TextOut out;
  reljoin::write_report(batch, result, out);
  check(out.text() == report, "the steps give the report of the run");
  return 0;
}
