// Threads as the system starts them: with every signal blocked, and on the
// processors that the process may run on.
#ifndef RELJOIN_THREADS_H_
#define RELJOIN_THREADS_H_

#include <functional>
#include <thread>

namespace reljoin {

// Starts `task` on a thread of its own that begins with every signal
// blocked; the caller joins it. A signal sent to the process is then the
// main thread's to take: the handler that removes a temporary output
// relies on what that thread blocks while it names the file. Throws
// std::system_error when no thread can be started.
std::thread start_quiet_thread(std::function<void()> task);

// The number of processors this process may run on (its affinity mask),
// at least 1.
unsigned usable_processors();

}  // namespace reljoin

#endif  // RELJOIN_THREADS_H_
