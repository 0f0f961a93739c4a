// The home platform's text mode, applied to a file read in binary.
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

}  // namespace reljoin

#endif  // RELJOIN_FORMAT_TEXT_MODE_H_
