// The natural join of two relations.
//
// join_relations() promises the rows of left x right whose shared columns
// (same name) hold the same texts, or every pair when no column is shared,
// in the order of the nested loop (left rows in stored order, each with the
// right rows in stored order), then sorted as rendezes() sorts. The
// result's columns are the left ones and the right ones not shared, built
// straight from the two schemas; as declared columns they stand in that
// order (the left ones in name order, then the right ones), which is how
// insert() reads a later row of the result. The result is named "result"
// and keeps the inputs' arenas alive, so that none of its values dangles
// when the inputs go. Neither input changes.
//
// How: where the shared columns come first in both relations, with the
// same types, and both stand in their order (as sorted relations do unless
// a key column holds a number written two ways), one walk along both finds
// the pairs. Otherwise the right relation is indexed by the hash of its key
// texts (KeyIndex), and every left row probes it, the reads of each probe
// asked for some rows ahead. Each pair's values are copied into the
// result's rows as it is found; then the inputs are no longer read, and
// the rows are sorted (order.h), which leaves rows that come in order
// where they are.
#ifndef RELJOIN_JOIN_H_
#define RELJOIN_JOIN_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "datatable.h"
#include "workers.h"

namespace reljoin {

// The natural join of `left` and `right` (above). `copied()` is called
// once the result no longer reads the inputs' rows, so that a caller that
// needs them no more can free them then. Parts of the join may run on
// `workers`.
DataTable join_relations(const DataTable& left, const DataTable& right,
                         const std::function<void()>& copied, Workers& workers);

// join_relations() of two relations that are not needed afterwards: their
// rows are freed as soon as the result has copied its values, and the
// result takes over the left columns and the arenas of both instead of
// copying them. Before that, the left rows are taken in rounds, and after
// each round the memory of the input rows that no later round reads moves
// to the result's rows about to be written or goes back to the system
// (PageMover in big_memory.h), so that the result's rows grow while the
// inputs shrink. Both are left without
// columns and rows. A chain of joins
// that passes its result on this way pays at each step for the columns it
// adds, not for all the columns so far.
DataTable join_relations(DataTable&& left, DataTable&& right, Workers& workers);

// The rows of a relation by the texts of their key columns, for the
// natural join: each distinct key leads to its first row, and every row to
// the next row with its key, in stored order.
class KeyIndex {
 public:
  static constexpr RowId kNone = std::numeric_limits<RowId>::max();

  // Indexes `rows` rows of `width` values starting at `cells`, keyed by the
  // values at `keys`. The index keeps a pointer to the cells and a
  // reference to `keys`: both must outlive it, unchanged. find() and next()
  // return row numbers into the cells.
  KeyIndex(const Cell* cells, size_t width, size_t rows,
           const std::vector<size_t>& keys)
      : cells_(cells), width_(width), keys_(keys), next_(rows) {
    // At most about 60 % of the slots in use: short probes, in a table
    // small enough for large relations.
    size_t capacity = 16;
    while (capacity < rows + rows / 2 + rows / 8) capacity <<= 1;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, kNone});
    // From the last row to the first, each row goes in front of its key's
    // chain, so chains run in stored order.
    for (size_t r = rows; r-- > 0;) {
      if (r >= kAhead) prefetch(hash(cells + (r - kAhead) * width, keys));
      const Cell* row = cells + r * width;
      const uint64_t h = hash(row, keys);
      size_t slot = h & mask_;
      while (slots_[slot].first != kNone &&
             !((slots_[slot].tag & ~kMore) == tag(h) &&
               same_as(row, keys, slots_[slot].first))) {
        slot = (slot + 1) & mask_;
      }
      // A key met before keeps its mark that more rows follow its first.
      const uint32_t more = slots_[slot].first != kNone ? kMore : 0;
      next_[r] = slots_[slot].first;
      slots_[slot] = Slot{tag(h) | more, static_cast<RowId>(r)};
    }
  }

  // The first indexed row whose key values equal those at `keys` of `row`,
  // or kNone.
  RowId find(const Cell* row, const std::vector<size_t>& keys) const {
    return find(row, keys, hash(row, keys));
  }
  // find() for a key whose hash() is known.
  RowId find(const Cell* row, const std::vector<size_t>& keys,
             uint64_t h) const {
    bool more;
    return find(row, keys, h, more);
  }
  // find() that also tells whether more rows than the first have the key:
  // when not, next() need not be asked, which saves a read at a random
  // place for every key that only one row has.
  RowId find(const Cell* row, const std::vector<size_t>& keys, uint64_t h,
             bool& more) const {
    for (size_t slot = h & mask_; slots_[slot].first != kNone;
         slot = (slot + 1) & mask_) {
      const Slot& s = slots_[slot];
      if ((s.tag & ~kMore) == tag(h) && same_as(row, keys, s.first)) {
        more = (s.tag & kMore) != 0;
        return s.first;
      }
    }
    more = false;
    return kNone;
  }

  // The next indexed row with the key of row `r`, or kNone.
  RowId next(RowId r) const { return next_[r]; }

  // Hints that find() will soon look for the key of `row`: random reads of
  // the slots overlap when issued some rows ahead.
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  // The next step after prefetch(): hints at the indexed row that the key's
  // slot names, if any.
  void prefetch_row(uint64_t h) const {
    const RowId first = slots_[h & mask_].first;
    if (first != kNone) __builtin_prefetch(cells_ + size_t{first} * width_);
  }
  static constexpr size_t kAhead = 16;

  // The hash of the key values at `keys` of `row`.
  static uint64_t hash(const Cell* row, const std::vector<size_t>& keys) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (size_t k : keys) {
      h ^= row[k].hash() + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    }
    return h * 0xbf58476d1ce4e5b9ull;
  }

 private:
  struct Slot {
    uint32_t tag;  // high bits of the key's hash, and kMore
    RowId first;   // the key's first row, or kNone for a free slot
  };
  // The bit of a slot's tag that tells that more rows have its key.
  static constexpr uint32_t kMore = 1;

  static uint32_t tag(uint64_t h) {
    return static_cast<uint32_t>(h >> 32) & ~kMore;
  }

  // Whether `row`'s values at `keys` equal indexed row `r`'s key values.
  bool same_as(const Cell* row, const std::vector<size_t>& keys,
               RowId r) const {
    const Cell* other = cells_ + size_t{r} * width_;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (row[keys[i]] != other[keys_[i]]) return false;
    }
    return true;
  }

  const Cell* cells_;
  size_t width_;
  const std::vector<size_t>& keys_;
  size_t mask_ = 0;
  BigVector<Slot> slots_;
  BigVector<RowId> next_;
};

}  // namespace reljoin

#endif  // RELJOIN_JOIN_H_
