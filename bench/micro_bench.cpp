// Microbenchmarks of the in-process work: sorting a relation, joining two,
// reading an input text and printing a relation. Relations are built the
// way the input reader builds them: one shared text buffer, every value a
// view into it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "datatable.h"
#include "join.h"
#include "key_index.h"
#include "platform.h"
#include "reader.h"
#include "report.h"
#include "row_sorter.h"
#include "run.h"

namespace {

using reljoin::DataTable;

// Rows of two values, first kept as offsets into a growing buffer and
// turned into views once the buffer is final.
class TwoColumnText {
 public:
  void add(std::string_view a, std::string_view b) {
    spans_.push_back({buffer_.size(), a.size(), 0, b.size()});
    buffer_.append(a);
    spans_.back()[2] = buffer_.size();
    buffer_.append(b);
  }

  // A relation named `name` declared by `header`, holding every row added.
  DataTable table(const std::string& name, const std::string& header) {
    auto storage = std::make_shared<const std::string>(std::move(buffer_));
    DataTable table(name);
    table.sema_feltoltes(header);
    std::array<std::string_view, 2> items;
    for (const auto& s : spans_) {
      items[0] = std::string_view(*storage).substr(s[0], s[1]);
      items[1] = std::string_view(*storage).substr(s[2], s[3]);
      if (!table.insert_items(items)) std::abort();
    }
    spans_.clear();
    return table;
  }

 private:
  std::string buffer_;
  std::vector<std::array<size_t, 4>> spans_;
};

std::string random_word(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> length(3, 10);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word(static_cast<size_t>(length(rng)), 'a');
  for (char& c : word) c = static_cast<char>(letter(rng));
  return word;
}

std::vector<uint32_t> permutation(size_t n, std::mt19937_64& rng) {
  std::vector<uint32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 1u);
  std::shuffle(ids.begin(), ids.end(), rng);
  return ids;
}

// R(name text, id int): random names, ids a permutation of 1..n.
DataTable make_r(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto ids = permutation(n, rng);
  TwoColumnText text;
  for (size_t i = 0; i < n; ++i) {
    text.add(random_word(rng), std::to_string(ids[i]));
  }
  return text.table("R", "R(name text, id int)");
}

// S(id int, price int): ids a permutation of 1..n.
DataTable make_s(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto ids = permutation(n, rng);
  std::uniform_int_distribution<int> price(1, 100000);
  TwoColumnText text;
  for (size_t i = 0; i < n; ++i) {
    text.add(std::to_string(ids[i]), std::to_string(price(rng)));
  }
  return text.table("S", "S(id int, price int)");
}

// W(word text, n int): sorted by the text column first.
DataTable make_text_keyed(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> number(1, 1000000);
  TwoColumnText text;
  for (size_t i = 0; i < n; ++i) {
    text.add(random_word(rng), std::to_string(number(rng)));
  }
  return text.table("W", "W(word text, n int)");
}

// R(k int, v text) whose k values collide as numbers with different texts
// (7, 07, 007, +7, +07, -7, -07), about `per_number` rows per number.
DataTable make_colliding(size_t n, size_t per_number, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const size_t top = std::max<size_t>(1, n / per_number);
  std::uniform_int_distribution<size_t> number(1, top);
  static constexpr std::array<std::string_view, 7> kPrefix = {
      "", "0", "00", "+", "+0", "-", "-0"};
  std::uniform_int_distribution<size_t> form(0, kPrefix.size() - 1);
  std::vector<std::string> pool(1000);
  for (auto& word : pool) word = random_word(rng);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  TwoColumnText text;
  for (size_t i = 0; i < n; ++i) {
    const std::string key =
        std::string(kPrefix[form(rng)]) + std::to_string(number(rng));
    text.add(key, pool[pick(rng)]);
  }
  return text.table("R", "R(k int, v text)");
}

// A(a int) with ~sqrt(n) rows and B(b text) with ~n/sqrt(n) rows.
std::pair<DataTable, DataTable> make_cartesian(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const size_t na = std::max<size_t>(1, static_cast<size_t>(std::sqrt(n)));
  const size_t nb = (n + na - 1) / na;
  auto a_vals = permutation(na, rng);
  auto a_text = std::make_shared<std::string>();
  std::vector<std::pair<size_t, size_t>> a_spans;
  for (uint32_t v : a_vals) {
    const std::string s = std::to_string(v);
    a_spans.emplace_back(a_text->size(), s.size());
    a_text->append(s);
  }
  auto b_text = std::make_shared<std::string>();
  std::vector<std::pair<size_t, size_t>> b_spans;
  for (size_t i = 0; i < nb; ++i) {
    const std::string s = random_word(rng);
    b_spans.emplace_back(b_text->size(), s.size());
    b_text->append(s);
  }
  DataTable a("A"), b("B");
  a.sema_feltoltes("A(a int)");
  b.sema_feltoltes("B(b text)");
  std::shared_ptr<const std::string> a_storage = a_text, b_storage = b_text;
  for (const auto& [at, len] : a_spans) {
    const std::string_view item = std::string_view(*a_storage).substr(at, len);
    if (!a.insert_items({&item, 1})) std::abort();
  }
  for (const auto& [at, len] : b_spans) {
    const std::string_view item = std::string_view(*b_storage).substr(at, len);
    if (!b.insert_items({&item, 1})) std::abort();
  }
  a.rendezes();
  b.rendezes();
  return {std::move(a), std::move(b)};
}

// The input text of a two-relation 1:1 join of n rows each.
std::string make_input_text(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto r_ids = permutation(n, rng);
  const auto s_ids = permutation(n, rng);
  std::uniform_int_distribution<int> price(1, 100000);
  std::string text = "R, S\n\nR(name text, id int)\n";
  for (size_t i = 0; i < n; ++i) {
    text += random_word(rng);
    text += ',';
    text += std::to_string(r_ids[i]);
    text += '\n';
  }
  text += "\nS(id int, price int)\n";
  for (size_t i = 0; i < n; ++i) {
    text += std::to_string(s_ids[i]);
    text += ',';
    text += std::to_string(price(rng));
    text += '\n';
  }
  return text;
}

// Sorting a fresh copy of `unsorted` every iteration; the copy is not timed.
void sort_loop(benchmark::State& state, const DataTable& unsorted) {
  for (auto _ : state) {
    state.PauseTiming();
    DataTable table = unsorted;
    state.ResumeTiming();
    table.rendezes();
    benchmark::DoNotOptimize(table.row_count());
    state.PauseTiming();
    table = DataTable();  // freeing is not part of the sort either
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(unsorted.row_count()));
}

void BM_SortIntKey(benchmark::State& state) {
  sort_loop(state, make_r(static_cast<size_t>(state.range(0)), 1));
}

void BM_SortTextKey(benchmark::State& state) {
  sort_loop(state, make_text_keyed(static_cast<size_t>(state.range(0)), 2));
}

// Clusters of about 8 rows per number (the w3 workload's shape).
void BM_SortCollidingInts(benchmark::State& state) {
  sort_loop(state, make_colliding(static_cast<size_t>(state.range(0)), 8, 3));
}

// A handful of numbers only: clusters of n/4 rows in 7 groups each.
void BM_SortCollidingIntsWide(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  sort_loop(state, make_colliding(n, n / 4, 4));
}

// The colours of the rows that several benchmarks make.
constexpr std::array<std::string_view, 12> kColours = {
    "piros",  "sarga",   "zold",  "kek",       "lila",   "feher",
    "fekete", "narancs", "barna", "rozsaszin", "szurke", "turkiz"};

// Rows of (colour text, id int, name text, price int) in a random order of
// twelve colours, as a join's rows come before their sort, sorted by
// RowSorter::sort_rows() on range(2) workers: range(1) 1 copies the rows to
// their places as it reads them (pages of 64 KiB let every size take that
// way), 0 copies them in sorted order.
void BM_SortRowsByColour(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t page_bytes = state.range(1) != 0 ? size_t{64} << 10 : SIZE_MAX;
  reljoin::Workers workers(static_cast<unsigned>(state.range(2)));
  std::mt19937_64 rng(11);
  const auto ids = permutation(n, rng);
  DataTable table("T");
  table.sema_feltoltes("T(colour text, id int, name text, price int)");
  std::vector<std::string> texts(4);
  for (size_t i = 0; i < n; ++i) {
    texts[0] = kColours[rng() % kColours.size()];
    texts[1] = std::to_string(ids[i]);
    texts[2] = random_word(rng);
    texts[3] = std::to_string(rng() % 100000);
    const std::array<std::string_view, 4> items = {texts[0], texts[1], texts[2],
                                                   texts[3]};
    if (!table.insert_items(items)) std::abort();
  }
  const size_t cells = n * table.column_count();
  bool in_places = false;
  for (auto _ : state) {
    state.PauseTiming();
    reljoin::UninitVector<reljoin::Cell> rows(table.cells(),
                                              table.cells() + cells);
    reljoin::RowSorter sorter(
        table.int_columns(),
        reljoin::SortOptions{.workers = &workers, .page_bytes = page_bytes});
    state.ResumeTiming();
    reljoin::UninitVector<reljoin::Cell> sorted =
        sorter.sort_rows(std::move(rows), n);
    benchmark::DoNotOptimize(sorted.data());
    in_places = sorter.copied_in_places();
    state.PauseTiming();
    sorted = {};  // freeing is not part of the sort
    state.ResumeTiming();
  }
  if (in_places != (state.range(1) != 0)) {
    state.SkipWithError("the rows were not copied the way asked for");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// 1:1 natural join on an int column, result sort included.
void BM_Join(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  DataTable r = make_r(n, 5);
  DataTable s = make_s(n, 6);
  r.rendezes();
  s.rendezes();
  for (auto _ : state) {
    DataTable result = r.join(s);
    benchmark::DoNotOptimize(result.row_count());
    if (result.row_count() != n) state.SkipWithError("wrong result size");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The probe of a join through the key index: L(id int, name text) of
// range(0) rows in id order, each with a random name of T(colour text,
// name text), which has range(1) rows, one per name, sorted by colour (the
// shape of a chain's second join, whose key column is not the first). The
// time is the CPU time until the result's rows are built (before their
// sort): the index, then one probe per left row, on range(2) workers.
void BM_JoinProbe(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const size_t names = static_cast<size_t>(state.range(1));
  reljoin::Workers workers(static_cast<unsigned>(state.range(2)));
  std::mt19937_64 rng(12);
  std::vector<std::string> pool;
  std::unordered_set<std::string> seen;
  while (pool.size() < names) {
    std::string word = random_word(rng);
    if (seen.insert(word).second) pool.push_back(std::move(word));
  }
  TwoColumnText t_text;
  for (const std::string& word : pool) {
    t_text.add(kColours[rng() % kColours.size()], word);
  }
  DataTable t = t_text.table("T", "T(colour text, name text)");
  t.rendezes();
  TwoColumnText l_text;
  for (size_t i = 0; i < n; ++i) {
    l_text.add(std::to_string(i + 1), pool[rng() % names]);
  }
  DataTable l = l_text.table("L", "L(id int, name text)");
  l.rendezes();
  // The process's CPU time: on a machine that others load, the time that
  // the join is not running does not count.
  auto cpu_seconds = [] {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) +
           1e-9 * static_cast<double>(now.tv_nsec);
  };
  for (auto _ : state) {
    const double start = cpu_seconds();
    double built = start;
    DataTable result = reljoin::join_relations(
        l, t, [&] { built = cpu_seconds(); }, workers);
    state.SetIterationTime(built - start);
    if (result.row_count() != n) state.SkipWithError("wrong result size");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// The key index of T(colour text, name text) of range(0) rows, one per
// random name, sorted by colour (the right relation of a chain's second
// join), keyed by the name and built on range(1) workers; wall time.
void BM_KeyIndex(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  reljoin::Workers workers(static_cast<unsigned>(state.range(1)));
  std::mt19937_64 rng(13);
  TwoColumnText t_text;
  for (size_t i = 0; i < n; ++i) {
    t_text.add(kColours[rng() % kColours.size()], random_word(rng));
  }
  DataTable t = t_text.table("T", "T(colour text, name text)");
  t.rendezes();
  const std::vector<size_t> keys = {1};
  for (auto _ : state) {
    const reljoin::KeyIndex index(t.cells(), t.column_count(), n, keys,
                                  &workers);
    benchmark::DoNotOptimize(index.rows());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// Cartesian product of about n rows, result sort included.
void BM_JoinCartesian(benchmark::State& state) {
  auto [a, b] = make_cartesian(static_cast<size_t>(state.range(0)), 7);
  const size_t rows = a.row_count() * b.row_count();
  for (auto _ : state) {
    DataTable result = a.join(b);
    benchmark::DoNotOptimize(result.row_count());
    if (result.row_count() != rows) state.SkipWithError("wrong result size");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
}

// Parsing and sorting both relations of an input text with n rows each;
// items are input rows (2n).
void BM_ReadBatch(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = make_input_text(n, 8);
  for (auto _ : state) {
    reljoin::Batch batch;
    if (reljoin::read_relations(text, "bench", batch)) {
      state.SkipWithError("read_relations failed");
    }
    benchmark::DoNotOptimize(batch.relations.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(2 * n));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

// Formatting a sorted relation into memory.
void BM_Print(benchmark::State& state) {
  DataTable r = make_r(static_cast<size_t>(state.range(0)), 9);
  r.rendezes();
  for (auto _ : state) {
    reljoin::TextOut out;
    r.print(out);
    benchmark::DoNotOptimize(out.text().data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(r.row_count()));
}

// The whole run in memory for the 1:1 join: read, sort, join, report.
void BM_RunInMemory(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::string text = make_input_text(n, 10);
  for (auto _ : state) {
    std::string report;
    if (reljoin::run_in_memory("bench", text, report)) {
      state.SkipWithError("run_in_memory failed");
    }
    benchmark::DoNotOptimize(report.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

#define RELJOIN_SIZES \
  Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_SortIntKey)->RELJOIN_SIZES;
BENCHMARK(BM_SortTextKey)->RELJOIN_SIZES;
BENCHMARK(BM_SortCollidingInts)->RELJOIN_SIZES;
BENCHMARK(BM_SortCollidingIntsWide)->RELJOIN_SIZES;
BENCHMARK(BM_SortRowsByColour)
    ->ArgsProduct({{100'000, 1'000'000, 4'000'000}, {0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)->RELJOIN_SIZES;
BENCHMARK(BM_JoinProbe)
    ->Args({1'000'000, 100'000, 1})
    ->Args({1'000'000, 100'000, 2})
    ->Args({2'000'000, 1'000'000, 1})
    ->Args({2'000'000, 1'000'000, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyIndex)
    ->ArgsProduct({{1'000'000, 4'000'000}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinCartesian)->RELJOIN_SIZES;
BENCHMARK(BM_ReadBatch)->RELJOIN_SIZES;
BENCHMARK(BM_Print)->RELJOIN_SIZES;
BENCHMARK(BM_RunInMemory)->RELJOIN_SIZES;

}  // namespace

BENCHMARK_MAIN();
