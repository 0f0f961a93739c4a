// What an input file holds: the relation list and its relations.
#ifndef RELJOIN_MODEL_BATCH_H_
#define RELJOIN_MODEL_BATCH_H_

#include <string>
#include <vector>

#include "datatable.h"

namespace reljoin {

// What the input file holds.
struct Batch {
  // The items of the relation list line, in order.
  std::vector<std::string> names;
  // One relation per name, in the same order.
  std::vector<DataTable> relations;
};

}  // namespace reljoin

#endif  // RELJOIN_MODEL_BATCH_H_
