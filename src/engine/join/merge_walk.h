// The merge walk: the join's pairs found by walking along two relations that
// stand in the order of their key columns.
#ifndef RELJOIN_MERGE_WALK_H_
#define RELJOIN_MERGE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cell.h"
#include "datatable.h"
#include "result_columns.h"
#include "row_builder.h"
#include "row_sorter.h"
#include "step_size.h"
#include "workers.h"

namespace reljoin {

// A walk along two relations that stand in the order of their key columns,
// which come first in both: a left row's right rows are then the run of
// right rows with its key, in stored order, and no index is needed.
class MergeWalk {
 public:
  MergeWalk(const DataTable& left, const DataTable& right,
            const ResultColumns& columns)
      : left_(left.cells()),
        right_(right.cells()),
        lw_(left.column_count()),
        rw_(right.column_count()),
        right_rows_(right.row_count()),
        keys_(columns.left_keys.size()) {
    const std::vector<uint8_t> left_int = left.int_columns();
    const std::vector<uint8_t> right_int = right.int_columns();
    applies_ = true;
    for (size_t k = 0; k < keys_; ++k) {
      applies_ = applies_ && columns.left_keys[k] == k &&
                 columns.right_keys[k] == k && left_int[k] == right_int[k];
    }
    if (applies_) is_int_.assign(left_int.begin(), left_int.begin() + keys_);
    first_int_ = applies_ && keys_ > 0 && is_int_[0] != 0;
  }

  // Whether the key columns come first in both, with the same types.
  bool applies() const { return applies_; }

  // Runs of rows with one key: the first run's length, the last one's, the
  // longest, and whether they are one run.
  struct KeyRuns {
    size_t first = 0, last = 0, longest = 0;
    bool one = true;
  };
  // Whether rows [begin, end) of the left (or the right) relation stand
  // ascending by their keys, each compared with the one before it, with no
  // number written two ways. Where they do, `runs` holds their runs of one
  // key, over the rows from the one before `begin` (when there is one).
  bool ascending(bool right, size_t begin, size_t end, KeyRuns& runs) const;

  // The first right row in [from, right rows) that is not less than left
  // row `l`. REQUIRES: the right rows before `from` are less than it.
  size_t lower_bound(size_t l, size_t from) const {
    size_t run = from;
    const int32_t l_number = left_number(l);
    for (size_t count = right_rows_ - from; count > 0;) {
      const size_t half = count / 2;
      if (compare(l, l_number, run + half) > 0) {
        run += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return run;
  }

  // The pairs of left rows [begin, end), whose right rows are not before
  // right row `from`: no right row before it is read.
  void pairs(size_t begin, size_t end, size_t from, RowWriter& out) const {
    runs(begin, end, from, [&](size_t l, size_t run, size_t run_end) {
      for (size_t r = run; r < run_end; ++r) out.add(l, r);
    });
  }

  // The number of pairs of left rows [begin, end) (saturated), counted by
  // their runs of right rows, none written.
  size_t pair_count(size_t begin, size_t end) const {
    size_t count = 0;
    runs(begin, end, 0, [&](size_t, size_t run, size_t run_end) {
      count = saturating_sum(count, run_end - run);
    });
    return count;
  }

 private:
  // Calls found(l, run, run_end) for each left row l in [begin, end) that
  // has right rows: [run, run_end), none before right row `from`.
  template <class Found>
  void runs(size_t begin, size_t end, size_t from, Found found) const {
    if (begin == end) return;
    size_t run = lower_bound(begin, from);
    // [run, run_end): the right rows with the key of the last left row
    // that had any.
    size_t run_end = run;
    RightNumbers numbers;
    for (size_t l = begin; l < end; ++l) {
      const int32_t l_number = left_number(l);
      if (run_end > run) {
        if (compare(l, l_number, run, numbers) == 0) {
          found(l, run, run_end);
          continue;
        }
        run = run_end;
      }
      int c = -1;
      while (run < right_rows_ &&
             (c = compare(l, l_number, run, numbers)) > 0) {
        ++run;
      }
      if (run == right_rows_ || c < 0) {
        run_end = run;
        continue;
      }
      run_end = run + 1;
      while (run_end < right_rows_ &&
             compare(l, l_number, run_end, numbers) == 0) {
        ++run_end;
      }
      found(l, run, run_end);
    }
  }

  const uint8_t* is_int() const { return is_int_.data(); }

  // The numbers of the first keys of the right rows read last, one for
  // even rows and one for odd ones: the walk compares each right row with
  // several left rows, and a row with the next one in turn.
  struct RightNumbers {
    size_t row[2] = {SIZE_MAX, SIZE_MAX};
    int32_t number[2] = {0, 0};
  };

  // Order of the key values of left row `l` and right row `r`, each by
  // compare_values() (order_rule.h): in an "int" column by number, then by
  // text. Each side stands in this order when ascending() holds for it, as the
  // texts of one side's equal numbers are then equal; and it tells key
  // values with different texts apart, so that the walk pairs exactly the
  // rows whose key texts are equal, a number written two ways across the
  // sides (7 on the left, 07 on the right) included. It restates the key
  // rule of key_rule.h through the order; sqlite_join_test and join_test,
  // against the reference of tests/support, hold it to that rule.
  //
  // `l_number` is the number of left row `l`'s first key (left_number()),
  // read once for all the right rows that the row is compared with.
  // Inlined into the walk, which calls it for every step.
  [[gnu::always_inline]] int compare(size_t l, int32_t l_number,
                                     size_t r) const {
    RightNumbers none;
    return compare(l, l_number, r, none);
  }
  // compare(), with the right row's number kept in `numbers`.
  [[gnu::always_inline]] int compare(size_t l, int32_t l_number, size_t r,
                                     RightNumbers& numbers) const {
    const Cell* const x = left_ + l * lw_;
    const Cell* const y = right_ + r * rw_;
    if (first_int_ && !(x[0] == y[0])) {
      const size_t slot = r & 1;
      if (numbers.row[slot] != r) {
        numbers.row[slot] = r;
        numbers.number[slot] = y[0].number();
      }
      const int32_t v = numbers.number[slot];
      if (l_number != v) return l_number < v ? -1 : 1;
      return x[0].compare(y[0]);
    }
    for (size_t k = 0; k < keys_; ++k) {
      if (x[k] == y[k]) continue;
      return compare_values(x[k], y[k], is_int_[k] != 0);
    }
    return 0;
  }

  // The number of left row `l`'s first key when that key is an "int"
  // column, else 0.
  int32_t left_number(size_t l) const {
    return first_int_ ? left_[l * lw_].number() : 0;
  }

  const Cell* left_;
  const Cell* right_;
  size_t lw_, rw_, right_rows_, keys_;
  bool applies_;
  bool first_int_ = false;
  std::vector<uint8_t> is_int_;
};

// Whether rows [0, rows) of one side stand ascending for `walk`, checked in
// ranges at once. Where they do, `longest_run` is the most rows that share
// one key: a bound of the pairs each row of the other side can have.
bool ascending(const MergeWalk& walk, bool right, size_t rows, Workers& workers,
               size_t& longest_run);

// Whether both sides stand ascending for `walk`; where they do, `pair_bound`
// is the most pairs it can find: each row pairs with at most the longest
// run of one key on the other side.
bool both_ascending(const MergeWalk& walk, size_t left_rows, size_t right_rows,
                    Workers& workers, size_t& pair_bound);

// The number of pairs that `walk` finds for `left_rows` left rows
// (saturated), counted in ranges at once.
size_t pair_count(const MergeWalk& walk, size_t left_rows, Workers& workers);

}  // namespace reljoin

#endif  // RELJOIN_MERGE_WALK_H_
