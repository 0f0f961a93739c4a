// Counts of rows by value for one group of a tie cluster, kept as a Fenwick
// tree so that a block's rows are counted, and a place in the group's rows
// (its values ascending, each value's rows together) is found, in a
// logarithmic number of steps. A group's tree is `size` counts at `tree`,
// one per value, numbered from 0.
#ifndef RELJOIN_VALUE_COUNTS_H_
#define RELJOIN_VALUE_COUNTS_H_

#include <cstdint>

namespace reljoin {

// Adds `count` rows of value v.
inline void value_counts_add(uint32_t* tree, uint32_t size, uint32_t v,
                             uint32_t count) {
  for (uint32_t j = v + 1; j <= size; j += j & (0 - j)) tree[j - 1] += count;
}

// The rows of values 0..v.
inline uint32_t value_counts_to(const uint32_t* tree, uint32_t v) {
  uint32_t sum = 0;
  for (uint32_t j = v + 1; j > 0; j &= j - 1) sum += tree[j - 1];
  return sum;
}

// The value whose rows hold place p of the group's rows, and where its rows
// start. REQUIRES: p below the rows counted.
inline uint32_t value_at_place(const uint32_t* tree, uint32_t size, uint32_t p,
                               uint32_t* start) {
  uint32_t at = 0;  // values whose rows all stand before p
  uint32_t rest = p;
  uint32_t step = 1;
  while (step * 2 <= size) step *= 2;
  for (; step > 0; step /= 2) {
    if (at + step <= size && tree[at + step - 1] <= rest) {
      at += step;
      rest -= tree[at - 1];
    }
  }
  *start = p - rest;
  return at;
}

}  // namespace reljoin

#endif  // RELJOIN_VALUE_COUNTS_H_
