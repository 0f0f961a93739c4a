// The columns of a join's result, worked out from the two schemas.
#ifndef RELJOIN_RESULT_COLUMNS_H_
#define RELJOIN_RESULT_COLUMNS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "big_memory.h"
#include "sema.h"

namespace reljoin {

// Where a result column takes its values from: a left column or a right
// one.
struct ValueSource {
  uint32_t column;
  bool right;
};

// The result's columns, from the two schemas.
struct ResultColumns {
  // The right columns that are not shared, with their places among the left
  // ones: the left columns with these added are the result's columns.
  std::vector<Sema::Added> added;
  // Entry a: the place of added[a] in the right relation.
  std::vector<size_t> added_from;
  // Entry k: declared position of the k-th result column (name order).
  std::vector<int32_t> declared;
  // Entry k: where the k-th result column takes its values from. (Not
  // zeroed when sized: every entry is written.)
  UninitVector<ValueSource> source;
  // Entry k: whether the k-th result column is "int".
  std::vector<uint8_t> is_int;
  // The shared columns, in name order: their places in the left and the
  // right relation.
  std::vector<size_t> left_keys, right_keys;
};

// Finds each right column's place among the left columns, searching on
// from the place of the one before: a right relation of a few columns
// costs a few comparisons of names, however many columns the left one has.
// The declared columns are the left ones in name order, then the right ones
// that are not shared; a result column is one of them, and has its name's
// place in the merged order.
ResultColumns result_columns(const Sema& left, const Sema& right);

}  // namespace reljoin

#endif  // RELJOIN_RESULT_COLUMNS_H_
