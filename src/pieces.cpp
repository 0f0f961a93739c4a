#include "pieces.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace reljoin {

TextSource::TextSource(std::string_view text, size_t piece)
    : text_(text), piece_(piece) {}

bool TextSource::read(char* to, size_t size, size_t& got) {
  got = std::min({size, piece_, text_.size() - pos_});
  std::memcpy(to, text_.data() + pos_, got);
  pos_ += got;
  return true;
}

bool TextSource::rewind() {
  pos_ = 0;
  return true;
}

InputWindow::InputWindow(std::string_view text)
    : data_(text.data()),
      complete_(text.size()),
      end_(text.size()),
      ended_(true) {}

InputWindow::InputWindow(ByteSource& source, size_t piece)
    : source_(&source), piece_(piece) {}

void InputWindow::read_piece() {
  // The lines taken go; the first line held is then at the front.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    complete_ -= pos_;
    pos_ = 0;
    first_line_ = line_number_ + 1;
  }
  // Room for at least half a piece, or for half as much again as a long
  // line holds so far: a line longer than the piece is read in pieces that
  // grow with it, not in ever smaller ones.
  const size_t room = std::max<size_t>(1, std::max(piece_, end_) / 2);
  if (buffer_.size() - end_ < room) {
    buffer_.resize(std::max({piece_, 2 * end_, end_ + room}));
  }
  data_ = buffer_.data();
  // The room is filled: a source that hands out less at a time (a pipe)
  // still gives pieces of the size asked for.
  const size_t fresh = end_;
  while (!ended_ && end_ < buffer_.size()) {
    size_t got = 0;
    if (!source_->read(buffer_.data() + end_, buffer_.size() - end_, got)) {
      failed_ = true;
      ended_ = true;
    } else if (got == 0) {
      // A last line without a line end is whole now.
      ended_ = true;
      complete_ = end_;
    } else {
      // Text mode reads nothing after 0x1A.
      const size_t kept = text_mode_length({buffer_.data() + end_, got});
      end_ += kept;
      if (kept < got) {
        ended_ = true;
        complete_ = end_;
      }
    }
  }
  if (ended_ && !failed_) return;
  const size_t lf =
      std::string_view(buffer_.data() + fresh, end_ - fresh).rfind('\n');
  if (lf != std::string_view::npos) complete_ = fresh + lf + 1;
}

bool InputWindow::read_more() {
  const size_t held = complete_ - pos_;
  while (!ended_) {
    read_piece();
    if (complete_ - pos_ > held) return true;
  }
  return false;
}

bool InputWindow::next_line(std::string_view& line) {
  if (pos_ == complete_ && !read_more()) return false;
  const std::string_view rest = lines();
  const size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) {
    // The last line, without a line end.
    line = rest;
    pos_ = complete_;
  } else {
    const char* const start = rest.data();
    line = {start, static_cast<size_t>(before_cr(start, start + lf) - start)};
    pos_ += lf + 1;
  }
  ++line_number_;
  return true;
}

std::optional<size_t> InputWindow::line_of(const char* byte) const {
  if (byte < data_ || byte >= data_ + complete_) return std::nullopt;
  return first_line_ + static_cast<size_t>(std::count(data_, byte, '\n'));
}

}  // namespace reljoin
