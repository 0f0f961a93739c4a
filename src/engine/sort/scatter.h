// Strategy "scatter": rows whose first column holds few keys are copied
// the other way round. After the first pass has sorted the entries by the
// first column, each row, read in its current order, is written to its
// place: a few streams of places, one per key. The rows' memory goes back
// to the system as the copy passes it, so the rows and their copy are
// never both whole.
#ifndef RELJOIN_SCATTER_H_
#define RELJOIN_SCATTER_H_

#include <cstddef>

#include "big_memory.h"
#include "cell.h"
#include "sort_entry.h"
#include "sort_options.h"

namespace reljoin {

// Copies the `entries.size()` rows of `width` values in `source`, in their
// current order, to the places in `rows` that `entries` (sorted by the first
// pass) give them, numbers the entries by those places, and frees `source`,
// giving its memory back as the copy passes it. Only where the entries hold
// so few keys that the streams' pages written a part at a time stay within
// a quarter of the rows' bytes; returns false, and does nothing, elsewhere.
bool scatter_rows(UninitVector<Cell>& source, size_t width,
                  UninitVector<SortEntry>& entries, UninitVector<Cell>& rows,
                  const SortOptions& options);

}  // namespace reljoin

#endif  // RELJOIN_SCATTER_H_
