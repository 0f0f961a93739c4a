// The whole pipeline in-process (run_in_memory: read, sort, print, join,
// print) with one worker and with more, on input files such as
// bench/gen.py writes. The runs alternate between the worker counts, so
// that a drift in the machine's speed reaches both alike; each count's
// median wall time is printed, and the ratio of one worker's median to
// each other count's. With --phases, each step of the pipeline is timed on
// its own instead: reading (and sorting), printing the input relations,
// the join chain, printing the result (to the null device).
//
//   pipeline_bench [--runs N] [--workers A,B,...] [--phases] FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "reader.h"
#include "report.h"
#include "run.h"

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int usage() {
  std::fprintf(stderr,
               "usage: pipeline_bench [--runs N] [--workers A,B,...] "
               "[--phases] FILE...\n");
  return 2;
}

constexpr int kPhases = 4;
const char* const kPhaseNames[kPhases] = {"read", "print inputs", "chain",
                                          "print result"};

// The steps of run_in_memory() one by one on `workers`; adds each step's
// seconds to `seconds`. False when reading fails or the null device cannot
// be opened.
bool time_phases(const std::string& bytes, unsigned count,
                 std::vector<double>* seconds) {
  using Clock = std::chrono::steady_clock;
  reljoin::Workers workers(count);
  std::string text = bytes;
  auto start = Clock::now();
  auto lap = [&](int phase) {
    const auto now = Clock::now();
    seconds[phase].push_back(
        std::chrono::duration<double>(now - start).count());
    start = now;
  };
  reljoin::Batch batch;
  if (reljoin::read_relations(
          text, "bench", batch, [&] { std::string().swap(text); }, &workers)) {
    return false;
  }
  lap(0);
  // The report goes to the null device through the file's buffer, as a
  // run on files writes it: a report kept in memory would time the growth
  // of its string too.
  reljoin::OutputFile sink;
#ifdef _WIN32
  if (!sink.open("NUL")) return false;
#else
  if (!sink.open("/dev/null")) return false;
#endif
  reljoin::TextOut out(&sink);
  reljoin::write_relations(batch, out, &workers);
  lap(1);
  const reljoin::DataTable result =
      reljoin::join_chain(std::move(batch.relations), workers);
  lap(2);
  reljoin::write_section(result, out, &workers);
  out.drain();
  lap(3);
  sink.close();
  return true;
}

int run_phases(const std::string& file, const std::string& bytes, int runs,
               const std::vector<unsigned>& counts) {
  std::vector<std::vector<std::vector<double>>> seconds(
      counts.size(), std::vector<std::vector<double>>(kPhases));
  for (int run = -1; run < runs; ++run) {
    for (size_t c = 0; c < counts.size(); ++c) {
      std::vector<double> ignored[kPhases];
      if (!time_phases(bytes, counts[c],
                       run < 0 ? ignored : seconds[c].data())) {
        std::fprintf(stderr, "pipeline_bench: %s: reading fails\n",
                     file.c_str());
        return 1;
      }
    }
  }
  std::printf("%s (%zu bytes, %d runs, median seconds per step)\n",
              file.c_str(), bytes.size(), runs);
  for (int p = 0; p < kPhases; ++p) {
    std::printf("  %-13s", kPhaseNames[p]);
    const double base = median(seconds[0][p]);
    for (size_t c = 0; c < counts.size(); ++c) {
      const double m = median(seconds[c][p]);
      std::printf("  %u: %.4f", counts[c], m);
      if (c > 0) std::printf(" (%.2fx)", base / m);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<unsigned> counts = {1, 2};
  std::vector<std::string> files;
  bool phases = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return usage();
    } else if (arg == "--workers" && i + 1 < argc) {
      counts.clear();
      std::stringstream list(argv[++i]);
      std::string item;
      while (std::getline(list, item, ',')) {
        const int count = std::atoi(item.c_str());
        if (count < 1) return usage();
        counts.push_back(static_cast<unsigned>(count));
      }
      if (counts.empty()) return usage();
    } else if (arg == "--phases") {
      phases = true;
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage();

  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "pipeline_bench: cannot read %s\n", file.c_str());
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    if (phases) {
      if (run_phases(file, bytes, runs, counts) != 0) return 1;
      continue;
    }
    std::vector<std::vector<double>> seconds(counts.size());
    std::string first_report;
    // One run of each count that is not timed: it warms the memory pool
    // and checks that every count gives the same report.
    for (int run = -1; run < runs; ++run) {
      for (size_t c = 0; c < counts.size(); ++c) {
        std::string report;
        const auto start = std::chrono::steady_clock::now();
        const auto failure =
            reljoin::run_in_memory(file, bytes, report, counts[c]);
        const auto stop = std::chrono::steady_clock::now();
        if (failure) {
          std::fprintf(stderr, "pipeline_bench: %s: %s %s\n", file.c_str(),
                       failure->message.c_str(), failure->detail.c_str());
          return 1;
        }
        if (run < 0) {
          if (c == 0) {
            first_report = std::move(report);
          } else if (report != first_report) {
            std::fprintf(stderr,
                         "pipeline_bench: %s: %u workers give another "
                         "report than %u\n",
                         file.c_str(), counts[c], counts[0]);
            return 1;
          }
          continue;
        }
        seconds[c].push_back(
            std::chrono::duration<double>(stop - start).count());
      }
    }
    std::printf("%s (%zu bytes, %d runs)\n", file.c_str(), bytes.size(), runs);
    const double base = median(seconds[0]);
    for (size_t c = 0; c < counts.size(); ++c) {
      const double m = median(seconds[c]);
      std::printf("  %2u workers: median %8.4f s (min %.4f, max %.4f)",
                  counts[c], m,
                  *std::min_element(seconds[c].begin(), seconds[c].end()),
                  *std::max_element(seconds[c].begin(), seconds[c].end()));
      if (c > 0) std::printf("  %u/%u: %.2fx", counts[0], counts[c], base / m);
      std::printf("\n");
    }
  }
  return 0;
}
