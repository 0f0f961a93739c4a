// Differential test of DataTable::join against SQLite's NATURAL JOIN.
//
// Seeded random relations with small value ranges (so keys collide), with
// texts like "7" and "07" that are equal as numbers but not as text, and
// with column names from a small pool so that two relations share none, one
// or two columns. SQLite gets the same relations with TEXT columns, so both
// sides compare keys as exact bytes. The multiset of result rows must agree;
// the order is checked separately against DataTable::svkisebb.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datatable.h"

namespace reljoin {
namespace {

using Row = std::vector<std::string>;

// One input relation as the reader would see it: a header line and data
// lines with values in declared order.
struct Relation {
  std::string name;
  std::vector<std::string> columns;  // declared order
  std::vector<std::string> types;    // "int" or "text", per declared column
  std::vector<Row> rows;             // values in declared order

  std::string header() const {
    std::string text = name + "(";
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) text += ", ";
      text += columns[i] + " " + types[i];
    }
    return text + ")";
  }
  static std::string data_line(const Row& row) {
    std::string text;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ',';
      text += row[i];
    }
    return text;
  }
};

struct Case {
  uint32_t seed = 0;
  std::vector<Relation> relations;  // two or three, joined left to right

  std::string describe() const {
    std::string text = "seed " + std::to_string(seed) + ", inputs:\n";
    for (const Relation& r : relations) {
      text += r.header() + "\n";
      for (const Row& row : r.rows) text += Relation::data_line(row) + "\n";
      text += "\n";
    }
    return text;
  }
};

// The generator uses mt19937's raw output only, so a seed gives the same
// case with every standard library.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  bool chance(size_t percent) { return pick(100) < percent; }
  template <typename T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[pick(i)]);
  }

 private:
  std::mt19937 rng_;
};

// Byte-wise order matters in the pool: "a" < "ab" < "b", "id" < "n".
const std::vector<std::string> kNamePool = {"a", "ab", "b", "id",
                                            "n", "x",  "y", "z"};

// The values a column can take. One kind per column name and case, so a
// shared column draws from the same values in every relation.
enum class ValueKind { kSmallInt, kLeadingZeros, kWord, kMixed };

std::string make_value(Gen& g, ValueKind kind) {
  static const std::vector<std::string> kWords = {"ab", "b", "ba", "cat"};
  switch (kind) {
    case ValueKind::kSmallInt:
      return std::to_string(static_cast<int>(g.pick(5)) - 1);  // -1..3
    case ValueKind::kLeadingZeros: {
      // 7, 07, 007, 0, 00, -01: equal numbers written differently.
      const int n = static_cast<int>(g.pick(3)) * 7;  // 0, 7, 14
      const std::string zeros(g.pick(3), '0');
      if (g.chance(15)) return "-" + zeros + std::to_string(n + 1);
      return zeros + std::to_string(n);
    }
    case ValueKind::kWord:
      return kWords[g.pick(kWords.size())];
    case ValueKind::kMixed:
      return g.chance(50) ? std::to_string(g.pick(3))
                          : kWords[g.pick(kWords.size())];
  }
  return "?";
}

Relation make_relation(Gen& g, std::string name,
                       std::vector<std::string> columns,
                       const std::vector<ValueKind>& kind_of_pool_name,
                       size_t max_rows) {
  Relation r;
  r.name = std::move(name);
  g.shuffle(columns);  // declared order differs from name order
  r.columns = columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    r.types.push_back(g.chance(50) ? "int" : "text");
  }
  const size_t rows = g.chance(15) ? 0 : 1 + g.pick(max_rows);
  for (size_t i = 0; i < rows; ++i) {
    Row row;
    for (const std::string& c : columns) {
      const size_t p = static_cast<size_t>(
          std::find(kNamePool.begin(), kNamePool.end(), c) - kNamePool.begin());
      row.push_back(make_value(g, kind_of_pool_name[p]));
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

Case make_case(uint32_t seed) {
  Gen g(seed);
  Case c;
  c.seed = seed;
  std::vector<ValueKind> kinds;
  for (size_t i = 0; i < kNamePool.size(); ++i) {
    // Leading zeros in about a quarter of the columns.
    kinds.push_back(static_cast<ValueKind>(g.pick(4)));
  }
  std::vector<std::string> pool = kNamePool;
  g.shuffle(pool);
  // Shared columns first, then the left's own, then the right's own.
  const size_t shared = g.pick(3);
  size_t left_own = g.pick(3);
  const size_t right_own = g.pick(3);
  if (shared + left_own == 0) left_own = 1;
  size_t next = shared;
  std::vector<std::string> left(pool.begin(), pool.begin() + shared);
  std::vector<std::string> right = left;
  for (size_t i = 0; i < left_own; ++i) left.push_back(pool[next++]);
  for (size_t i = 0; i < right_own; ++i) right.push_back(pool[next++]);
  if (right.empty()) right.push_back(pool[next++]);
  c.relations.push_back(make_relation(g, "L", left, kinds, 7));
  c.relations.push_back(make_relation(g, "R", right, kinds, 7));

  if (g.chance(30)) {
    // A third relation sharing 0..2 columns with the union of the first two.
    std::vector<std::string> seen(pool.begin(), pool.begin() + next);
    g.shuffle(seen);
    const size_t third_shared = std::min(g.pick(3), seen.size());
    std::vector<std::string> third(seen.begin(), seen.begin() + third_shared);
    const size_t third_own = std::min(g.pick(3), pool.size() - next);
    for (size_t i = 0; i < third_own; ++i) third.push_back(pool[next++]);
    if (third.empty()) third.push_back(seen.front());
    c.relations.push_back(make_relation(g, "T", third, kinds, 5));
  }
  return c;
}

std::optional<DataTable> build(const Relation& r) {
  DataTable t(r.name);
  t.sema_feltoltes(r.header());
  for (const Row& row : r.rows) {
    const std::string line = Relation::data_line(row);
    if (!t.insert(line)) {
      ADD_FAILURE() << "insert refused \"" << line << "\" under " << r.header();
      return std::nullopt;
    }
  }
  return t;
}

// Joins the relations left to right; `steps` gets every join result.
std::optional<DataTable> reljoin_result(const Case& c,
                                        std::vector<DataTable>* steps) {
  std::optional<DataTable> acc = build(c.relations[0]);
  if (!acc) return std::nullopt;
  for (size_t i = 1; i < c.relations.size(); ++i) {
    std::optional<DataTable> next = build(c.relations[i]);
    if (!next) return std::nullopt;
    acc = acc->join(*next);
    if (steps) steps->push_back(*acc);
  }
  return acc;
}

std::set<std::string> column_union(const Case& c) {
  std::set<std::string> names;
  for (const Relation& r : c.relations) {
    names.insert(r.columns.begin(), r.columns.end());
  }
  return names;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The relations loaded into an in-memory SQLite database with TEXT columns.
class Sqlite {
 public:
  Sqlite() {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
      error_ = "sqlite3_open failed";
    }
    db_.reset(db);
  }
  const std::string& error() const { return error_; }

  bool load(const Relation& r) {
    std::string create = "CREATE TABLE " + quoted(r.name) + "(";
    std::string insert = "INSERT INTO " + quoted(r.name) + " VALUES(";
    for (size_t i = 0; i < r.columns.size(); ++i) {
      create += (i > 0 ? ", " : "") + quoted(r.columns[i]) + " TEXT";
      insert += i > 0 ? ",?" : "?";
    }
    create += ")";
    insert += ")";
    if (!exec(create)) return false;
    Statement stmt = prepare(insert);
    if (!stmt) return false;
    for (const Row& row : r.rows) {
      sqlite3_reset(stmt.get());
      for (size_t i = 0; i < row.size(); ++i) {
        sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), row[i].data(),
                          static_cast<int>(row[i].size()), SQLITE_TRANSIENT);
      }
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) return fail(insert);
    }
    return true;
  }

  // Runs `sql` and gives its column names and rows of text.
  bool query(const std::string& sql, std::vector<std::string>& names,
             std::vector<Row>& rows) {
    Statement stmt = prepare(sql);
    if (!stmt) return false;
    const int n = sqlite3_column_count(stmt.get());
    for (int i = 0; i < n; ++i)
      names.push_back(sqlite3_column_name(stmt.get(), i));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < n; ++i) {
        const auto* text =
            reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
        row.emplace_back(
            text ? text : "",
            static_cast<size_t>(sqlite3_column_bytes(stmt.get(), i)));
      }
      rows.push_back(std::move(row));
    }
    return rc == SQLITE_DONE || fail(sql);
  }

 private:
  struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  bool fail(const std::string& sql) {
    error_ = sql + ": " + sqlite3_errmsg(db_.get());
    return false;
  }
  bool exec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) ==
               SQLITE_OK ||
           fail(sql);
  }
  Statement prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &s, nullptr) !=
        SQLITE_OK) {
      fail(sql);
    }
    return Statement(s);
  }

  std::unique_ptr<sqlite3, CloseDb> db_;
  std::string error_;
};

// SQLite's NATURAL JOIN of the relations, rows with values in the byte-wise
// order of the column names (the order DataTable uses).
std::optional<std::vector<Row>> sqlite_result(const Case& c,
                                              std::string& error) {
  Sqlite db;
  std::string sql = "SELECT * FROM ";
  for (size_t i = 0; i < c.relations.size(); ++i) {
    if (!db.load(c.relations[i])) break;
    if (i > 0) sql += " NATURAL JOIN ";
    sql += quoted(c.relations[i].name);
  }
  std::vector<std::string> names;
  std::vector<Row> rows;
  if (!db.error().empty() || !db.query(sql, names, rows)) {
    error = db.error();
    return std::nullopt;
  }
  const std::set<std::string> expected = column_union(c);
  if (std::set<std::string>(names.begin(), names.end()) != expected ||
      names.size() != expected.size()) {
    error = "SQLite's columns are not the union of the inputs'";
    return std::nullopt;
  }
  // Position of each SQLite column in name order.
  std::vector<size_t> at;
  for (const std::string& n : names) {
    at.push_back(
        static_cast<size_t>(std::distance(expected.begin(), expected.find(n))));
  }
  std::vector<Row> out;
  for (const Row& row : rows) {
    Row ordered(row.size());
    for (size_t i = 0; i < row.size(); ++i) ordered[at[i]] = row[i];
    out.push_back(std::move(ordered));
  }
  return out;
}

std::string rows_text(const std::vector<Row>& rows, size_t limit = 12) {
  std::string text;
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    text += "  " + Relation::data_line(rows[i]) + "\n";
  }
  if (rows.size() > limit) {
    text += "  ... " + std::to_string(rows.size() - limit) + " more\n";
  }
  return text;
}

constexpr uint32_t kFirstSeed = 1;
constexpr uint32_t kCases = 300;

TEST(SqliteJoinTest, SameRowsAndColumnsAsNaturalJoin) {
  // What the generated cases covered, so that a change to the generator
  // that stops producing one of these shows up here.
  size_t products = 0, two_keys = 0, three_way = 0, empty_input = 0,
         nonempty_result = 0;
  for (uint32_t seed = kFirstSeed; seed < kFirstSeed + kCases; ++seed) {
    const Case c = make_case(seed);
    SCOPED_TRACE(c.describe());

    std::optional<DataTable> result = reljoin_result(c, nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->get_nev(), "result");

    const std::set<std::string> columns = column_union(c);
    std::set<std::string> got_columns;
    for (const auto& [name, type] : result->get_sema())
      got_columns.insert(name);
    ASSERT_EQ(got_columns, columns) << "result columns differ";

    std::string error;
    std::optional<std::vector<Row>> expected = sqlite_result(c, error);
    ASSERT_TRUE(expected.has_value()) << error;

    std::vector<Row> got = result->get_table();
    std::vector<Row> want = *expected;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) {
      std::vector<Row> missing, extra;
      std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                          std::back_inserter(missing));
      std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                          std::back_inserter(extra));
      std::string header;
      for (const std::string& n : columns)
        header += (header.empty() ? "" : ",") + n;
      ADD_FAILURE() << "rows differ from SQLite (columns " << header << ")\n"
                    << "missing from reljoin (" << missing.size() << "):\n"
                    << rows_text(missing) << "extra in reljoin ("
                    << extra.size() << "):\n"
                    << rows_text(extra);
    }

    // Coverage of the generator.
    const auto& rel = c.relations;
    std::set<std::string> left(rel[0].columns.begin(), rel[0].columns.end());
    size_t shared = 0;
    for (const std::string& n : rel[1].columns) shared += left.count(n);
    products += shared == 0;
    two_keys += shared == 2;
    three_way += rel.size() == 3;
    empty_input += std::any_of(rel.begin(), rel.end(), [](const Relation& r) {
      return r.rows.empty();
    });
    nonempty_result += !want.empty();
  }
  EXPECT_GT(products, 0u);
  EXPECT_GT(two_keys, 0u);
  EXPECT_GT(three_way, 0u);
  EXPECT_GT(empty_input, 0u);
  EXPECT_GT(nonempty_result, kCases / 3);
}

TEST(SqliteJoinTest, ResultRowsAreSorted) {
  for (uint32_t seed = kFirstSeed; seed < kFirstSeed + kCases; ++seed) {
    const Case c = make_case(seed);
    SCOPED_TRACE(c.describe());
    std::vector<DataTable> steps;
    ASSERT_TRUE(reljoin_result(c, &steps).has_value());
    for (const DataTable& step : steps) {
      const std::vector<Row> rows = step.get_table();
      for (size_t i = 1; i < rows.size(); ++i) {
        ASSERT_FALSE(step.svkisebb(rows[i], rows[i - 1]))
            << "row " << i << " (" << Relation::data_line(rows[i])
            << ") sorts before row " << i - 1 << " ("
            << Relation::data_line(rows[i - 1]) << ") under "
            << step.get_sema_str();
      }
    }
  }
}

}  // namespace
}  // namespace reljoin
