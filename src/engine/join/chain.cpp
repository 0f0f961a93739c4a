#include "chain.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "big_memory.h"
#include "cell.h"
#include "join.h"
#include "key_rule.h"
#include "sema.h"
#include "step_size.h"

namespace reljoin {

namespace {

// A relation of a run, and the rows of it that the run keeps.
struct Factor {
  explicit Factor(DataTable* table) : table(table) {}

  DataTable* table;
  // The values that one-row relations later in the run share with this
  // one: a row is kept when its values at `columns` equal `values`
  // (same_key(), key_rule.h).
  std::vector<size_t> columns;
  std::vector<Cell> values;
  // The rows kept, in stored order, once filter_rows() has run on a factor
  // with `columns`; else every row.
  std::vector<RowId> kept;
  bool all = true;

  size_t count() const { return all ? table->row_count() : kept.size(); }
  // The place in `table` of the i-th row kept.
  size_t row(size_t i) const { return all ? i : kept[i]; }
};

// A column of a run's result, and where its values come from.
struct RunColumn {
  std::string_view name;
  std::string_view type;
  size_t factor;  // its relation's place among the run's factors
  size_t column;  // its place (name order) in that relation
};

// A run of the chain's steps [first, end), planned on the rows so far.
struct Run {
  size_t end = 0;
  // Entry 0: the rows so far; entry j: the j-th relation of the run.
  std::vector<Factor> factors;
  // The columns that the run adds, as its relations give them.
  std::vector<RunColumn> added;
};

// The longest run of steps from step `first` on whose relations each share
// no column with the columns before them, or have at most one row; at
// least step `first`, whatever it is.
Run plan_run(DataTable& so_far, std::vector<DataTable>& relations,
             size_t first) {
  Run run;
  run.factors.emplace_back(&so_far);
  const Sema& left = so_far.sema();
  // The run's added columns, by name: their places in run.added.
  std::unordered_map<std::string_view, size_t> added_at;
  // Entry c: the factor and the column that hold column c of the relation
  // looked at so far, if any.
  struct Holder {
    size_t factor, column;
  };
  std::vector<Holder> holders;
  size_t j = first;
  for (; j < relations.size(); ++j) {
    DataTable& right = relations[j];
    const Sema& schema = right.sema();
    holders.assign(schema.size(), Holder{SIZE_MAX, 0});
    bool shares = false;
    for (size_t c = 0; c < schema.size(); ++c) {
      const size_t at = left.find(schema.name(c));
      if (at < left.size()) {
        holders[c] = {0, at};
      } else if (auto it = added_at.find(schema.name(c));
                 it != added_at.end()) {
        holders[c] = {run.added[it->second].factor,
                      run.added[it->second].column};
      } else {
        continue;
      }
      shares = true;
    }
    if (shares && right.row_count() > 1) {
      if (j == first) ++j;
      break;
    }
    const size_t factor = run.factors.size();
    run.factors.emplace_back(&right);
    for (size_t c = 0; c < schema.size(); ++c) {
      if (holders[c].factor == SIZE_MAX) {
        added_at.emplace(schema.name(c), run.added.size());
        run.added.push_back({schema.name(c), schema.type(c), factor, c});
      } else if (right.row_count() == 1) {
        // Without a row the relation keeps no row at all.
        Factor& holder = run.factors[holders[c].factor];
        holder.columns.push_back(holders[c].column);
        holder.values.push_back(right.cells()[c]);
      }
    }
  }
  run.end = j;
  return run;
}

// Keeps the rows of each factor whose values equal the shared values.
void filter_rows(Run& run) {
  for (Factor& f : run.factors) {
    if (f.columns.empty()) continue;
    // Value i of the shared values is compared with the row's at
    // columns[i].
    std::vector<size_t> places(f.values.size());
    std::iota(places.begin(), places.end(), size_t{0});
    const size_t width = f.table->column_count();
    const Cell* const cells = f.table->cells();
    for (size_t r = 0; r < f.table->row_count(); ++r) {
      if (same_key(cells + r * width, f.columns, f.values.data(), places)) {
        f.kept.push_back(static_cast<RowId>(r));
      }
    }
    f.all = false;
  }
}

// The number of rows of the product of factors [first, end), each cut
// down to the rows it keeps; saturated where it passes what a size_t holds.
size_t product_rows(const Run& run, size_t first) {
  size_t rows = 1;
  for (size_t f = first; f < run.factors.size(); ++f) {
    if (run.factors[f].count() == 0) return 0;
  }
  for (size_t f = first; f < run.factors.size(); ++f) {
    rows = saturating_product(rows, run.factors[f].count());
  }
  return rows;
}

// Whether the rows that `f` keeps hold at most one text of each number in
// each "int" column. Then no two of the run's rows tie unless they are
// equal, and the run's rows have one order, however they came.
bool one_text_per_number(const Factor& f) {
  if (f.count() < 2) return true;
  const size_t width = f.table->column_count();
  const Cell* const cells = f.table->cells();
  const std::vector<uint8_t>& is_int = f.table->sema().int_columns();
  // Most columns hold every number as it is written ("7", not "07"):
  // a number then has one text.
  std::vector<uint8_t> odd(width, 0);
  for (size_t i = 0; i < f.count(); ++i) {
    const Cell* const row = cells + f.row(i) * width;
    for (size_t k = 0; k < width; ++k) {
      if (is_int[k] && !odd[k] && !written_as_its_number(row[k])) odd[k] = 1;
    }
  }
  for (size_t k = 0; k < width; ++k) {
    if (!odd[k]) continue;
    std::unordered_map<int32_t, Cell> text_of;
    for (size_t i = 0; i < f.count(); ++i) {
      const Cell& value = cells[f.row(i) * width + k];
      const auto [known, added] = text_of.emplace(value.number(), value);
      if (!added && !(known->second == value)) return false;
    }
  }
  return true;
}

// Writes the `rows` rows of the product of factors [first, end) to `to`, in
// the nested loop's order (the first factor outermost, each cut down to
// the rows it keeps): in each row the values that `columns` name, in turn.
void write_product(const Run& run, size_t first,
                   const std::vector<RunColumn>& columns, size_t rows,
                   Cell* to) {
  if (rows == 0) return;
  const size_t n = run.factors.size() - first;
  // Entry i: the row of factor first + i under way, its place among the
  // rows kept, and its values.
  std::vector<size_t> at(n, 0);
  std::vector<const Cell*> values(n + first);
  auto row_of = [&](size_t i) {
    const Factor& f = run.factors[first + i];
    return f.table->cells() + f.row(at[i]) * f.table->column_count();
  };
  for (size_t i = 0; i < n; ++i) values[first + i] = row_of(i);
  const size_t width = columns.size();
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < width; ++k) {
      to[k] = values[columns[k].factor][columns[k].column];
    }
    to += width;
    // The next row: the last factor moves on first.
    for (size_t i = n; i-- > 0;) {
      const bool wraps = ++at[i] == run.factors[first + i].count();
      if (wraps) at[i] = 0;
      values[first + i] = row_of(i);
      if (!wraps) break;
    }
  }
}

// The run's added columns in name order.
std::vector<RunColumn> added_by_name(const Run& run) {
  std::vector<RunColumn> added = run.added;
  std::sort(
      added.begin(), added.end(),
      [](const RunColumn& a, const RunColumn& b) { return a.name < b.name; });
  return added;
}

// The product of the run's relations (without the rows so far), with the
// columns they add; its rows in the nested loop's order, not sorted. The
// relations' rows are freed.
DataTable product_of_relations(Run& run) {
  const std::vector<RunColumn> added = added_by_name(run);
  std::vector<Sema::Added> columns;
  for (const RunColumn& c : added) columns.push_back({0, c.name, c.type});
  Sema schema;
  schema.insert(columns);
  std::vector<int32_t> declared(added.size());
  std::iota(declared.begin(), declared.end(), 0);
  DataTable product("", std::move(schema), std::move(declared));
  const size_t rows = product_rows(run, 1);
  // The relations' rows are freed only once the product holds its own.
  check_step({rows, added.size(), false, 0});
  write_product(run, 1, added, rows, product.add_unwritten_rows(rows));
  for (size_t f = 1; f < run.factors.size(); ++f) {
    product.take_arenas_of(*run.factors[f].table);
    run.factors[f].table->drop_rows();
  }
  return product;
}

// The run's result built as one product of all its factors, the rows so
// far first, then sorted. Its columns are declared as a join's are: the
// columns so far in name order, then the added ones in name order. The
// factors' rows are freed.
DataTable product_of_all(Run& run, Workers& workers) {
  const DataTable& so_far = *run.factors[0].table;
  const Sema& left = so_far.sema();
  const std::vector<RunColumn> added = added_by_name(run);
  // The result's columns in name order, each from the rows so far or from
  // the run's relations.
  std::vector<RunColumn> columns;
  std::vector<Sema::Added> places;
  std::vector<int32_t> declared;
  size_t li = 0;
  for (size_t a = 0; a <= added.size(); ++a) {
    const size_t before =
        a < added.size() ? left.lower_bound(added[a].name, li) : left.size();
    for (; li < before; ++li) {
      columns.push_back({left.name(li), left.type(li), 0, li});
      declared.push_back(static_cast<int32_t>(li));
    }
    if (a == added.size()) break;
    columns.push_back(added[a]);
    places.push_back({before, added[a].name, added[a].type});
    declared.push_back(static_cast<int32_t>(left.size() + a));
  }
  Sema schema = left;
  schema.insert(places);
  DataTable result("result", std::move(schema), std::move(declared));
  const size_t rows = product_rows(run, 0);
  check_step({rows, columns.size(), false, 0});
  write_product(run, 0, columns, rows, result.add_unwritten_rows(rows));
  for (Factor& f : run.factors) {
    result.take_arenas_of(*f.table);
    f.table->drop_rows();
  }
  result.rendezes(&workers);
  return result;
}

// Throws std::bad_alloc when the run's result cannot be held: its rows are
// known once the factors are filtered, and its last step gives them
// whichever way the steps are taken, so a run joined step by step would
// fail there, after all the steps before.
void check_run(const Run& run) {
  size_t held = 0;  // the factors' rows, which the steps free
  for (const Factor& f : run.factors) {
    held = saturating_sum(
        held, saturating_product(f.table->row_count(),
                                 f.table->column_count() * sizeof(Cell)));
  }
  check_step({product_rows(run, 0),
              run.factors[0].table->column_count() + run.added.size(), false,
              held});
}

// Cuts `table` down to the rows `kept`, which stand in stored order.
void keep_rows(DataTable& table, const std::vector<RowId>& kept) {
  const size_t width = table.column_count();
  UninitVector<Cell> cells(checked_product(kept.size(), width));
  for (size_t i = 0; i < kept.size(); ++i) {
    std::copy(table.cells() + size_t{kept[i]} * width,
              table.cells() + (size_t{kept[i]} + 1) * width,
              cells.data() + i * width);
  }
  table.adopt_sorted_rows(std::move(cells), kept.size());
}

// The result of a run whose rows have one order. With several rows so far,
// the run's relations are first made one relation, and the join's product
// takes the rows so far over; else the rows so far are one more factor.
DataTable join_run(Run& run, Workers& workers) {
  Factor& so_far = run.factors[0];
  if (so_far.count() < 2) return product_of_all(run, workers);
  DataTable product = product_of_relations(run);
  if (!so_far.all) keep_rows(*so_far.table, so_far.kept);
  return join_relations(std::move(*so_far.table), std::move(product), workers);
}

}  // namespace

DataTable join_left_to_right(std::vector<DataTable> relations,
                             Workers& workers) {
  // A single relation is its own result: moved, not copied.
  DataTable result = std::move(relations[0]);
  for (size_t i = 1; i < relations.size();) {
    Run run = plan_run(result, relations, i);
    bool one_pass = run.end - i >= 2;
    if (one_pass) {
      filter_rows(run);
      check_run(run);
      one_pass = std::all_of(run.factors.begin(), run.factors.end(),
                             one_text_per_number);
    }
    if (one_pass) {
      result = join_run(run, workers);
      i = run.end;
      continue;
    }
    for (; i < run.end; ++i) {
      result =
          join_relations(std::move(result), std::move(relations[i]), workers);
    }
  }
  return result;
}

}  // namespace reljoin
