// The size limit of a single value.
#ifndef RELJOIN_VALUE_SIZE_H_
#define RELJOIN_VALUE_SIZE_H_

#include <cstdint>

namespace reljoin {

// The longest value that a relation holds, in bytes: its length is kept in
// 32 bits.
inline constexpr uint64_t kMaxValueBytes = UINT32_MAX;

// Thrown for a longer value (4 GiB or more); `value` points at its first
// byte.
struct ValueTooLong {
  const char* value;
};

}  // namespace reljoin

#endif  // RELJOIN_VALUE_SIZE_H_
