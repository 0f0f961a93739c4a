// The home platform's text mode, applied to a file read in binary, the
// byte-order mark that may stand before the first line, and the blank line
// that ends a block.
//
// A space (0x20) is the only blank character: tabs, carriage returns and
// every other byte are ordinary text. (A CR directly before an LF is no
// part of its line: that is text mode's rule, before_cr(), not a blank.)
#ifndef RELJOIN_FORMAT_TEXT_MODE_H_
#define RELJOIN_FORMAT_TEXT_MODE_H_

#include <cstddef>
#include <string_view>

namespace reljoin {

// Text mode applied to a file read in binary: a byte 0x1A ends the input.
// Returns the length of `bytes` that text mode reads.
size_t text_mode_length(std::string_view bytes);

// Text mode's line end: a line ends at its LF, and a CR directly before
// that LF is not part of it. Returns the end of the line whose LF is at
// `lf` and which does not end before `start`.
inline const char* before_cr(const char* start, const char* lf) {
  return lf > start && lf[-1] == '\r' ? lf - 1 : lf;
}

// A UTF-8 byte-order mark, which editors on the home platform write at the
// start of a text file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The input's first bytes `start`, text mode applied, may begin with a
// byte-order mark: it is no part of the first line, and reading passes over
// it as text mode passes over a CR before an LF. Returns its length (0 when
// there is none). Only the very start of the input is looked at: the same
// bytes anywhere else are ordinary text.
inline size_t byte_order_mark_length(std::string_view start) {
  return start.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// A blank line: nothing but spaces, or nothing at all (a line whose trim
// is empty). It ends a block, and the relation list line must not be one.
// `line` is without its line end.
inline bool is_blank_line(std::string_view line) {
  for (const char c : line) {
    if (c != ' ') return false;
  }
  return true;
}

// Whether a line that begins with byte `c` (its first byte, or its line
// end) may be blank: fast scanners look no further at other lines.
constexpr bool may_start_blank_line(char c) {
  return c == ' ' || c == '\r' || c == '\n';
}

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_TEXT_MODE_H_
