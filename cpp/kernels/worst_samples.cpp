#include "worst_samples.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "pairwise_mean.hpp"

namespace velto {

WorstRanking::WorstRanking(const double* loss, std::size_t n) : rank_(n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A strict weak order: NaN first, then larger losses, then lower rows.
  std::sort(order.begin(), order.end(), [loss](std::size_t a, std::size_t b) {
    const bool na = std::isnan(loss[a]);
    const bool nb = std::isnan(loss[b]);
    if (na != nb) return na;
    if (!na && loss[a] != loss[b]) return loss[a] > loss[b];
    return a < b;
  });
  for (std::size_t t = 0; t < n; ++t) rank_[order[t]] = t;
}

std::vector<Index> WorstRanking::rows(int k) const {
  const std::size_t m = worst_count(rank_.size(), k);
  std::vector<Index> out;
  out.reserve(m);
  for (std::size_t r = 0; r < rank_.size(); ++r) {
    if (rank_[r] < m) out.push_back(static_cast<Index>(r));
  }
  return out;
}

double WorstRanking::mean(const double* loss, int k) const {
  const std::size_t m = worst_count(rank_.size(), k);
  std::vector<double> picked;
  picked.reserve(m);
  for (std::size_t r = 0; r < rank_.size(); ++r) {
    if (rank_[r] < m) picked.push_back(loss[r]);
  }
  return numpy_mean(picked.data(), picked.size());
}

std::array<double, kWorstShares> WorstRanking::means(const double* loss) const {
  std::array<double, kWorstShares> out{};
  for (int k = 1; k <= kWorstShares; ++k) out[static_cast<std::size_t>(k - 1)] = mean(loss, k);
  return out;
}

void squared_errors(const double* y, const double* pred, std::size_t n, double* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const double d = y[i] - pred[i];
    out[i] = d * d;
  }
}

void class_losses(const double* proba, std::size_t n, std::size_t n_classes,
                  const std::int64_t* cls, double* out) {
  for (std::size_t i = 0; i < n; ++i) {
    if (cls[i] < 0 || static_cast<std::uint64_t>(cls[i]) >= n_classes) {
      throw std::out_of_range("class position " + std::to_string(cls[i]) + " of row " +
                              std::to_string(i) + " is outside a table of " +
                              std::to_string(n_classes) + " classes");
    }
    out[i] = 1.0 - proba[i * n_classes + static_cast<std::size_t>(cls[i])];
  }
}

std::size_t distinct_classes(const std::int64_t* cls, const std::vector<Index>& rows,
                             std::size_t n_classes) {
  std::vector<char> seen(n_classes, 0);
  std::size_t count = 0;
  for (Index r : rows) {
    const auto c = cls[r];
    if (c < 0 || static_cast<std::uint64_t>(c) >= n_classes) {
      throw std::out_of_range("class position " + std::to_string(c) + " is outside a table of " +
                              std::to_string(n_classes) + " classes");
    }
    if (!seen[static_cast<std::size_t>(c)]) {
      seen[static_cast<std::size_t>(c)] = 1;
      ++count;
    }
  }
  return count;
}

}  // namespace velto
