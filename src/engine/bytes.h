// Scans of many bytes at once, for the reader's hottest loops: eight bytes
// in a 64-bit word, sixteen in an SSE2 register where the processor has
// them. Each has a portable form that gives the same result.
#ifndef RELJOIN_ENGINE_BYTES_H_
#define RELJOIN_ENGINE_BYTES_H_

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace reljoin {

// The bits set in a 16-bit mask. A few shifts and adds: std::popcount is a
// call into the runtime where the processor's instruction is not assumed.
inline unsigned bits_of_16(unsigned mask) {
  mask = mask - ((mask >> 1) & 0x5555u);
  mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
  mask = (mask + (mask >> 4)) & 0x0F0Fu;
  return (mask + (mask >> 8)) & 0x1Fu;
}

// The first byte from `p` on that is ',' or below, or, where fewer than
// eight bytes are left before `end`, a byte before it from which a byte
// by byte look goes on. Eight bytes at a time: most bytes of a data line
// are above ','.
inline const char* skip_above_comma(const char* p, const char* end) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    // The high bit of each byte below ',' + 1, and maybe of bytes after
    // the first such one (a borrow), never of one before it.
    const uint64_t below = (bytes - kOnes * (',' + 1)) & ~bytes & kOnes * 0x80;
    if (below != 0) {
      return p + (static_cast<unsigned>(std::countr_zero(below)) >> 3);
    }
    p += 8;
  }
  return p;
}

// Sixteen bytes p[0, 16) of a text, and the byte after them, looked at for
// the line ends of a block: bit i of `lfs` is set when p[i] is an LF, bit i
// of `starts` when p[i + 1] is a byte that may start a blank line (a
// space, a CR or an LF: may_start_blank_line() in text_mode.h).
struct LineEnds16 {
  unsigned lfs;
  unsigned starts;
};

// line_ends_16() a byte at a time. REQUIRES: p[0, 17) readable.
inline LineEnds16 line_ends_16_portable(const char* p) {
  LineEnds16 ends{0, 0};
  for (unsigned i = 0; i < 16; ++i) {
    const char after = p[i + 1];
    if (p[i] == '\n') ends.lfs |= 1u << i;
    if (after == '\n' || after == '\r' || after == ' ') ends.starts |= 1u << i;
  }
  return ends;
}

// LineEnds16 of p[0, 16). REQUIRES: p[0, 17) readable.
inline LineEnds16 line_ends_16(const char* p) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i after =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  return {
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf))),
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(after, lf), _mm_cmpeq_epi8(after, cr)),
          _mm_cmpeq_epi8(after, space))))};
#else
  return line_ends_16_portable(p);
#endif
}

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_BYTES_H_
