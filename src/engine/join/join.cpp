#include "join.h"

#include <utility>
#include <vector>

#include "key_index.h"
#include "merge_walk.h"
#include "result_columns.h"
#include "row_builder.h"
#include "row_sorter.h"
#include "step_size.h"

namespace reljoin {

namespace {

// The bytes of a relation's rows.
size_t cell_bytes(const DataTable& table) {
  return table.row_count() * table.column_count() * sizeof(Cell);
}

// The join's result of the `n` sorted rows in `cells`: the left columns,
// taken over or copied, with the right ones added; the arenas of both
// taken over (from `taken_left` and `taken_right`, when not null) or kept.
DataTable result_of(const DataTable& left, const DataTable& right,
                    DataTable* taken_left, DataTable* taken_right,
                    ResultColumns& columns, UninitVector<Cell> cells,
                    size_t n) {
  Sema sema = taken_left != nullptr ? taken_left->take_sema() : left.sema();
  sema.insert(columns.added);
  DataTable result("result", std::move(sema), std::move(columns.declared));
  if (taken_left != nullptr) {
    result.take_arenas_of(*taken_left);
    result.take_arenas_of(*taken_right);
  } else {
    result.keep_arenas_of(left);
    result.keep_arenas_of(right);
  }
  result.adopt_sorted_rows(std::move(cells), n);
  return result;
}

// join_relations(); with `taken_left` and `taken_right` (the inputs
// themselves, or both null) the result takes over the left columns and the
// arenas of both, once the rows are copied, and the memory of the input
// rows is handed on as the rounds of build_rows() are done with them
// (PageMover): the left rows of the rounds done, and, in a walk along
// both, the right rows before the next round's first match. A key index
// of at least `least_index_rows` right rows is built on `workers`.
DataTable join(const DataTable& left, const DataTable& right,
               const std::function<void()>& copied, Workers& workers,
               DataTable* taken_left, DataTable* taken_right,
               size_t least_index_rows) {
  ResultColumns columns = result_columns(left.sema(), right.sema());

  const RowLayout layout(columns, left, right);
  const size_t left_rows = left.row_count();
  const size_t right_rows = right.row_count();
  const bool consuming = taken_left != nullptr;
  const size_t rounds = consuming ? round_count(left_rows) : 1;
  // A join that consumes its inputs hands the memory of their rows on as
  // it goes.
  const size_t left_bytes = consuming ? cell_bytes(left) : 0;
  const size_t right_bytes = consuming ? cell_bytes(right) : 0;
  auto release_left = [&](size_t done, PageMover& mover) {
    mover.consume(left.cells(), left.cells() + done * layout.lw);
  };
  UninitVector<Cell> cells;
  size_t n = 0;
  if (columns.left_keys.empty()) {
    check_step({saturating_product(left_rows, right_rows), layout.width, false,
                left_bytes});
    build_rows(
        layout, left_rows, right_rows, rounds, workers,
        [&](size_t begin, size_t end, RowWriter& out) {
          all_pairs(begin, end, right_rows, out);
        },
        release_left, cells, n);
  } else {
    // Where both relations stand in the order of their shared columns, as
    // sorted relations do, a walk along both finds the pairs; else an
    // index of the right relation does.
    const MergeWalk walk(left, right, columns);
    size_t bound = 0;  // the walk's pairs at most
    if (walk.applies() &&
        both_ascending(walk, left_rows, right_rows, workers, bound)) {
      check_join_step(bound, left_rows, layout.width,
                      saturating_sum(left_bytes, right_bytes),
                      [&] { return pair_count(walk, left_rows, workers); });
      // The first right row that the round under way may read.
      size_t from = 0;
      build_rows(
          layout, left_rows, 1, rounds, workers,
          [&](size_t begin, size_t end, RowWriter& out) {
            walk.pairs(begin, end, from, out);
          },
          [&](size_t done, PageMover& mover) {
            release_left(done, mover);
            from = walk.lower_bound(done, from);
            mover.consume(right.cells(), right.cells() + from * layout.rw);
          },
          cells, n);
    } else {
      const KeyIndex index(right.cells(), right.column_count(), right_rows,
                           columns.right_keys, &workers, least_index_rows);
      // The index holds copies of the right rows: a join that consumes its
      // inputs is done with them, and their memory can serve the result's.
      if (taken_right != nullptr) taken_right->drop_rows();
      const RowLayout index_layout(columns, left, index.rows(), index.stride());
      check_join_step(
          saturating_product(left_rows, index.largest_key_rows()), left_rows,
          layout.width, left_bytes,
          [&] { return pair_count(left, index, columns.left_keys, workers); });
      build_rows(
          index_layout, left_rows, 1, rounds, workers,
          [&](size_t begin, size_t end, RowWriter& out) {
            matching_pairs(left, index, columns.left_keys, begin, end, out);
          },
          release_left, cells, n);
    }
  }
  copied();

  // The result's rows, sorted.
  cells = RowSorter(columns.is_int, &workers).sort_rows(std::move(cells), n);
  return result_of(left, right, taken_left, taken_right, columns,
                   std::move(cells), n);
}

}  // namespace

DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied,
                         Workers& workers) {
  return join(left, right, copied, workers, nullptr, nullptr,
              tuning::kLeastIndexRows);
}

DataTable join_relations(DataTable&& left, DataTable&& right, Workers& workers,
                         size_t least_index_rows) {
  DataTable result = join(
      left, right,
      [&] {
        left.drop_rows();
        right.drop_rows();
      },
      workers, &left, &right, least_index_rows);
  // Without columns the rows were not copied, and are not needed either.
  left.drop_rows();
  right.drop_rows();
  return result;
}

DataTable DataTable::join(const DataTable& right) const {
  Workers one(1);
  return join_relations(
      *this, right, [] {}, one);
}

DataTable DataTable::join_consuming(DataTable left, DataTable right,
                                    Workers& workers) {
  return join_relations(std::move(left), std::move(right), workers);
}

DataTable DataTable::join_consuming(DataTable left, DataTable right,
                                    Workers& workers, size_t least_index_rows) {
  return join_relations(std::move(left), std::move(right), workers,
                        least_index_rows);
}

}  // namespace reljoin
