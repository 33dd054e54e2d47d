#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "kernels/parallel_chunks.hpp"

namespace velto {
namespace {

// Starts `allowed` threads, then fails as std::thread does when the system has no more.
struct FailingStart {
  std::atomic<int>* started;
  int allowed;
  template <typename R>
  std::thread operator()(R&& run) const {
    if (started->fetch_add(1) >= allowed) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::forward<R>(run));
  }
};

TEST(ParallelChunks, ChunksWhoseThreadCannotStartRunOnTheCaller) {
  const std::size_t n = 1003;
  for (int allowed : {0, 1, 3}) {
    std::vector<int> owner(n, -1);
    std::atomic<int> started{0};
    for_chunks(
        n, 5,
        [&](unsigned c, std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) owner[i] = static_cast<int>(c);
        },
        FailingStart{&started, allowed});
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(owner[i], static_cast<int>(i / 201)) << "row " << i << ", threads " << allowed;
    }
  }
}

TEST(ParallelChunks, TheLowestFailingChunkIsReportedWhateverTheTiming) {
  // Chunk 1 fails last in time, chunk 3 first; the error of chunk 1 is the one reported.
  for (int repeat = 0; repeat < 10; ++repeat) {
    std::atomic<bool> later_failed{false};
    try {
      for_chunks(400, 4, [&](unsigned c, std::size_t, std::size_t) {
        if (c == 3) {
          later_failed = true;
          throw std::out_of_range("chunk 3");
        }
        if (c == 1) {
          while (!later_failed) std::this_thread::yield();
          // Give chunk 3's error time to be recorded before this one.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          throw std::invalid_argument("chunk 1");
        }
      });
      FAIL() << "no error reached the caller";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "chunk 1");
    }
  }
}

TEST(ParallelChunks, AnErrorOnTheCallingThreadStillJoinsTheWorkers) {
  std::atomic<int> finished{0};
  EXPECT_THROW(for_chunks(100, 3,
                          [&](unsigned c, std::size_t, std::size_t) {
                            if (c == 0) throw std::runtime_error("chunk 0");
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            ++finished;
                          }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 2);
}

#if defined(__linux__)
TEST(ParallelChunks, ThreadCountsFollowTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(usable_threads(), static_cast<unsigned>(CPU_COUNT(&all)));
  // On a thread of its own, so that the test's own mask is never changed: one CPU allowed, then
  // (where the machine has them) two, as under `taskset -c 0,1`.
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  std::vector<unsigned> seen;
  std::thread([&] {
    for (std::size_t allowed = 1; allowed <= cpus.size(); ++allowed) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof(some), &some) != 0) return;
      seen.push_back(usable_threads());
      seen.push_back(row_threads(100 * kRowsPerThread));
    }
  }).join();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[1], 1u);
  if (seen.size() == 4) {
    EXPECT_EQ(seen[2], 2u);
    EXPECT_EQ(seen[3], 2u);
  }
}
#endif

}  // namespace
}  // namespace velto
