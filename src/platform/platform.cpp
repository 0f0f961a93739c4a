/*
 * Buffers text for the output file; without a file, the buffer grows and keeps everything in
 * memory.
 */
#include "platform.h"

#include <algorithm>
#include <cstring>

namespace reljoin {

namespace {
constexpr size_t kFileChunk = size_t{1} << 20;
constexpr size_t kMemoryStart = size_t{1} << 12;
}  // namespace

TextOut::TextOut(OutputFile* file)
    : file_(file), buffer_(file != nullptr ? kFileChunk : kMemoryStart) {}

void TextOut::drain() {
  if (file_ == nullptr) return;
  file_->write(text());
  used_ = 0;
}

void TextOut::put_formatted(std::string_view bytes) {
  if (file_ == nullptr) {
    put(bytes);
    return;
  }
  // Text buffered earlier must go out first, to keep the order.
  drain();
  file_->write(bytes);
}

void TextOut::make_room(size_t bytes) {
  drain();
  if (bytes <= buffer_.size() - used_) return;
  // With 4000 of 4096 bytes used, asking for 200 gives 8192.
  buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
}

}  // namespace reljoin
