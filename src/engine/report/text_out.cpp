/*
 * Makes space for more report text by emptying the buffer into the file or, without one, at least
 * doubling it.
 */
#include "text_out.h"

#include <algorithm>

#include "tuning.h"

namespace reljoin {

TextOut::TextOut(OutputFile* file)
    : file_(file),
      buffer_(file != nullptr ? tuning::kReportChunk
                              : tuning::kReportInMemoryStart) {}

void TextOut::drain() {
  if (file_ == nullptr) return;
  file_->write(text());
  used_ = 0;
  if (file_->failed()) throw ReportNotWritten();
}

void TextOut::put_formatted(std::string_view bytes) {
  if (file_ == nullptr) {
    put(bytes);
    return;
  }
  // Text buffered earlier must reach the file before `bytes`.
  drain();
  file_->write(bytes);
  if (file_->failed()) throw ReportNotWritten();
}

// With a file, the drain empties the buffer, so it grows only for a piece larger than all of it.
void TextOut::make_room(size_t bytes) {
  drain();
  if (bytes <= buffer_.size() - used_) return;
  buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
}

}  // namespace reljoin
