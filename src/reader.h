// The input format: the relation list line and the blocks of rows.
#ifndef RELJOIN_READER_H_
#define RELJOIN_READER_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datatable.h"
#include "failure.h"

namespace reljoin {

// What the input file holds.
struct Batch {
  // The items of the relation list line, in order.
  std::vector<std::string> names;
  // One relation per name, in the same order.
  std::vector<DataTable> relations;
  // Relations whose latest block is read but not sorted yet.
  std::vector<bool> unsorted;
};

// Reads the relation list line and every block of `text` (text mode
// already applied) into `batch`; the relations copy what they keep. Each
// relation's latest block is left for sort_pending(), so that the caller
// may release the text first.
// `input_name` names the file in failure details, which point at the offending
// line as "input_name:LINE".
std::optional<Failure> read_batch(std::string_view text,
                                  const std::string& input_name, Batch& batch);

// Sorts the blocks that read_batch() left unsorted; afterwards every
// relation stands as reading and sorting each block in turn leaves it.
void sort_pending(Batch& batch);

}  // namespace reljoin

#endif  // RELJOIN_READER_H_
