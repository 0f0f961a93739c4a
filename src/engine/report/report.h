// The report: the join line, then the section of every relation and of the
// result, in the line end of the platform (kLineEnd). What is written is
// the relations as they stand; nothing here changes them.
#ifndef RELJOIN_REPORT_H_
#define RELJOIN_REPORT_H_

#include <cstddef>

#include "batch.h"
#include "datatable.h"
#include "text_out.h"
#include "tuning.h"
#include "workers.h"

namespace reljoin {

// How the rows of a large section are cut into ranges that workers format
// at once: each range about `range_bytes` bytes of text, and at least
// `least_range_rows` rows; a section of fewer than twice that many rows is
// written on the calling thread alone.
struct SectionRanges {
  size_t least_range_rows = tuning::kLeastSectionRangeRows;
  size_t range_bytes = tuning::kSectionRangeBytes;
};

// Writes the join line "join(names)", an empty line and every relation's
// section, each followed by an empty line.
void write_relations(const Batch& batch, TextOut& out,
                     Workers* workers = nullptr, SectionRanges ranges = {});

// Writes a relation's section: "Name(col type,...)" and one line per row,
// values separated by ",". Reads the relation's cells directly. With
// `workers` of more than one thread, a large section's rows are formatted
// in ranges on them, a few ranges a worker at a time, and written in order
// while the next ones are formatted; the text is the same.
void write_section(const DataTable& relation, TextOut& out,
                   Workers* workers = nullptr, SectionRanges ranges = {});

// The whole report of `batch` whose join chain gave `result`.
void write_report(const Batch& batch, const DataTable& result, TextOut& out,
                  Workers* workers = nullptr, SectionRanges ranges = {});

}  // namespace reljoin

#endif  // RELJOIN_REPORT_H_
