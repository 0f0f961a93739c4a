#include <algorithm>
#include <atomic>
#include <vector>

#include "copied_rows.h"
#include "row_sorter.h"

namespace reljoin {

namespace {

// Rearranges `n` rows of `width` values in place so that row i becomes the
// row that stood at perm[i], moving each row once by following the
// permutation's cycles; `perm` ends as the identity. Fast when rows move
// only a short way, as they do in the last step of the sort.
void permute_in_place(Cell* rows, size_t width, BigVector<SortEntry>& perm) {
  std::vector<Cell> held(width);
  for (size_t i = 0; i < perm.size(); ++i) {
    if (row_of(perm[i]) == i) continue;
    std::copy_n(rows + i * width, width, held.begin());
    size_t to = i;
    for (;;) {
      const size_t from = row_of(perm[to]);
      perm[to] = to;
      if (from == i) break;
      std::copy_n(rows + from * width, width, rows + to * width);
      to = from;
    }
    std::copy_n(held.begin(), width, rows + to * width);
  }
}

}  // namespace

RowSorter::RowSorter(std::vector<uint8_t> is_int, Workers* workers,
                     size_t least_range_rows, size_t page_bytes)
    : is_int_(std::move(is_int)),
      workers_(workers),
      least_range_rows_(std::max<size_t>(least_range_rows, 1)),
      page_bytes_(std::max<size_t>(page_bytes, 1)),
      width_(is_int_.size()),
      any_int_(std::find(is_int_.begin(), is_int_.end(), 1) != is_int_.end()) {}

BigVector<Cell> RowSorter::sort_copied(bool first_pass) {
  sort_ranges(first_pass);
  BigVector<Cell> rows;
  rows.swap(rows_);
  // Nothing of the sort outlives it.
  BigVector<SortEntry>().swap(entries_);
  ties_ = TieRecorder();
  return rows;
}

void RowSorter::sort_ranges(bool first_pass) {
  ties_.start(n_, width_, any_int_);
  const Range all{0, n_, 0, 0, false};
  if (first_pass) {
    split_runs(all);
  } else if (n_ > 1) {
    add(all);
  }
  // Scratch space for the radix sorts to come: as long as the longest range.
  size_t longest = 0;
  for (const Range& range : ranges_) {
    longest = std::max(longest, range.end - range.begin);
  }
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  while (!ranges_.empty()) {
    const Range range = ranges_.back();
    ranges_.pop_back();
    SortEntry* const first = entries_.data() + range.begin;
    SortEntry* const last = entries_.data() + range.end;
    if (buffer_.size() < longest) set_size(buffer_, longest);
    in_ranges(range.end - range.begin, [&](size_t begin, size_t end) {
      set_keys(
          first + begin, first + end, range,
          [rows](RowId r, size_t k) -> const Cell& { return rows.cell(r, k); });
    });
    radix(first, last, buffer_.data());
    split_runs(range);
  }
  if (!keep_scratch_) BigVector<SortEntry>().swap(buffer_);
  ties_.resolve_rest(entries_.data());
  permute_in_place(rows_.data(), width_, entries_);
}

void RowSorter::add(const Range& range) {
  if (!finish(range)) ranges_.push_back(range);
}

// The pieces find their runs at once and the ranges are added in the order
// that one pass over the range would add them.
void RowSorter::split_runs(const Range& range) {
  SortEntry* const first = entries_.data() + range.begin;
  const size_t n = range.end - range.begin;
  const size_t pieces = range_count(n);
  if (found_.size() < pieces) found_.resize(pieces);
  in_pieces(n, [&](size_t t, size_t begin, size_t end) {
    found_[t].clear();
    split_piece(range, first + begin, first + end, found_[t]);
  });
  for (size_t t = 0; t < pieces; ++t) {
    for (const Range& found : found_[t]) add(found);
  }
}

void RowSorter::split_piece(const Range& range, SortEntry* from, SortEntry* to,
                            std::vector<Range>& found) {
  SortEntry* const first = entries_.data() + range.begin;
  SortEntry* const last = entries_.data() + range.end;
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  // A run that began before the piece is the piece before's.
  SortEntry* run = from;
  if (run != first) {
    while (run < to && key_of(*run) == key_of(run[-1])) ++run;
  }
  while (run < to) {
    SortEntry* end = run + 1;
    while (end < last && key_of(*end) == key_of(*run)) ++end;
    // Different keys: different numbers, or different texts where the
    // numbers are equal (a joint).
    if (end != last) boundary(end, k, numbers_equal);
    split_run(run, end, range, found);
    run = end;
  }
}

// A run of equal keys goes on with the next part of its column: the number
// decided, the next four bytes of the texts, or, where the texts end within
// these, the next column.
void RowSorter::split_run(SortEntry* run, SortEntry* end, const Range& range,
                          std::vector<Range>& found) {
  if (end - run == 1) return;  // a single row is in place
  const size_t begin = static_cast<size_t>(run - entries_.data());
  const size_t stop = static_cast<size_t>(end - entries_.data());
  const size_t k = range.column;
  if (is_int_[k] && !range.text) {
    found.push_back({begin, stop, k, 0, true});
    return;
  }
  const Lengths lengths_of_run = lengths(run, end, range);
  if (lengths_of_run.longer) {
    found.push_back({begin, stop, k, range.offset + 4, range.text});
  } else if (lengths_of_run.same) {
    found.push_back({begin, stop, k + 1, 0, false});  // equal texts
  } else {
    split_by_length(run, end, range, found);
  }
}

RowSorter::Lengths RowSorter::lengths(const SortEntry* run,
                                      const SortEntry* end,
                                      const Range& range) const {
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  const size_t k = range.column;
  const size_t most = range.offset + 4;
  const size_t size = rows.cell(row_of(*run), k).size();
  std::atomic<bool> longer{false}, differ{false};
  in_ranges(static_cast<size_t>(end - run), [&](size_t begin, size_t stop) {
    bool other = false;
    for (size_t i = begin; i < stop; ++i) {
      const size_t s = rows.cell(row_of(run[i]), k).size();
      if (s > most) {
        longer.store(true, std::memory_order_relaxed);
        return;
      }
      other |= s != size;
      // A longer text found elsewhere decides.
      if (i % 1024 == 0 && longer.load(std::memory_order_relaxed)) return;
    }
    if (other) differ.store(true, std::memory_order_relaxed);
  });
  return {longer.load(), !differ.load()};
}

// A run whose texts end within the four bytes after the range's offset, in
// more than one length: equal bytes, and only the shorter text first; equal
// lengths mean equal texts.
void RowSorter::split_by_length(SortEntry* run, SortEntry* end,
                                const Range& range, std::vector<Range>& found) {
  SortEntry* const entries = entries_.data();
  const size_t k = range.column;
  const bool numbers_equal = is_int_[k] && range.text;
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  auto size_of = [&](SortEntry e) { return rows.cell(row_of(e), k).size(); };
  std::stable_sort(run, end, [&](SortEntry a, SortEntry b) {
    return size_of(a) < size_of(b);
  });
  for (SortEntry* same = run; same < end;) {
    SortEntry* next = same + 1;
    const size_t length = size_of(*same);
    while (next < end && size_of(*next) == length) ++next;
    if (next != end) boundary(next, k, numbers_equal);
    if (next - same > 1) {
      found.push_back({static_cast<size_t>(same - entries),
                       static_cast<size_t>(next - entries), k + 1, 0, false});
    }
    same = next;
  }
}

}  // namespace reljoin
