// The key index: the right relation's rows grouped by the texts of their
// key columns, for the join's probes.
#ifndef RELJOIN_KEY_INDEX_H_
#define RELJOIN_KEY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "big_memory.h"
#include "cell.h"
#include "datatable.h"
#include "key_rule.h"
#include "row_builder.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

// The rows of a relation grouped by the texts of their key columns, for
// the natural join. The index holds a copy of each row with a word in front
// of it, the rows of one key next to each other in stored order; the keys
// stand in buckets by the high bits of their hashes, and a small array gives
// where each bucket starts. A probe then reads the bucket's start, and the
// bucket's rows, which hold the right rows' values as well as their keys:
// two random reads (and the texts of long keys), where a table of row
// numbers would add a read of the row.
class KeyIndex {
 public:
  // Indexes `rows` rows of `width` values starting at `cells`, keyed by the
  // values at `keys`; copies the rows. The index keeps a reference to
  // `keys`, which must outlive it unchanged; the cells may go. From
  // `least_rows` rows on, the index is built on `workers`, if given and
  // more than one: the hashes in ranges of rows, the rest in ranges of
  // buckets. The index is the same.
  KeyIndex(const Cell* cells, size_t width, size_t rows,
           const std::vector<size_t>& keys, Workers* workers = nullptr,
           size_t least_rows = tuning::kLeastIndexRows);

  // The values of the copied rows: those of row i start at
  // rows() + i * stride(), as the indexed relation's columns do.
  const Cell* rows() const { return entries_.data() + 1; }
  size_t stride() const { return stride_; }

  // Calls found(i) for each copied row i whose key equals the key at `keys`
  // of `row` (same_key(), key_rule.h), in the stored order of the indexed
  // rows. `h` is hash(row, keys).
  template <class Found>
  void find(const Cell* row, const std::vector<size_t>& keys, uint64_t h,
            Found found) const {
    const size_t bucket = h >> shift_;
    const uint32_t tag = static_cast<uint32_t>(h);
    const size_t end = starts_[bucket + 1];
    for (size_t i = starts_[bucket]; i < end;) {
      const Cell* const entry = entries_.data() + i * stride_;
      const uint64_t head = word_of(entry[0]);
      const size_t run = head >> 32;
      if (static_cast<uint32_t>(head) == tag &&
          same_key(row, keys, entry + 1, keys_)) {
        for (size_t j = i; j < i + run; ++j) found(j);
        return;
      }
      i += run;
    }
  }

  // The number of copied rows whose key equals the key at `keys` of `row`,
  // as find() would find them.
  size_t key_rows(const Cell* row, const std::vector<size_t>& keys,
                  uint64_t h) const {
    size_t rows = 0;
    find(row, keys, h, [&](size_t) { ++rows; });
    return rows;
  }

  // The most rows that one key has: no probe finds more.
  size_t largest_key_rows() const { return largest_key_rows_; }

  // Hints that find() will soon look for a key whose hash is `h`: random
  // reads overlap when asked for some rows ahead. First the bucket's start,
  // then, a step later, the bucket's rows. Always inlined: GCC takes a
  // function whose only effect is a prefetch for one without effects, and
  // drops its calls when it does not inline it early.
  [[gnu::always_inline]] void prefetch(uint64_t h) const {
    __builtin_prefetch(&starts_[h >> shift_]);
  }
  [[gnu::always_inline]] void prefetch_rows(uint64_t h) const {
    const size_t bucket = h >> shift_;
    const Cell* const first = entries_.data() + starts_[bucket] * stride_;
    const Cell* const end = entries_.data() + starts_[bucket + 1] * stride_;
    __builtin_prefetch(first);
    if (end > first) __builtin_prefetch(end - 1);
  }

  // The hash of the key values at `keys` of `row` (key_hash()).
  static uint64_t hash(const Cell* row, const std::vector<size_t>& keys) {
    return key_hash(row, keys, [](const Cell& value) { return value.hash(); });
  }

 private:
  // The word in front of a copied row. In the first row of a key: the low
  // 32 bits of the key's hash, and above them the number of rows with the
  // key; in the others 0.
  static uint64_t word_of(const Cell& cell) {
    uint64_t word;
    std::memcpy(&word, &cell, sizeof word);
    return word;
  }
  static Cell cell_of(uint64_t word) {
    Cell cell;
    std::memcpy(static_cast<void*>(&cell), &word, sizeof cell);
    return cell;
  }

  // The two ways of building the index: the rows' hashes go to `hashes`,
  // their numbers in bucket order to `order`, each an array of `rows`
  // entries; the buckets' starts to starts_, the copies to entries_. The
  // index is the same either way.
  void build_on_one_thread(const Cell* cells, size_t width, size_t rows,
                           uint64_t* hashes, RowId* order);
  void build_on_workers(const Cell* cells, size_t width, size_t rows,
                        uint64_t* hashes, RowId* order, Workers& workers);
  // The buckets' starts counted from the rows' `hashes`, and the rows'
  // numbers placed in bucket order in `order`, in ranges of buckets on
  // `workers`.
  void place_on_workers(const uint64_t* hashes, size_t rows, RowId* order,
                        Workers& workers);
  // Places the row numbers of buckets [first, end) in `order`, each
  // bucket's in stored order at [starts_[b], starts_[b + 1]), scanning the
  // rows' `hashes`; starts_[b] holds bucket b's end on entry and its start
  // on return.
  void place(const uint64_t* hashes, size_t rows, size_t first, size_t end,
             RowId* order);
  // Copies the rows of buckets [first, end) to their entries, each key's
  // rows in turn behind the key's word, from the rows' `hashes` and their
  // numbers in bucket order (`order`, which it marks). Returns the most
  // rows that one of their keys has.
  size_t group(const Cell* cells, size_t width, const std::vector<size_t>& keys,
               const uint64_t* hashes, RowId* order, size_t first, size_t end);

  size_t stride_;  // the width and the word in front
  const std::vector<size_t>& keys_;
  unsigned shift_;  // a hash shifted right by it is its bucket
  // Entry b: the first row of bucket b; one more entry holds the row count.
  UninitVector<RowId> starts_;
  // The copied rows, each behind its word.
  UninitVector<Cell> entries_;
  size_t largest_key_rows_ = 0;
};

// The pairs of left rows [begin, end) whose key columns hold the same texts
// as a right row's, in the nested loop's order: left rows in stored order,
// each with its right rows in stored order. The right rows are the index's
// copies.
void matching_pairs(const DataTable& left, const KeyIndex& index,
                    const std::vector<size_t>& left_keys, size_t begin,
                    size_t end, RowWriter& out);

// The number of pairs that matching_pairs() finds for all the left rows
// (saturated), counted in ranges on `workers`, none written.
size_t pair_count(const DataTable& left, const KeyIndex& index,
                  const std::vector<size_t>& left_keys, Workers& workers);

}  // namespace reljoin

#endif  // RELJOIN_KEY_INDEX_H_
