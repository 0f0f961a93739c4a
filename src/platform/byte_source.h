// Where the input's bytes come from, in order: a file, a pipe, or a text
// in memory.
#ifndef RELJOIN_BYTE_SOURCE_H_
#define RELJOIN_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace reljoin {

// Where the input's bytes come from, in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to `size` bytes (size > 0) to `to` and sets `got` to their
  // number: 0 at the end of the input. Returns false when reading failed.
  virtual bool read(char* to, size_t size, size_t& got) = 0;

  // The number of bytes from where reading started to the end, when it is
  // known ahead (a regular file's size).
  virtual std::optional<uint64_t> known_size() const { return std::nullopt; }

  // Whether rewind() can go back to where reading started, so that the
  // input can be read twice (a regular file can, a pipe cannot).
  virtual bool rewindable() const { return false; }
  // Goes back to where reading started. Returns false if it cannot.
  virtual bool rewind() { return false; }
};

}  // namespace reljoin

#endif  // RELJOIN_BYTE_SOURCE_H_
