// The input in pieces: a source of bytes read a piece at a time, and the
// window of whole lines that the reader takes its lines from. Only the
// window's lines are held, so an input of any size needs memory for a piece
// and its longest line, not for the whole of it.
#ifndef RELJOIN_PIECES_H_
#define RELJOIN_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "big_memory.h"
#include "byte_source.h"

namespace reljoin {

// A text in memory as a source, handed out `piece` bytes at a time at most.
// Rewindable. The text must outlive the source.
class TextSource : public ByteSource {
 public:
  TextSource(std::string_view text, size_t piece);

  bool read(char* to, size_t size, size_t& got) override;
  std::optional<uint64_t> known_size() const override { return text_.size(); }
  bool rewindable() const override { return true; }
  bool rewind() override;

 private:
  std::string_view text_;
  size_t piece_;
  size_t pos_ = 0;
};

// The lines of an input, cut as text mode reads them: a line
// ends at LF, a CR directly before that LF is no part of it, the text after
// the last LF is one more line unless it is empty, and a byte 0x1A ends the
// input. A byte-order mark at the very start of the input is passed over
// (byte_order_mark_length(), text_mode.h). The window holds the lines read and
// not yet taken; whole lines only, but at the end of the input also a last line
// without a line end.
//
// Views into the window (lines(), a line from next_line()) stay valid until
// the next call of read_more() or next_line().
class InputWindow {
 public:
  // The lines of `text` (text mode already applied), all of them at once,
  // as views into `text`: nothing is copied or read.
  explicit InputWindow(std::string_view text);
  // The lines of `source`, read `piece` bytes at a time into a buffer of the
  // window's, which grows to hold a longer line. REQUIRES: piece > 0;
  // `source` outlives the window.
  //
  // With `read_ahead`, the next piece is read on a thread of the window's
  // while the caller takes the lines of the one before, into a second
  // buffer with room for a piece and, before it, for an eighth of one:
  // the part line at the end of the lines held goes there, in front of
  // the piece read. A part line longer than that room ends the reading
  // ahead, and the window reads on as without it. Reading ahead reads no
  // further than a piece beyond the lines held, and a failure to read
  // counts only once the piece it hits is taken, so the lines, their
  // numbers and failed() are the same either way. Only for a source whose
  // read() returns without waiting for a writer (a regular file): the
  // window waits for a read in progress before it goes.
  InputWindow(ByteSource& source, size_t piece, bool read_ahead = false);
  ~InputWindow();
  InputWindow(const InputWindow&) = delete;
  InputWindow& operator=(const InputWindow&) = delete;

  // The whole lines held and not yet taken, with their line ends.
  std::string_view lines() const { return {data_ + pos_, complete_ - pos_}; }

  // Reads on until lines() holds more, or the input ends. Returns false,
  // and changes nothing, when nothing more comes: the input has ended or
  // reading it failed.
  bool read_more();

  // Takes the next line (without its line end) and returns true, reading on
  // if the window holds no whole line; returns false at the end of the
  // input or when reading failed.
  bool next_line(std::string_view& line);

  // Takes the first `count` lines of lines(), which are its first `bytes`
  // bytes.
  void skip(size_t bytes, size_t count) {
    pos_ += bytes;
    line_number_ += count;
  }

  // The number of lines taken so far: the number of the last one taken.
  size_t line_number() const { return line_number_; }

  // The number of the line that the byte at `byte` belongs to, when that
  // byte is in a line that is held (taken or not, or the part of the next
  // line read so far) since the last read_more() or next_line(); nothing
  // otherwise.
  std::optional<size_t> line_of(const char* byte) const;

  // Whether reading the source failed, or its end came before the size it
  // stated when reading started (a file cut short while it is read). The
  // lines before the failure are read as if the input ended there.
  bool failed() const { return failed_; }

  // Looks at a long line before the whole of it is held: once the line to
  // be taken next is read `first` bytes far without its end, read_more()
  // calls look(part), `part` being what is read of it, and reads no further
  // before that. `look` returns how many bytes more may be read before it
  // looks again (0: it does not look at the line again), or throws, which
  // read_more() passes on. A window of a source only.
  using PartLineLook = std::function<size_t(std::string_view part)>;
  void look_at_long_lines(size_t first, PartLineLook look) {
    look_first_ = first;
    look_at_ = first;
    look_ = std::move(look);
  }

 private:
  // What one piece's reading gave: `bytes` bytes (text mode applied), and
  // whether the input ended or reading it failed after them. `read` counts
  // the bytes read from the source, also those after a byte 0x1A, which
  // sets `cut`.
  struct Filled {
    size_t bytes = 0;
    size_t read = 0;
    bool ended = false;
    bool failed = false;
    bool cut = false;
  };
  // Reads from `source` to `to` until `room` bytes are read or the input
  // ends, and cuts the bytes at a byte 0x1A.
  static Filled fill(ByteSource& source, char* to, size_t room);

  // Moves the lines not taken to the front of the buffer, makes room for a
  // piece, reads one, and cuts the input at a byte 0x1A.
  void read_piece();
  // read_piece() with the piece read ahead: waits for it, puts the lines
  // not taken in front of it, and starts the reading of the next one.
  // Returns false, having changed nothing, when it cannot: the caller
  // then reads as without reading ahead.
  bool take_piece_read_ahead();
  // Starts reading the next piece into ahead_. Returns false, and ends the
  // reading ahead, when no thread can be started.
  bool start_reading_ahead();
  // The bytes of a piece read to data_ + fresh, which end at end_: sets
  // ended_ and failed_ as `filled` tells, and complete_ where the last
  // whole line now ends.
  void adopt(const Filled& filled, size_t fresh);
  // At the start of the input, passes over a byte-order mark once the
  // bytes held tell whether one is there.
  void pass_byte_order_mark();
  // The bytes that the next piece may read: no more than `room`, nor past
  // the next look at a long line.
  size_t piece_room(size_t room) const;
  // The look at the part line, when it is the line to be taken next and has
  // reached the length to look at.
  void look_at_part_line();

  ByteSource* source_ = nullptr;  // null for a text in memory
  size_t piece_ = 0;
  UninitVector<char> buffer_;
  const char* data_ = nullptr;  // the buffer's or the text's bytes
  size_t pos_ = 0;              // the first byte not taken
  size_t complete_ = 0;         // the end of the last whole line
  size_t end_ = 0;              // the end of the bytes read
  bool ended_ = false;          // nothing more comes from the source
  bool failed_ = false;
  std::optional<uint64_t> stated_size_;  // the source's known_size()
  uint64_t read_ = 0;                    // the bytes read from the source
  size_t line_number_ = 0;
  size_t first_line_ = 1;  // the number of the line at data_[0]
  bool at_start_ = true;   // no byte has been given out, nor passed over

  // The look at long lines: the length of the part line (the bytes after
  // the last whole line) at which it comes next.
  PartLineLook look_;
  size_t look_first_ = SIZE_MAX;
  size_t look_at_ = SIZE_MAX;

  // Reading ahead: ahead_ holds the room for a part line, then the piece
  // that the thread `reader_` reads (when it is joinable), giving
  // `ahead_filled_`. `reading_ahead_` is cleared for good when reading
  // ahead ends.
  bool reading_ahead_ = false;
  size_t ahead_room_ = 0;  // the room in front of the piece
  UninitVector<char> ahead_;
  Filled ahead_filled_;
  std::thread reader_;
};

}  // namespace reljoin

#endif  // RELJOIN_PIECES_H_
