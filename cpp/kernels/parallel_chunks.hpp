// Splitting a row range over a few threads. Results never depend on the thread count: callers
// give each chunk its own output range or partial result and combine them in chunk order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace velto {

// Below this many rows per thread, starting a thread costs more than it saves.
inline constexpr std::size_t kRowsPerThread = 1 << 16;

// The most threads one pass over rows takes: a few, since the machine is shared with the
// notebook's other work.
inline constexpr unsigned kMaxRowThreads = 4;

// The CPUs this thread may run on, at least 1: the affinity mask (taskset, a container's or a CI
// runner's CPU set), not the machine's count, which can be several times larger. Where the mask
// cannot be read, the processor's threads as the standard library knows them.
inline unsigned usable_threads() {
#if defined(__linux__)
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  if (sched_getaffinity(0, sizeof(fixed), &fixed) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&fixed)));
  }
  // The fixed set holds 1024 CPUs; a machine with more needs a larger one.
  for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool read = sched_getaffinity(0, bytes, set) == 0;
    const int count = read ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (read) return static_cast<unsigned>(std::max(1, count));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// Bytes a pass that does little with each value reads per thread: below it, starting a thread costs
// more than it saves; above it, one reader alone cannot draw memory at the rate it reads.
inline constexpr std::size_t kBytesPerScanThread = std::size_t{4} << 20;

// A thread count for `n` rows: at most `limit`, at least 1.
inline unsigned threads_for(std::size_t n, unsigned limit) {
  const std::size_t by_rows = std::max<std::size_t>(1, n / kRowsPerThread);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(limit, by_rows)));
}

// The thread count of every per-row pass of the module layer and the kernels: one below the size
// where threads pay off, then one per kRowsPerThread rows, up to kMaxRowThreads and the CPUs the
// process may use.
inline unsigned row_threads(std::size_t n) {
  return threads_for(n, std::min(kMaxRowThreads, usable_threads()));
}

// The thread count of a scan over memory spanning `bytes` (a strided column spans its whole rows):
// one per kBytesPerScanThread, up to kMaxRowThreads and the CPUs the process may use.
inline unsigned scan_threads(std::size_t bytes) {
  const std::size_t limit = std::min(kMaxRowThreads, usable_threads());
  return static_cast<unsigned>(std::clamp<std::size_t>(bytes / kBytesPerScanThread, 1, limit));
}

// The chunks a pass over `n` rows is split into with `threads` threads: at least one, at most one
// per row, and at most 64 (passes keep one partial result per chunk).
inline unsigned usable_chunks(std::size_t n, unsigned threads) {
  const std::size_t most = std::min<std::size_t>(std::max<std::size_t>(n, 1), 64);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, most)));
}

// How for_chunks starts a thread; a test can put a launcher that fails in its place.
struct StartThread {
  template <typename R>
  std::thread operator()(R&& run) const {
    return std::thread(std::forward<R>(run));
  }
};

// Calls f(chunk, begin, end) for `chunks` contiguous, ordered parts of [0, n); chunk 0 runs on
// the calling thread, and so does every chunk whose thread cannot be started. Nothing escapes a
// worker: after every thread has joined, the exception of the lowest-numbered failing chunk is
// rethrown, so the error reported does not depend on which thread failed first.
template <typename F, typename Start = StartThread>
void for_chunks(std::size_t n, unsigned chunks, F&& f, Start start = Start{}) {
  chunks = std::max(1u, chunks);
  const std::size_t size = (n + chunks - 1) / chunks;
  std::vector<std::exception_ptr> errors(chunks);
  auto run = [&](unsigned c) noexcept {
    const std::size_t begin = std::min(n, static_cast<std::size_t>(c) * size);
    const std::size_t end = std::min(n, begin + size);
    try {
      f(c, begin, end);
    } catch (...) {
      errors[c] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(chunks - 1);
  unsigned next = 1;
  for (; next < chunks; ++next) {
    try {
      pool.push_back(start([&run, next] { run(next); }));
    } catch (...) {
      // No more threads (std::system_error): the remaining chunks run here instead.
      break;
    }
  }
  run(0);
  for (; next < chunks; ++next) run(next);
  for (auto& t : pool) t.join();
  for (const auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace velto
