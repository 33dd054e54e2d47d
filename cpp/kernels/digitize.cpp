/*
 * Bins a column by interior points. digitize splits the rows into chunks and bins each chunk into
 * its own range of the id array, optionally tallying bins per chunk. digitize_second_axis folds a
 * second column's bins into existing first-axis bins block by block. digitize_part picks, by point
 * count, between comparing against every point and interleaved binary searches for full groups of
 * eight rows. It finishes the remaining rows, or every row when there are no points, with
 * detail::count_below.
 */
#include "kernels/digitize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kernels/parallel_chunks.hpp"
#include "kernels/sorted_search.hpp"

namespace velto {

namespace {

// Up to this many points every value is compared with every point; more points use binary search.
constexpr std::size_t kFewPoints = 16;
// Rows handled together; the last n mod 8 rows go through the scalar tail.
constexpr std::ptrdiff_t kLanes = 8;

// Bins of the rows of `values` (a part of a column) into out[0 .. values.size).
template <bool Right, typename Id, typename T>
void digitize_part(StridedView<T> values, const double* interior, std::size_t m, Id* out) {
  const std::ptrdiff_t n = values.size;
  // NaN gets bin m, the last of the m + 1 bins.
  const auto nan_bin = static_cast<Id>(m);
  std::ptrdiff_t i = 0;
  if (m > 0 && m <= kFewPoints) {
    for (; i + kLanes <= n; i += kLanes) {
      double v[kLanes];
      Id b[kLanes];
      for (std::ptrdiff_t r = 0; r < kLanes; ++r) {
        v[r] = static_cast<double>(values[i + r]);
        b[r] = 0;
      }
      for (std::size_t j = 0; j < m; ++j) {
        const double e = interior[j];
        for (std::ptrdiff_t r = 0; r < kLanes; ++r) {
          // Each passed point adds one. With points {1, 2, 2} and right false, v = 2 passes all
          // three and lands in bin 3.
          b[r] += static_cast<Id>(Right ? v[r] > e : v[r] >= e);
        }
      }
      // NaN compares false everywhere and would land in bin 0; numpy puts it last.
      for (std::ptrdiff_t r = 0; r < kLanes; ++r) out[i + r] = v[r] == v[r] ? b[r] : nan_bin;
    }
  } else if (m > kFewPoints) {
    for (; i + kLanes <= n; i += kLanes) {
      double v[kLanes];
      std::size_t base[kLanes];
      for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
        v[k] = static_cast<double>(values[i + k]);
        base[k] = 0;
      }
      std::size_t len = m;
      // Branch-free search: base moves forward by half only when interior[base + half] is passed,
      // and the final compare adds one if interior[base] is passed too. With points 0..16 and v =
      // 5.5, base goes 0, 4, 5, and interior[5] = 5 is passed, so the bin is 6.
      while (len > 1) {
        const std::size_t half = len / 2;
        for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
          const double p = interior[base[k] + half];
          const bool after = Right ? p < v[k] : p <= v[k];
          base[k] = after ? base[k] + half : base[k];
        }
        len -= half;
      }
      for (std::ptrdiff_t k = 0; k < kLanes; ++k) {
        const double p = interior[base[k]];
        const bool after = Right ? p < v[k] : p <= v[k];
        // NaN passes no point during the search, so it is replaced by nan_bin here.
        out[i + k] = std::isnan(v[k]) ? nan_bin : static_cast<Id>(base[k] + (after ? 1 : 0));
      }
    }
  }
  for (; i < n; ++i) {
    const double v = static_cast<double>(values[i]);
    out[i] = std::isnan(v) ? nan_bin : static_cast<Id>(detail::count_below<Right>(interior, m, v));
  }
}

template <typename Id, typename T>
void digitize_into(StridedView<T> values, const std::vector<double>& interior, bool right,
                   Id* out) {
  if (right) {
    digitize_part<true>(values, interior.data(), interior.size(), out);
  } else {
    digitize_part<false>(values, interior.data(), interior.size(), out);
  }
}

template <typename T>
StridedView<T> rows_of(StridedView<T> values, std::size_t begin, std::size_t end) {
  // The base pointer moves by begin rows of byte_stride, and the stride is kept, so a chunk reads
  // as a view of its own rows.
  return StridedView<T>(values.data + static_cast<std::ptrdiff_t>(begin) * values.byte_stride,
                        static_cast<std::ptrdiff_t>(end - begin), values.byte_stride);
}

}  // namespace

template <typename Id, typename T>
std::vector<Id> digitize(StridedView<T> values, const std::vector<double>& interior, bool right,
                         unsigned threads, ChunkCounts* counts) {
  // m must stay below the Id maximum so that the NaN id m fits.
  if (interior.size() >= static_cast<std::size_t>(std::numeric_limits<Id>::max())) {
    throw std::invalid_argument("digitize: too many bins for the id type");
  }
  const auto n = static_cast<std::size_t>(values.size);
  const std::size_t k = interior.size() + 1;
  const unsigned chunks = usable_chunks(n, threads);
  std::vector<Id> ids(n);
  if (counts) {
    counts->bins = k;
    counts->chunks = chunks;
    // One row of k counters per chunk, all zeroed, stored chunk after chunk.
    counts->counts.assign(static_cast<std::size_t>(chunks) * k, 0);
  }
  for_chunks(n, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    digitize_into(rows_of(values, begin, end), interior, right, ids.data() + begin);
    if (counts) {
      // Each chunk writes only its own counter row and its own id range, so chunks never share a
      // slot.
      std::size_t* count = counts->counts.data() + static_cast<std::size_t>(c) * k;
      for (std::size_t r = begin; r < end; ++r) ++count[static_cast<std::size_t>(ids[r])];
    }
  });
  return ids;
}

template <typename T>
void digitize_second_axis(StridedView<T> values, const std::vector<double>& interior, bool right,
                          std::vector<std::int64_t>& cells, unsigned threads) {
  if (cells.size() != static_cast<std::size_t>(values.size)) {
    throw std::invalid_argument("the two axes of a grid need columns of equal length");
  }
  // With 3 second-axis points, m is 4, so a row in first-axis bin 2 and second-axis bin 1 becomes
  // 2 * 4 + 1 = 9.
  const auto m = static_cast<std::int64_t>(interior.size() + 1);
  // Each chunk numbers its pairs as soon as its second-axis bins are known, while they are
  // still in cache.
  for_chunks(cells.size(), usable_chunks(cells.size(), threads),
             [&](unsigned, std::size_t begin, std::size_t end) {
               // Bins go into a stack buffer of at most 4096 rows and are folded into cells at
               // once, so no column-sized temporary is allocated.
               constexpr std::size_t kBlock = 4096;
               std::int64_t second[kBlock];
               for (std::size_t at = begin; at < end; at += kBlock) {
                 const std::size_t len = std::min(kBlock, end - at);
                 digitize_into(rows_of(values, at, at + len), interior, right, second);
                 for (std::size_t i = 0; i < len; ++i)
                   cells[at + i] = cells[at + i] * m + second[i];
               }
             });
}

// Explicit instantiations for the four value types: both id widths of digitize and the second-axis
// fold.
#define VELTO_DIGITIZE(T)                                                                       \
  template std::vector<std::int32_t> digitize(StridedView<T>, const std::vector<double>&, bool, \
                                              unsigned, ChunkCounts*);                          \
  template std::vector<std::int64_t> digitize(StridedView<T>, const std::vector<double>&, bool, \
                                              unsigned, ChunkCounts*);                          \
  template void digitize_second_axis(StridedView<T>, const std::vector<double>&, bool,          \
                                     std::vector<std::int64_t>&, unsigned);
VELTO_DIGITIZE(double)
VELTO_DIGITIZE(std::int64_t)
VELTO_DIGITIZE(std::int32_t)
VELTO_DIGITIZE(bool)
#undef VELTO_DIGITIZE

}  // namespace velto
