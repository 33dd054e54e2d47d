// The nearest-neighbour gap of every test row: its own score minus the mean score of its k
// nearest training rows,
//   gap[i] = test[i] - mean(train[ind[i * k]], ..., train[ind[i * k + k - 1]]).
//
// Each row's mean equals numpy's `train[ind].mean(axis=1)` to the last bit (numpy reduces every
// row of a C-ordered (n, k) array as one contiguous run, which np.mean of that row also does):
// float64 scores are gathered in neighbour order and summed pairwise, integer and boolean scores
// are summed exactly and divided once. The subtraction is made in double, as numpy subtracts a
// float64 mean from an integer, boolean or float64 score. Rows are independent, so the result
// does not depend on the thread count.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernels/pairwise_mean.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace detail {

// Mean of train at k neighbour positions; `exact` turns false when an integer sum leaves 2^53.
template <typename Tr>
double neighbour_mean(StridedView<Tr> train, const Index* row, std::size_t k,
                      std::vector<double>& scratch, bool& exact) {
  for (std::size_t j = 0; j < k; ++j) {
    if (row[j] < 0 || row[j] >= train.size) {
      throw std::out_of_range("neighbour_gap: neighbour position outside the training scores");
    }
  }
  if constexpr (std::is_floating_point_v<Tr>) {
    // One neighbour: its score itself (numpy's reduction adds it to 0.0, as written here).
    if (k == 1) return 0.0 + train[row[0]];
    return gather_mean(train, row, k, scratch);
  } else {
    ExactSum sum;
    for (std::size_t j = 0; j < k; ++j) sum.add(train[row[j]]);
    if (!sum.exact) exact = false;
    return sum.mean();
  }
}

}  // namespace detail

// Writes gap[i] for the `test.size` test rows into `out`. `ind` holds test.size * k positions,
// row by row (a C-ordered (n_test, k) array). Throws std::invalid_argument when k is 0 and
// std::out_of_range when a position lies outside [0, train.size). Returns false, with `out`
// unspecified, when an integer neighbour sum leaves 2^53: only numpy's float accumulation gives
// that mean, and the caller computes it there. Float scores other than double are the caller's.
template <typename Te, typename Tr>
bool neighbour_gap(StridedView<Te> test, StridedView<Tr> train, const Index* ind, std::size_t k,
                   double* out, unsigned threads) {
  static_assert(!std::is_floating_point_v<Tr> || std::is_same_v<Tr, double>,
                "float32 scores average in float32: numpy's job");
  if (k == 0) throw std::invalid_argument("neighbour_gap: no neighbours per row");
  const auto n = static_cast<std::size_t>(test.size);
  const unsigned chunks = threads_for(n * k, threads);
  std::vector<char> exact(chunks, 1);
  for_chunks(n, chunks, [&](unsigned c, std::size_t begin, std::size_t end) {
    std::vector<double> scratch;
    bool chunk_exact = true;
    for (std::size_t i = begin; i < end && chunk_exact; ++i) {
      const double mean = detail::neighbour_mean(train, ind + i * k, k, scratch, chunk_exact);
      out[i] = static_cast<double>(test[static_cast<std::ptrdiff_t>(i)]) - mean;
    }
    exact[c] = chunk_exact ? 1 : 0;
  });
  for (char e : exact) {
    if (!e) return false;
  }
  return true;
}

}  // namespace velto
