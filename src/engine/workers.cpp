#include "workers.h"

#include <algorithm>
#include <utility>

namespace reljoin {

Workers::Workers(unsigned count) : count_(std::max(count, 1u)) {
  threads_.reserve(count_ - 1);
  // A signal sent to the process is the caller's to take, not a worker's.
  for (unsigned i = 1; i < count_; ++i) {
    threads_.push_back(start_quiet_thread([this] { work(); }));
  }
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

size_t Workers::take(Job& job) {
  const size_t i = job.next++;
  if (job.next == job.tasks) std::erase(open_, &job);
  return i;
}

void Workers::finish(Job& job, size_t i, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  std::exception_ptr error;
  try {
    (*job.task)(i);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  if (error && (!job.error || i < job.error_task)) {
    job.error = error;
    job.error_task = i;
  }
  // Notified under the lock: the job's caller cannot leave run(), and end
  // the job, before the lock is given up.
  if (--job.unfinished == 0) job.done.notify_all();
}

void Workers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !open_.empty(); });
    if (open_.empty()) return;
    Job& job = *open_.back();
    finish(job, take(job), lock);
  }
}

void Workers::run(size_t tasks, const std::function<void(size_t)>& task) {
  if (count_ == 1 || tasks <= 1) {
    std::exception_ptr error;
    for (size_t i = 0; i < tasks; ++i) {
      try {
        task(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  Job job;
  job.task = &task;
  job.tasks = tasks;
  job.unfinished = tasks;
  std::unique_lock<std::mutex> lock(mutex_);
  open_.push_back(&job);
  if (tasks - 1 < threads_.size()) {
    for (size_t i = 1; i < tasks; ++i) wake_.notify_one();
  } else {
    wake_.notify_all();
  }
  // The caller takes its own tasks too; it waits only for those that
  // workers have taken and are running.
  while (job.next < job.tasks) finish(job, take(job), lock);
  job.done.wait(lock, [&] { return job.unfinished == 0; });
  lock.unlock();
  if (job.error) std::rethrow_exception(job.error);
}

unsigned default_worker_count() { return usable_processors(); }

}  // namespace reljoin
