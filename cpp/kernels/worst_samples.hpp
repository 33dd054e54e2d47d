// Worst-sample scores: a model's score on the k/10 share of its worst-predicted rows, k = 1..10.
//
// Rows are ranked by their per-sample loss, largest first; a NaN loss ranks before every number
// (a prediction that failed is the worst one), and equal losses keep ascending row order. Share k
// holds the first ceil(k n / 10) rows of that ranking; its score is computed over those rows taken
// in ascending row order, so that share 10 is the whole data in its own order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "strided.hpp"

namespace velto {

inline constexpr int kWorstShares = 10;

// ceil(k n / 10) in integer arithmetic (the float ceil(0.3 * 10) would be 4).
inline std::size_t worst_count(std::size_t n, int k) {
  return (static_cast<std::size_t>(k) * n + (kWorstShares - 1)) / kWorstShares;
}

class WorstRanking {
 public:
  // Ranks `n` losses; O(n log n).
  WorstRanking(const double* loss, std::size_t n);

  std::size_t size() const { return rank_.size(); }

  // The rows of share k (1..10), ascending.
  std::vector<Index> rows(int k) const;

  // np.mean of the losses of share k in ascending row order (numpy's pairwise sum); NaN when the
  // share is empty (n == 0).
  double mean(const double* loss, int k) const;

  // The ten shares' means.
  std::array<double, kWorstShares> means(const double* loss) const;

 private:
  std::vector<std::size_t> rank_;  // rank_[row]: position of the row in the ranking
};

// Squared errors (y - p)^2 of `n` float64 labels and predictions.
void squared_errors(const double* y, const double* pred, std::size_t n, double* out);

// 1 - proba[r, cls[r]] for a row-major (n x n_classes) probability table; a class position
// outside [0, n_classes) throws std::out_of_range.
void class_losses(const double* proba, std::size_t n, std::size_t n_classes,
                  const std::int64_t* cls, double* out);

// The number of distinct class positions among cls[rows[i]] (positions in [0, n_classes)).
std::size_t distinct_classes(const std::int64_t* cls, const std::vector<Index>& rows,
                             std::size_t n_classes);

}  // namespace velto
