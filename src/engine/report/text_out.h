// The report's text on its way to the output file.
#ifndef RELJOIN_ENGINE_REPORT_TEXT_OUT_H_
#define RELJOIN_ENGINE_REPORT_TEXT_OUT_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include "big_memory.h"
#include "platform.h"

namespace reljoin {

// Thrown by TextOut once a write to its file has failed: the report cannot
// be written whole, and nothing after the failed write is worth doing.
struct ReportNotWritten {};

// Buffered text output: the report is formatted into one buffer, which is
// handed to the output file whenever it fills, or, without a file, grows to
// keep the whole text in memory.
class TextOut {
 public:
  // Writes to `file` when it is not null; otherwise keeps the text.
  explicit TextOut(OutputFile* file = nullptr);
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) make_room(bytes.size());
    char* to = buffer_.data() + used_;
    if (bytes.size() <= 16) {
      // Most values are short: a plain loop beats a call of memcpy.
      for (size_t i = 0; i < bytes.size(); ++i) to[i] = bytes[i];
    } else {
      std::memcpy(to, bytes.data(), bytes.size());
    }
    used_ += bytes.size();
  }
  void put(char byte) {
    if (used_ == buffer_.size()) make_room(1);
    buffer_[used_++] = byte;
  }
  void line_end() { put(kLineEnd); }

  // Room for `bytes` bytes at the end of the text: write into it, then
  // commit() the end of what was written.
  char* claim(size_t bytes) {
    if (bytes > buffer_.size() - used_) make_room(bytes);
    return buffer_.data() + used_;
  }
  void commit(const char* end) {
    used_ = static_cast<size_t>(end - buffer_.data());
  }

  // Appends `bytes`, text formatted elsewhere: with a file, what is
  // buffered and then `bytes` go straight to the file, without a copy
  // into the buffer.
  void put_formatted(std::string_view bytes);

  // Hands everything buffered to the file. Throws ReportNotWritten when a
  // write fails, here or in put_formatted(); so does every call that drains
  // (put() and claim() when the buffer is full).
  void drain();

  // The text buffered so far (without a file: everything written). Valid
  // until the next call of any other member.
  std::string_view text() const { return {buffer_.data(), used_}; }

 private:
  void make_room(size_t bytes);

  OutputFile* file_;
  UninitVector<char> buffer_;  // buffer_[0, used_) holds text not yet drained
  size_t used_ = 0;
};

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_REPORT_TEXT_OUT_H_
