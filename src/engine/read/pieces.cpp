#include "pieces.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "text_mode.h"
#include "tuning.h"
#include "workers.h"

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
      pos_(byte_order_mark_length(text)),
      complete_(text.size()),
      end_(text.size()),
      ended_(true),
      at_start_(false) {}

InputWindow::InputWindow(ByteSource& source, size_t piece, bool read_ahead)
    : source_(&source),
      piece_(piece),
      stated_size_(source.known_size()),
      reading_ahead_(read_ahead),
      ahead_room_(std::max<size_t>(piece / tuning::kPartLineRoomDivisor, 1)) {}

InputWindow::~InputWindow() {
  if (reader_.joinable()) reader_.join();
}

InputWindow::Filled InputWindow::fill(ByteSource& source, char* to,
                                      size_t room) {
  // The room is filled: a source that hands out less at a time (a pipe)
  // still gives pieces of the size asked for.
  Filled filled;
  while (filled.bytes < room) {
    size_t got = 0;
    if (!source.read(to + filled.bytes, room - filled.bytes, got)) {
      filled.failed = true;
      filled.ended = true;
      break;
    }
    if (got == 0) {
      filled.ended = true;
      break;
    }
    // Text mode reads nothing after 0x1A.
    const size_t kept = text_mode_length({to + filled.bytes, got});
    filled.bytes += kept;
    filled.read += got;
    if (kept < got) {
      filled.ended = true;
      filled.cut = true;
      break;
    }
  }
  return filled;
}

void InputWindow::adopt(const Filled& filled, size_t fresh) {
  read_ += filled.read;
  // An end before the size stated at the start: the file was cut short
  // while it was read, and what came is a part of it, not the input.
  const bool short_end =
      filled.ended && !filled.cut && stated_size_ && read_ < *stated_size_;
  const bool failed = filled.failed || short_end;
  if (failed) {
    failed_ = true;
    ended_ = true;
  } else if (filled.ended) {
    // A last line without a line end is whole now.
    ended_ = true;
    complete_ = end_;
  }
  if (!filled.ended || failed) {
    const size_t lf = std::string_view(data_ + fresh, end_ - fresh).rfind('\n');
    if (lf != std::string_view::npos) {
      complete_ = fresh + lf + 1;
      look_at_ = look_first_;  // a new part line
    }
  }
  if (at_start_) pass_byte_order_mark();
}

void InputWindow::pass_byte_order_mark() {
  const std::string_view held(data_ + pos_, end_ - pos_);
  // Too few bytes to tell, and no line to give out before more come.
  if (held.size() < kByteOrderMark.size() && !ended_ &&
      held.find('\n') == std::string_view::npos) {
    return;
  }
  at_start_ = false;
  pos_ += byte_order_mark_length(held);
  complete_ = std::max(complete_, pos_);
}

void InputWindow::read_piece() {
  if (reading_ahead_ && take_piece_read_ahead()) return;
  // The lines taken go; the first line held is then at the front.
  if (pos_ > 0 || data_ != buffer_.data()) {
    std::memmove(buffer_.data(), data_ + pos_, end_ - pos_);
    end_ -= pos_;
    complete_ -= pos_;
    pos_ = 0;
    first_line_ = line_number_ + 1;
  }
  // Room for at least half a piece, or for half as much again as a long
  // line holds so far: a line longer than the piece is read in pieces that
  // grow with it, not in ever smaller ones.
  const size_t room =
      piece_room(std::max<size_t>(1, std::max(piece_, end_) / 2));
  if (buffer_.size() - end_ < room) {
    buffer_.resize(std::max({piece_, 2 * end_, end_ + room}));
  }
  data_ = buffer_.data();
  const size_t fresh = end_;
  const Filled filled =
      fill(*source_, buffer_.data() + end_, piece_room(buffer_.size() - end_));
  end_ += filled.bytes;
  adopt(filled, fresh);
}

size_t InputWindow::piece_room(size_t room) const {
  const size_t part = end_ - complete_;
  return part < look_at_ ? std::min(room, look_at_ - part) : room;
}

void InputWindow::look_at_part_line() {
  const size_t part = end_ - complete_;
  if (!look_ || ended_ || pos_ != complete_ || part < look_at_) return;
  const size_t more = look_(std::string_view(data_ + complete_, part));
  look_at_ = more == 0 ? SIZE_MAX : part + more;
}

bool InputWindow::start_reading_ahead() {
  if (ahead_.size() < ahead_room_ + piece_) ahead_.resize(ahead_room_ + piece_);
  try {
    reader_ = start_quiet_thread(
        [this, to = ahead_.data() + ahead_room_, room = piece_] {
          ahead_filled_ = fill(*source_, to, room);
        });
  } catch (const std::system_error&) {
    reading_ahead_ = false;
    UninitVector<char>().swap(ahead_);
    return false;
  }
  return true;
}

bool InputWindow::take_piece_read_ahead() {
  // The first piece is read ahead too, and waited for at once.
  if (!reader_.joinable() && !start_reading_ahead()) return false;
  reader_.join();
  const Filled filled = ahead_filled_;
  const size_t held = end_ - pos_;  // the lines not taken, and a part line
  if (held <= ahead_room_) {
    // In front of the piece; the buffers change places.
    char* const start = ahead_.data() + ahead_room_ - held;
    if (held > 0) std::memcpy(start, data_ + pos_, held);
    buffer_.swap(ahead_);
    data_ = start;
  } else {
    // Too long for the room: the piece goes after it, and the window reads
    // on in place, as it does without reading ahead.
    reading_ahead_ = false;
    if (buffer_.size() < held + filled.bytes) {
      UninitVector<char> grown(std::max(2 * held, held + filled.bytes));
      std::memcpy(grown.data(), data_ + pos_, held);
      buffer_.swap(grown);
    } else {
      std::memmove(buffer_.data(), data_ + pos_, held);
    }
    std::memcpy(buffer_.data() + held, ahead_.data() + ahead_room_,
                filled.bytes);
    data_ = buffer_.data();
    UninitVector<char>().swap(ahead_);
  }
  complete_ -= pos_;
  pos_ = 0;
  end_ = held + filled.bytes;
  first_line_ = line_number_ + 1;
  adopt(filled, held);
  if (reading_ahead_ && !ended_) start_reading_ahead();
  return true;
}

bool InputWindow::read_more() {
  const size_t held = complete_ - pos_;
  while (!ended_) {
    look_at_part_line();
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
  if (byte < data_ || byte >= data_ + end_) return std::nullopt;
  return first_line_ + static_cast<size_t>(std::count(data_, byte, '\n'));
}

}  // namespace reljoin
