// The report: the join line, then the section of every relation and of the
// result, in the line end of the platform (kLineEnd). What is written is
// the relations as they stand; nothing here changes them.
#ifndef RELJOIN_REPORT_H_
#define RELJOIN_REPORT_H_

#include "datatable.h"
#include "platform.h"
#include "reader.h"

namespace reljoin {

// Writes the join line "join(names)", an empty line and every relation's
// section, each followed by an empty line.
void write_relations(const Batch& batch, TextOut& out);

// Writes a relation's section: "Name(col type,...)" and one line per row,
// values separated by ",". Reads the relation's cells directly.
void write_section(const DataTable& relation, TextOut& out);

// The whole report of `batch` whose join chain gave `result`.
void write_report(const Batch& batch, const DataTable& result, TextOut& out);

}  // namespace reljoin

#endif  // RELJOIN_REPORT_H_
