// Splitting a row range over a few threads. Results never depend on the thread count: callers
// give each chunk its own output range or partial result and combine them in chunk order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velto {

// Below this many rows per thread, starting a thread costs more than it saves.
inline constexpr std::size_t kRowsPerThread = 1 << 16;

// A thread count for `n` rows: at most `limit`, at least 1.
inline unsigned threads_for(std::size_t n, unsigned limit) {
  const std::size_t by_rows = std::max<std::size_t>(1, n / kRowsPerThread);
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(limit, by_rows)));
}

// Calls f(chunk, begin, end) for `chunks` contiguous, ordered parts of [0, n); chunk 0 runs on
// the calling thread. The first exception thrown by any chunk is rethrown after every thread
// has joined.
template <typename F>
void for_chunks(std::size_t n, unsigned chunks, F&& f) {
  chunks = std::max(1u, chunks);
  const std::size_t size = (n + chunks - 1) / chunks;
  std::exception_ptr first;
  std::mutex guard;
  auto run = [&](unsigned c) {
    const std::size_t begin = std::min(n, c * size);
    const std::size_t end = std::min(n, begin + size);
    try {
      f(c, begin, end);
    } catch (...) {
      std::lock_guard<std::mutex> lock(guard);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(chunks - 1);
  for (unsigned c = 1; c < chunks; ++c) pool.emplace_back(run, c);
  run(0);
  for (auto& t : pool) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace velto
