// Relations built from a header and data lines, for tests.
#ifndef RELJOIN_TESTS_SUPPORT_MAKE_TABLE_H_
#define RELJOIN_TESTS_SUPPORT_MAKE_TABLE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatable.h"

namespace reljoin {

// A relation declared by `header` and filled with `lines`, each of which
// must fit.
inline DataTable make_table(const std::string& name, const std::string& header,
                            const std::vector<std::string>& lines) {
  DataTable table(name);
  table.sema_feltoltes(header);
  for (const std::string& line : lines) {
    EXPECT_TRUE(table.insert(line)) << line;
  }
  return table;
}

}  // namespace reljoin

#endif  // RELJOIN_TESTS_SUPPORT_MAKE_TABLE_H_
