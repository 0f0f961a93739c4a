// POSIX: threads started with every signal blocked, and the affinity mask.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <utility>

#include "threads.h"

namespace reljoin {

namespace {

// Blocks every signal in the calling thread for its lifetime, so that the
// threads started meanwhile begin with all of them blocked.
class BlockAllSignals {
 public:
  BlockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~BlockAllSignals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  BlockAllSignals(const BlockAllSignals&) = delete;
  BlockAllSignals& operator=(const BlockAllSignals&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

std::thread start_quiet_thread(std::function<void()> task) {
  [[maybe_unused]] const BlockAllSignals blocked;
  return std::thread(std::move(task));
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int cpus = CPU_COUNT(&set);
    if (cpus > 0) return static_cast<unsigned>(cpus);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace reljoin
