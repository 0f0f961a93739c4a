// Every tuning constant of the engine, each with the reason for its value.
// None of them changes what a run writes, only how fast and in how much
// memory it gets there.
#ifndef RELJOIN_ENGINE_TUNING_H_
#define RELJOIN_ENGINE_TUNING_H_

#include <cstddef>
#include <cstdint>

namespace reljoin::tuning {

// --- Memory ---------------------------------------------------------------

// --- Workers and ranges ---------------------------------------------------

// --- Reading --------------------------------------------------------------

// --- Sorting --------------------------------------------------------------

// --- Joining --------------------------------------------------------------

// The fewest right rows whose key index is built on several workers: fewer
// cost more to share out than they save.
constexpr size_t kLeastIndexRows = size_t{1} << 16;
// How many left rows ahead a probe of the key index asks for the bucket's
// rows (and twice and three times as far for the bucket's start and the
// key texts): enough for the cache misses of that many probes to overlap.
constexpr size_t kProbeAhead = 16;
// The fewest left rows in a range of a join's task: fewer cost more to hand
// to a worker than they take to join.
constexpr size_t kLeastJoinRangeRows = 256;
// Ranges per worker in a join's round, and in the key index's build: a few,
// so that a worker that finishes early takes another.
constexpr size_t kJoinRangesPerWorker = 4;
// The most rounds a join that consumes its inputs cuts its left rows into:
// enough that a round's rows are a small part of the result, whose memory
// the consumed rows hand on after each round.
constexpr size_t kMostJoinRounds = 32;
// The fewest left rows in such a round: few enough rounds that a round's
// ranges keep the workers busy.
constexpr size_t kLeastJoinRoundRows = 1024;

// --- Report ---------------------------------------------------------------

}  // namespace reljoin::tuning

#endif  // RELJOIN_ENGINE_TUNING_H_
