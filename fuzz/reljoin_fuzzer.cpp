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
//  - each join step has exactly the columns and the rows, in order, of the
//    literal nested-loop join sorted by repeated selection;
//  - reading in pieces, and in ranges on two threads, gives what reading
//    whole gives, and that is what the literal reading of the format gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "input_reference.h"
#include "pieces.h"
#include "platform.h"
#include "reader.h"
#include "reference.h"
#include "report.h"
#include "run.h"
#include "workers.h"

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

// Sorts the rows of `table` again after a shuffle chosen by `seed` and
// compares rendezes() with the literal repeated selection. Small tables
// only: the reference is quadratic.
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
  check(
      copy.get_table() == reljoin::reference::rendezes(table.get_sema(), rows),
      "rows are in the order of repeated selection");
}

// The relation as the reference algorithms take it.
reljoin::reference::Relation as_reference(const reljoin::DataTable& table) {
  return {table.get_sema(), table.get_table()};
}

// A source that cannot go back, as a pipe: read once.
class OnceSource : public reljoin::ByteSource {
 public:
  OnceSource(std::string_view text, size_t piece) : text_(text, piece) {}
  bool read(char* to, size_t size, size_t& got) override {
    return text_.read(to, size, got);
  }

 private:
  reljoin::TextSource text_;
};

// The bytes read in pieces of a size chosen by `seed`, from a source read
// twice (the blocks counted first) and from one read once, give what
// reading them whole gave; and, for inputs of a few lines, what the literal
// reading of the format gives.
void check_pieces(const std::string& bytes, uint64_t seed,
                  const std::optional<reljoin::Failure>& whole_failure,
                  const reljoin::Batch& whole) {
  const size_t piece = 1 + seed % 64;
  reljoin::TextSource twice(bytes, piece);
  OnceSource once(bytes, piece);
  // The source read once reads a block's data lines in ranges of a few
  // bytes at once, on two threads.
  static reljoin::Workers two(2);
  const size_t range = 1 + (seed >> 8) % 32;
  for (reljoin::ByteSource* source :
       {static_cast<reljoin::ByteSource*>(&twice),
        static_cast<reljoin::ByteSource*>(&once)}) {
    reljoin::Batch batch;
    const bool on_two = source == &once;
    const std::optional<reljoin::Failure> failure = reljoin::read_relations(
        *source, piece, kInputName, batch, {}, on_two ? &two : nullptr,
        on_two ? range : reljoin::kLeastRangeBytes);
    check(failure.has_value() == whole_failure.has_value(),
          "reading in pieces fails where reading whole fails");
    if (failure) {
      check(failure->message == whole_failure->message &&
                failure->detail == whole_failure->detail,
            "reading in pieces fails as reading whole does");
      continue;
    }
    check(batch.names == whole.names, "pieces give the names");
    for (size_t i = 0; i < whole.relations.size(); ++i) {
      check(
          batch.relations[i].get_sema() == whole.relations[i].get_sema() &&
              batch.relations[i].get_table() == whole.relations[i].get_table(),
          "pieces give the relations");
    }
  }
  // The literal reading sorts by repeated selection at every block end.
  if (reljoin::reference::text_mode_lines(bytes).size() > 200) return;
  const reljoin::reference::Input expected =
      reljoin::reference::read_input(bytes, kInputName);
  check(expected.failed == whole_failure.has_value(),
        "reading fails where the literal reading fails");
  if (expected.failed) {
    check(expected.message == whole_failure->message &&
              expected.detail == whole_failure->detail,
          "reading fails as the literal reading does");
    return;
  }
  check(whole.names == expected.names, "the names of the literal reading");
  for (size_t i = 0; i < expected.relations.size(); ++i) {
    check(as_reference(whole.relations[i]).sema == expected.relations[i].sema &&
              whole.relations[i].get_table() == expected.relations[i].rows,
          "the relations of the literal reading");
  }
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
      reljoin::read_relations(text, kInputName, batch);
  if (!read_failure && chain_cost(batch.relations) > kMaxCells) return -1;
  check_pieces(bytes, std::hash<std::string>()(bytes), read_failure, batch);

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
    const reljoin::reference::Relation left = as_reference(result);
    const reljoin::reference::Relation right = as_reference(batch.relations[i]);
    result = result.join(batch.relations[i]);
    check_sorted(result);
    // A product with a left side without columns is left open; the
    // reference carries the right side's columns there.
    if (left.sema.empty()) continue;
    // The literal join is quadratic and sorts by repeated selection.
    if (left.rows.size() * right.rows.size() > 300) continue;
    const reljoin::reference::Relation expected =
        reljoin::reference::join(left, right);
    check(result.get_sema() == expected.sema,
          "a join has the columns of the nested-loop join");
    check(result.get_table() == expected.rows,
          "a join has the rows, in order, of the nested-loop join");
  }
  check_sort_order(result, seed);

  reljoin::TextOut out;
  reljoin::write_report(batch, result, out);
  check(out.text() == report, "the steps give the report of the run");

  // Sections cut into ranges of a few rows and bytes on two workers.
  static reljoin::Workers workers(2);
  reljoin::TextOut in_ranges;
  reljoin::write_report(batch, result, in_ranges, &workers,
                        {1 + seed % 3, 1 + (seed >> 8) % 64});
  check(in_ranges.text() == report,
        "sections formatted in ranges on workers give the same report");
  return 0;
}
