#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>

#include <csignal>
#endif

namespace reljoin {
namespace {

constexpr unsigned kCounts[] = {1, 2, 8};

TEST(WorkersTest, RunsEveryTaskOnce) {
  for (const unsigned count : kCounts) {
    Workers workers(count);
    EXPECT_EQ(workers.count(), count);
    // The same pool for several calls, of few and of many tasks.
    for (const size_t tasks : {size_t{0}, size_t{1}, size_t{3}, size_t{5000}}) {
      std::vector<std::atomic<int>> runs(tasks);
      std::vector<size_t> squares(tasks);
      workers.run(tasks, [&](size_t i) {
        runs[i].fetch_add(1);
        squares[i] = i * i;
      });
      for (size_t i = 0; i < tasks; ++i) {
        ASSERT_EQ(runs[i].load(), 1) << count << " workers, task " << i;
        ASSERT_EQ(squares[i], i * i) << count << " workers, task " << i;
      }
    }
  }
}

TEST(WorkersTest, OneWorkerRunsTasksInOrderOnTheCaller) {
  Workers workers(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<size_t> order;
  workers.run(6, [&](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkersTest, TwoWorkersRunTasksAtOnce) {
  // Each of two tasks waits until the other has started: only two threads
  // running them at once get both through.
  Workers workers(2);
  std::atomic<int> started{0};
  std::atomic<bool> met[2] = {false, false};
  workers.run(2, [&](size_t i) {
    started.fetch_add(1);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    met[i] = started.load() == 2;
  });
  EXPECT_TRUE(met[0] && met[1]);
}

TEST(WorkersTest, NestedRunsFinish) {
  // Three levels, each task of a level starting a run of its own; with
  // fewer threads than waiting tasks, the callers run what is left.
  for (const unsigned count : kCounts) {
    Workers workers(count);
    constexpr size_t kOuter = 7, kMiddle = 5, kInner = 9;
    std::vector<std::atomic<int>> runs(kOuter * kMiddle * kInner);
    workers.run(kOuter, [&](size_t a) {
      workers.run(kMiddle, [&](size_t b) {
        workers.run(kInner, [&](size_t c) {
          runs[(a * kMiddle + b) * kInner + c].fetch_add(1);
        });
      });
    });
    for (size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].load(), 1) << count << " workers, task " << i;
    }
  }
}

TEST(WorkersTest, ExceptionOfTheLowestTaskAfterAllTasksEnded) {
  for (const unsigned count : kCounts) {
    Workers workers(count);
    constexpr size_t kTasks = 64;
    std::vector<std::atomic<int>> runs(kTasks);
    try {
      workers.run(kTasks, [&](size_t i) {
        runs[i].fetch_add(1);
        if (i == 41) throw std::runtime_error("41");
        if (i == 17 || i == 63) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << count << " workers: nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "17") << count << " workers";
    }
    for (size_t i = 0; i < kTasks; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << count << " workers, task " << i;
    }

    // A shortage of memory in a nested run reaches the outer caller as
    // what it is, and the pool still works afterwards.
    EXPECT_THROW(workers.run(4,
                             [&](size_t i) {
                               workers.run(3, [&](size_t j) {
                                 if (i == 2 && j == 1) throw std::bad_alloc();
                               });
                             }),
                 std::bad_alloc)
        << count << " workers";
    std::atomic<size_t> sum{0};
    workers.run(100, [&](size_t i) { sum.fetch_add(i); });
    EXPECT_EQ(sum.load(), size_t{4950}) << count << " workers";
  }
}

#ifndef _WIN32
TEST(WorkersTest, DefaultCountFollowsTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(default_worker_count(), static_cast<unsigned>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const unsigned restricted = default_worker_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(restricted, 1u);
}

// Whether the calling thread blocks every signal that ends a run.
bool blocks_ending_signals() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
         sigismember(&mask, SIGHUP) == 1;
}

TEST(WorkersTest, SignalsAreLeftToTheCaller) {
  ASSERT_FALSE(blocks_ending_signals());
  Workers workers(2);
  // The caller's mask is as it was.
  EXPECT_FALSE(blocks_ending_signals());
  // Two tasks that wait for each other: one of them runs on the worker.
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> started{0};
  std::atomic<int> on_worker{0};
  std::atomic<bool> worker_blocks{false};
  workers.run(2, [&](size_t) {
    started.fetch_add(1);
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    if (std::this_thread::get_id() == caller) return;
    on_worker.fetch_add(1);
    worker_blocks = blocks_ending_signals();
  });
  ASSERT_EQ(on_worker.load(), 1);
  EXPECT_TRUE(worker_blocks.load());
}
#endif

}  // namespace
}  // namespace reljoin
