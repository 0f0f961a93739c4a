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


// --- Report ---------------------------------------------------------------


}  // namespace reljoin::tuning

#endif  // RELJOIN_ENGINE_TUNING_H_
