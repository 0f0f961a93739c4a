// Windows: no memory cap is set.
#include "memory_limit.h"

namespace reljoin {

void limit_memory() {}

}  // namespace reljoin
