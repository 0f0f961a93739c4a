/*
 * Cuts input before its first 0x1A byte, or keeps it whole.
 */
#include "text_mode.h"

namespace reljoin {

size_t text_mode_length(std::string_view bytes) {
  const size_t eof = bytes.find('\x1a');
  return eof == std::string_view::npos ? bytes.size() : eof;
}

}  // namespace reljoin
