// The small layer between reljoin and the operating system. The parts
// live in headers of their own (files.h, console.h, line_end.h,
// big_memory.h, threads.h, output_target.h, memory_limit.h); this one
// gathers the ones most callers need. The POSIX and the Windows halves of
// each are in posix/ and windows/.
#ifndef RELJOIN_PLATFORM_H_
#define RELJOIN_PLATFORM_H_

#include "big_memory.h"
#include "byte_source.h"
#include "console.h"
#include "files.h"
#include "line_end.h"

#endif  // RELJOIN_PLATFORM_H_
