// The join's key rule: which rows of two relations a natural join pairs,
// and the hash that brings equal keys together.
//
// A row's key is its values in the columns that the two relations share,
// taken in name order. Two keys are equal when every pair of corresponding
// values has the same text, byte for byte, whatever the columns' types: in
// an "int" column 7 and 07 are different keys, and Alma and alma are in any
// column. A left row and a right row are paired exactly when their keys are
// equal.
#ifndef RELJOIN_KEY_RULE_H_
#define RELJOIN_KEY_RULE_H_

#include <cstddef>
#include <cstdint>

namespace reljoin {

// Whether the key of row `x`, its values at the places `x_keys`, equals the
// key of row `y`, its values at `y_keys`: the values at x_keys[i] and
// y_keys[i] have the same text for every i. `Value`'s == must be the
// equality of the values' texts, the same bytes: std::string_view's is,
// and a Cell's is.
// REQUIRES: both lists of places have the same length.
template <class Value, class XKeys, class YKeys>
inline bool same_key(const Value* x, const XKeys& x_keys, const Value* y,
                     const YKeys& y_keys) {
  for (size_t i = 0; i < x_keys.size(); ++i) {
    if (!(x[x_keys[i]] == y[y_keys[i]])) return false;
  }
  return true;
}

// The hash of the key of `row` (its values at `keys`): equal keys
// (same_key()) give equal hashes, as long as `value_hash` gives equal
// hashes to values with the same text. The values' hashes are mixed in key
// order, so that keys holding the same values in other columns differ.
template <class Value, class Keys, class ValueHash>
inline uint64_t key_hash(const Value* row, const Keys& keys,
                         ValueHash value_hash) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (size_t k : keys) {
    h ^= value_hash(row[k]) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h * 0xbf58476d1ce4e5b9ull;
}

}  // namespace reljoin

#endif  // RELJOIN_KEY_RULE_H_
