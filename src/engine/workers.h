// A small fixed pool of threads that runs numbered tasks: the calling
// thread and count() - 1 workers share them. Nothing here decides what runs
// at once; the callers split their work so that its result does not depend
// on which thread ran which task, or when.
#ifndef RELJOIN_WORKERS_H_
#define RELJOIN_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "threads.h"

namespace reljoin {

class Workers {
 public:
  // A pool of `count` threads, the caller of run() included: count - 1
  // threads are started. REQUIRES: count >= 1; with 1, every task runs on
  // the calling thread, in the order of its number.
  explicit Workers(unsigned count);
  // Waits for the workers to end. REQUIRES: no run() in progress.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  unsigned count() const { return count_; }

  // Runs task(i) for every i in [0, tasks) on the workers and the calling
  // thread, and returns when all have returned. May be called from inside
  // a task: the caller then runs whatever no idle worker takes, so that
  // nested calls cannot deadlock. Every task runs, even after another one
  // has thrown; then the exception of the task with the lowest number is
  // rethrown, after every task has ended.
  void run(size_t tasks, const std::function<void(size_t)>& task);

 private:
  // One call of run(): lives on its caller's stack.
  struct Job {
    const std::function<void(size_t)>* task;
    size_t tasks;
    size_t next = 0;        // the first task not taken yet
    size_t unfinished = 0;  // tasks taken or not that have not returned
    std::exception_ptr error;
    size_t error_task = 0;
    std::condition_variable done;
  };

  // A worker's loop: takes tasks of the newest open job until the pool
  // ends.
  void work();
  // Takes the next task of `job`, whose next < tasks, under the lock;
  // closes the job when that was its last one.
  size_t take(Job& job);
  // Runs task `i` of `job` outside the lock, then records its end under
  // the lock that `lock` holds again on return.
  void finish(Job& job, size_t i, std::unique_lock<std::mutex>& lock);

  const unsigned count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Jobs with tasks not taken yet, oldest first. Workers take from the
  // newest: a nested job is taken before the job whose task waits for it.
  std::vector<Job*> open_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The number of workers a run uses: one per processor that the process may
// run on (usable_processors()).
unsigned default_worker_count();

}  // namespace reljoin

#endif  // RELJOIN_WORKERS_H_
