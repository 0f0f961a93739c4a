// The report: the join line and the sections of the relations and the
// result.
#ifndef RELJOIN_REPORT_H_
#define RELJOIN_REPORT_H_

#include "datatable.h"
#include "platform.h"
#include "reader.h"

namespace reljoin {

// Writes the join line, every relation's section and the result's section.
void write_report(const Batch& batch, const DataTable& result, TextOut& out);

// Writes the report of `batch`: its relations are printed first, and then
// joined with each one's rows freed as soon as the chain no longer needs
// them. The relations are used up.
void write_report_consuming(Batch& batch, TextOut& out);

}  // namespace reljoin

#endif  // RELJOIN_REPORT_H_
