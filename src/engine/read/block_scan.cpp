#include "block_scan.h"

#include <algorithm>
#include <bit>

#include "bytes.h"
#include "text_mode.h"
#include "value_size.h"

namespace reljoin {

// The lines of `text` before its first blank line, as InputWindow cuts
// them: sets `bytes` to where they end (the start of that blank line, or
// the end of the text) and returns their number. Only a line that begins
// with a space, CR or LF can be blank; between such lines the lines are
// counted by their LFs, sixteen bytes at a time (bytes.h).
// The blank line's rule lives in text_mode.h (is_blank_line); the test
// ReadRelationsTest.CountsTheBlocksAsTheRulesSay holds this scan to it.
size_t scan_block_lines(std::string_view text, size_t& bytes) {
  const size_t n = text.size();
  size_t count = 0;
  size_t pos = 0;  // the start of a line
  while (pos < n) {
    if (may_start_blank_line(text[pos])) {
      const size_t lf = text.find('\n', pos);
      const char* const start = text.data() + pos;
      const char* const stop = lf == std::string_view::npos
                                   ? text.data() + n
                                   : before_cr(start, text.data() + lf);
      if (is_blank_line({start, static_cast<size_t>(stop - start)})) {
        bytes = pos;
        return count;
      }
      ++count;
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
      continue;
    }
    // The line at pos is not blank: count LFs up to one that is followed by
    // a line that may be.
    size_t i = pos;
    bool found = false;
    for (; i + 17 <= n; i += 16) {
      const LineEnds16 ends = line_ends_16(text.data() + i);
      if (const unsigned stop = ends.lfs & ends.starts; stop != 0) {
        const unsigned through = (stop & -stop) * 2 - 1;  // up to that LF
        count += bits_of_16(ends.lfs & through);
        pos = i + static_cast<size_t>(std::countr_zero(stop)) + 1;
        found = true;
        break;
      }
      count += bits_of_16(ends.lfs);
    }
    for (; !found && i < n; ++i) {
      if (text[i] != '\n') continue;
      ++count;
      if (i + 1 < n && may_start_blank_line(text[i + 1])) {
        pos = i + 1;
        found = true;
      }
    }
    if (found) continue;
    // The end: a last line without an LF counts too.
    if (text.back() != '\n') ++count;
    break;
  }
  bytes = n;
  return count;
}

// The end of the line that holds byte `at` of `text`, with its line end:
// where a range that reaches `at` is cut. The end of the text when `at` is.
size_t line_cut(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  const size_t lf = text.find('\n', at);
  return lf == std::string_view::npos ? text.size() : lf + 1;
}

// scan_block_lines() of `text` in ranges of at least `least_range_bytes`,
// cut at line ends, one range a worker: a range's lines count where every
// range before it ran to its end, as one scan would have gone on into it.
size_t scan_block_lines(std::string_view text, size_t& bytes, Workers& workers,
                        size_t least_range_bytes) {
  const size_t count =
      std::min<size_t>(workers.count(), text.size() / least_range_bytes);
  if (count < 2) return scan_block_lines(text, bytes);
  // A range of the text, and its lines before a blank line.
  struct ScanRange {
    size_t begin, end, lines, bytes;
  };
  std::vector<ScanRange> ranges;
  for (size_t at = 0; at < text.size();) {
    const size_t end = line_cut(text, at + text.size() / count);
    ranges.push_back({at, end, 0, 0});
    at = end;
  }
  workers.run(ranges.size(), [&](size_t i) {
    ScanRange& range = ranges[i];
    range.lines = scan_block_lines(
        text.substr(range.begin, range.end - range.begin), range.bytes);
  });
  size_t lines = 0;
  for (const ScanRange& range : ranges) {
    lines += range.lines;
    if (range.bytes < range.end - range.begin) {
      bytes = range.begin + range.bytes;
      return lines;
    }
  }
  bytes = text.size();
  return lines;
}

namespace {

// count_block_runs() of the lines of `window`.
bool count_runs(InputWindow& window, size_t min_lines,
                std::vector<BlockRun>& runs, Workers* workers,
                size_t least_range_bytes) {
  std::string_view line;
  if (!window.next_line(line)) return !window.failed();  // the list line
  BlockRun run{0, 0};  // no lines: between runs
  auto end_run = [&] {
    if (run.lines > 0 && run.lines >= min_lines) runs.push_back(run);
    run.lines = 0;
  };
  do {
    for (std::string_view text; !(text = window.lines()).empty();) {
      if (run.lines == 0) {
        const size_t lf = text.find('\n');
        const size_t length =
            lf == std::string_view::npos
                ? text.size()
                : static_cast<size_t>(before_cr(text.data(), text.data() + lf) -
                                      text.data());
        if (is_blank_line(text.substr(0, length))) {
          window.skip(lf == std::string_view::npos ? text.size() : lf + 1, 1);
          continue;
        }
        run.first_line = window.line_number() + 1;
      }
      size_t bytes = 0;
      const size_t count =
          workers != nullptr
              ? scan_block_lines(text, bytes, *workers, least_range_bytes)
              : scan_block_lines(text, bytes);
      run.lines += count;
      window.skip(bytes, count);
      if (bytes < text.size()) end_run();  // a blank line follows
    }
  } while (window.read_more());
  end_run();
  return !window.failed();
}

}  // namespace

bool count_block_runs(ByteSource& source, size_t piece, size_t min_lines,
                      std::vector<BlockRun>& runs, bool read_ahead,
                      Workers* workers, size_t least_range_bytes) {
  InputWindow window(source, piece, read_ahead);
  // A line longer than a value may be ends the count: the runs found are
  // kept, and the reading finds out whether the line holds such a value
  // without this pass holding all of it first.
  struct LongLine {};
  window.look_at_long_lines(
      kMaxValueBytes + 1, [](std::string_view) -> size_t { throw LongLine{}; });
  try {
    return count_runs(window, min_lines, runs, workers, least_range_bytes);
  } catch (const LongLine&) {
    return true;
  }
}

}  // namespace reljoin
