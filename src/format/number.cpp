/*
 * Parses a decimal prefix into a saturated 32-bit number, and prints that number back to tell
 * whether a text is its canonical spelling.
 */
#include "number.h"

#include <cstdio>
#include <limits>

namespace reljoin {

int32_t atoi32(std::string_view text) {
  size_t i = 0;
  auto is_space = [](unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
  };
  while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude and stop growing it once it is beyond the
  // range, so that no digit count can overflow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The magnitude is at most 2147483648 * 10 + 9, which fits; later digits are skipped.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) {
    // 2147483648 is exactly the minimum's magnitude, so >= covers both it and saturation.
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(magnitude);
}

bool written_as_its_number(std::string_view text) {
  // The longest output, -2147483648, needs 12 bytes with its terminator.
  char canonical[16];
  const int length = std::snprintf(canonical, sizeof canonical, "%d",
                                   static_cast<int>(atoi32(text)));
  // Empty text gives 0, so it differs from "0".
  return text == std::string_view(canonical, static_cast<size_t>(length));
}

}  // namespace reljoin
