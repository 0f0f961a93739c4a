// A large block's plain data lines read in ranges at once on workers.
#ifndef RELJOIN_ENGINE_READ_RANGE_READER_H_
#define RELJOIN_ENGINE_READ_RANGE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

// read_plain_lines() of a block's lines in ranges at once on workers.
//
// The lines are cut into ranges at line ends. Each range's lines are
// counted first, which gives the row each range's first line becomes;
// then each range's plain lines are written straight to those rows. A
// range counts only if the ranges before it were plain to their ends:
// the rows after the first line that is not plain go again, and that line
// is left to the caller, as read_plain_lines() leaves it. A range that
// cannot be read (a value too long, a shortage of memory) is not plain
// from its first line on: the caller meets the same again, on its own.
class RangeReader {
 public:
  RangeReader(Workers& workers, size_t least_range_bytes)
      : workers_(workers),
        range_bytes_(std::max<size_t>(least_range_bytes, 1)),
        most_ranges_(tuning::kRangesPerWorker * workers.count()) {}

  // `continued`: the text goes on with the block that the call before read
  // to the end of its text, all plain.
  size_t read(DataTable& table, std::string_view text, size_t& lines,
              bool continued);

 private:
  // A range of a round's text, read by one worker.
  struct ReadRange {
    size_t begin;  // in the text of the round
    size_t end;    // the end of its lines, with their line ends
    size_t lines;  // the lines before a blank one
    size_t bytes;  // their bytes: end - begin, unless a blank line follows
    size_t first;  // the row its first line becomes, from the round's first
    size_t plain;  // its plain lines, as read
    size_t plain_bytes;
  };

  // One round: the lines of `text`'s ranges, from its start. Returns the
  // bytes read and adds the lines to `lines`; `ended` tells whether a line
  // that is not plain, or a blank line, stopped them.
  size_t read_round(DataTable& table, std::string_view text, size_t& lines,
                    bool& ended);

  // The steps of a round. count_ranges() cuts `text` into ranges and counts
  // their lines; it returns how many ranges the block reaches into, and
  // sets `rows` to their lines. read_ranges() writes the plain lines of the
  // first `used` ranges to their rows, from `cells` on, and has `table`
  // keep the arenas of their long values. kept_rows() gives the rows that
  // count, sets `bytes` to where their lines end, and `ended` as
  // read_round() does.
  size_t count_ranges(std::string_view text, size_t& rows);
  void read_ranges(DataTable& table, std::string_view text, size_t used,
                   Cell* cells);
  size_t kept_rows(size_t used, size_t& bytes, bool& ended) const;

  // An arena for the long values of one range: an arena takes one writer
  // at a time. Null when none is free: the range makes one if it needs one.
  std::shared_ptr<TextArena> take_arena();
  void give_back(std::shared_ptr<TextArena> arena);

  Workers& workers_;
  const size_t range_bytes_;
  const size_t most_ranges_;
  std::vector<uint32_t> column_of_;
  std::vector<ReadRange> ranges_;
  // The arenas of the relation read last that no range holds: as many as
  // ranges were read at once, not one per range, since the unused end of
  // each arena's last chunk is memory too. The relation keeps each of
  // them; `made_` are those it does not keep yet.
  DataTable* table_ = nullptr;
  std::mutex arenas_mutex_;
  std::vector<std::shared_ptr<TextArena>> arenas_;
  std::vector<std::shared_ptr<TextArena>> made_;
};

}  // namespace reljoin

#endif  // RELJOIN_ENGINE_READ_RANGE_READER_H_
