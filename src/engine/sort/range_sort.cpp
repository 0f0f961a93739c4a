#include "range_sort.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "copied_rows.h"
#include "order_rule.h"
#include "radix.h"
#include "tuning.h"

namespace reljoin {

namespace {

// Rearranges `n` rows of `width` values in place so that row i becomes the
// row that stood at perm[i], moving each row once by following the
// permutation's cycles; `perm` ends as the identity. Fast when rows move
// only a short way, as they do in the last step of the sort.
void permute_in_place(Cell* rows, size_t width, UninitVector<SortEntry>& perm) {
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

RangeSorter::RangeSorter(const std::vector<uint8_t>& is_int,
                         const WorkSplit& split, Mode mode)
    : is_int_(is_int),
      split_(split),
      width_(is_int.size()),
      record_ties_(mode.ties &&
                   std::find(is_int.begin(), is_int.end(), 1) != is_int.end()),
      keep_scratch_(mode.keep_scratch) {}

size_t RangeSorter::ranges(size_t n) const {
  return split_.ranges(n, tuning::kSortRangesPerWorker);
}

bool RangeSorter::sort_by_first_column(size_t n, RowCells rows) {
  n_ = n;
  // Set aside, not written: each range numbers its own entries.
  set_size(entries_, n);
  SortEntry* const entries = entries_.data();
  if (n < tuning::kSmallRange) {
    for (size_t r = 0; r < n; ++r) entries[r] = r;
    return false;
  }
  set_size(buffer_, n);
  in_ranges(n, [&](size_t, size_t begin, size_t end) {
    for (size_t r = begin; r < end; ++r) entries[r] = r;
    set_keys(entries + begin, entries + end, AgreeingRange{0, n, 0, 0, false},
             rows);
  });
  radix_sort(entries, entries + n, buffer_.data(), split_);
  if (!keep_scratch_) UninitVector<SortEntry>().swap(buffer_);
  return true;
}

void RangeSorter::set_keys(SortEntry* first, SortEntry* last,
                           const AgreeingRange& range, RowCells rows) const {
  const size_t k = range.column;
  const size_t offset = range.offset;
  const bool by_number = is_int_[k] && !range.text;
  constexpr ptrdiff_t kCellAhead = tuning::kKeyCellAhead;
  constexpr ptrdiff_t kTextAhead = tuning::kKeyTextAhead;
  for (SortEntry* e = first; e < last; ++e) {
    // Ask for a cell some entries ahead, and for a long text a little
    // later, so that the cache misses overlap.
    if (last - e > kCellAhead) {
      __builtin_prefetch(&rows.cell(row_of(e[kCellAhead]), k));
    }
    if (last - e > kTextAhead) rows.cell(row_of(e[kTextAhead]), k).prefetch();
    const Cell& c = rows.cell(row_of(*e), k);
    // The keys never contradict the refined order (order_rule.h):
    // RendezesTest.MatchesSelectionSort* hold them to it.
    const uint32_t key =
        by_number ? int_sort_key(c.number())
                  : static_cast<uint32_t>(text_prefix(
                        c.view().substr(std::min(offset, c.size())), 4));
    *e = (uint64_t{key} << 32) | row_of(*e);
  }
}

void RangeSorter::copy_in_entry_order(RowCells source) {
  const size_t n = n_;
  const size_t width = width_;
  SortEntry* const entries = entries_.data();
  UninitVector<Cell> rows;
  if (keep_scratch_) rows.swap(rows_);
  // Set aside, not written: each range writes its own rows.
  set_size(rows, checked_product(n, width));
  Cell* const to = rows.data();
  constexpr size_t kAhead = tuning::kCopyAhead;
  in_ranges(n, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (i + kAhead < end) {
        for (size_t k = 0; k < width; ++k) {
          __builtin_prefetch(&source.cell(row_of(entries[i + kAhead]), k));
        }
      }
      for (size_t k = 0; k < width; ++k) {
        to[i * width + k] = source.cell(row_of(entries[i]), k);
      }
      entries[i] = with_row(entries[i], i);
    }
  });
  rows_.swap(rows);
}

UninitVector<Cell> RangeSorter::sort_copy(size_t n, RowCells rows) {
  const bool first_pass = sort_by_first_column(n, rows);
  copy_in_entry_order(rows);
  return sort_copied(first_pass);
}

void RangeSorter::sort_copied_to(bool first_pass, Cell* to) {
  sort_ranges(first_pass);
  std::copy(rows_.begin(), rows_.end(), to);
}

UninitVector<Cell> RangeSorter::sort_copied(bool first_pass) {
  sort_ranges(first_pass);
  UninitVector<Cell> rows;
  rows.swap(rows_);
  // Nothing of the sort outlives it.
  UninitVector<SortEntry>().swap(entries_);
  ties_ = TieRecorder();
  return rows;
}

void RangeSorter::sort_ranges(bool first_pass) {
  ties_.start(n_, width_, record_ties_);
  const AgreeingRange all{0, n_, 0, 0, false};
  if (first_pass) {
    split_runs(all);
  } else if (n_ > 1) {
    add(all);
  }
  // Scratch space for the radix sorts to come: as long as the longest range.
  size_t longest = 0;
  for (const AgreeingRange& range : ranges_) {
    longest = std::max(longest, range.end - range.begin);
  }
  const RowCells rows{rows_.data(), width_};
  while (!ranges_.empty()) {
    const AgreeingRange range = ranges_.back();
    ranges_.pop_back();
    SortEntry* const first = entries_.data() + range.begin;
    SortEntry* const last = entries_.data() + range.end;
    if (buffer_.size() < longest) set_size(buffer_, longest);
    in_ranges(range.end - range.begin, [&](size_t, size_t begin, size_t end) {
      set_keys(first + begin, first + end, range, rows);
    });
    radix_sort(first, last, buffer_.data(), split_);
    split_runs(range);
  }
  if (!keep_scratch_) UninitVector<SortEntry>().swap(buffer_);
  ties_.resolve_rest(entries_.data());
  permute_in_place(rows_.data(), width_, entries_);
}

void RangeSorter::add(const AgreeingRange& range) {
  if (!finish(range)) ranges_.push_back(range);
}

// The pieces find their runs at once and the ranges are added in the order
// that one pass over the range would add them.
void RangeSorter::split_runs(const AgreeingRange& range) {
  SortEntry* const first = entries_.data() + range.begin;
  const size_t n = range.end - range.begin;
  const size_t pieces = ranges(n);
  if (found_.size() < pieces) found_.resize(pieces);
  in_ranges(n, [&](size_t t, size_t begin, size_t end) {
    found_[t].clear();
    split_piece(range, first + begin, first + end, found_[t]);
  });
  for (size_t t = 0; t < pieces; ++t) {
    for (const AgreeingRange& found : found_[t]) add(found);
  }
}

void RangeSorter::split_piece(const AgreeingRange& range, SortEntry* from,
                              SortEntry* to,
                              std::vector<AgreeingRange>& found) {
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
void RangeSorter::split_run(SortEntry* run, SortEntry* end,
                            const AgreeingRange& range,
                            std::vector<AgreeingRange>& found) {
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

RangeSorter::Lengths RangeSorter::lengths(const SortEntry* run,
                                          const SortEntry* end,
                                          const AgreeingRange& range) const {
  const CopiedRows rows{rows_.data(), width_, is_int_.data()};
  const size_t k = range.column;
  const size_t most = range.offset + 4;
  const size_t size = rows.cell(row_of(*run), k).size();
  std::atomic<bool> longer{false}, differ{false};
  in_ranges(static_cast<size_t>(end - run),
            [&](size_t, size_t begin, size_t stop) {
              bool other = false;
              for (size_t i = begin; i < stop; ++i) {
                const size_t s = rows.cell(row_of(run[i]), k).size();
                if (s > most) {
                  longer.store(true, std::memory_order_relaxed);
                  return;
                }
                other |= s != size;
                // A longer text found elsewhere decides.
                if (i % tuning::kStopCheckRows == 0 &&
                    longer.load(std::memory_order_relaxed))
                  return;
              }
              if (other) differ.store(true, std::memory_order_relaxed);
            });
  return {longer.load(), !differ.load()};
}

// A run whose texts end within the four bytes after the range's offset, in
// more than one length: equal bytes, and only the shorter text first; equal
// lengths mean equal texts.
void RangeSorter::split_by_length(SortEntry* run, SortEntry* end,
                                  const AgreeingRange& range,
                                  std::vector<AgreeingRange>& found) {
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
