#include "worst_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

#include "pairwise_mean.hpp"

namespace velto {

namespace {

// A key whose ascending unsigned order is the ranking: NaN first, then losses from the largest
// down. Equal losses get equal keys (-0.0 counts as 0.0), so a stable sort keeps them in row order.
std::uint64_t ranking_key(double loss) {
  if (std::isnan(loss)) return 0;
  std::uint64_t bits = 0;
  const double canonical = loss + 0.0;  // -0.0 + 0.0 is +0.0
  std::memcpy(&bits, &canonical, sizeof bits);
  // Ascending order of doubles as unsigned integers: flip every bit of negatives, the sign bit of
  // the rest; then invert for descending order. No finite or infinite loss maps to 0.
  const std::uint64_t ascending = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;
}

}  // namespace

WorstRanking::WorstRanking(const double* loss, std::size_t n) : rank_(n) {
  // Stable least-significant-digit radix sort of the keys, 8 bits per pass; a pass whose digit is
  // the same for every key is skipped.
  std::vector<std::uint64_t> keys(n);
  for (std::size_t r = 0; r < n; ++r) keys[r] = ranking_key(loss[r]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> next(n);
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t counts[257] = {};
    for (std::size_t r = 0; r < n; ++r) ++counts[((keys[r] >> shift) & 0xFF) + 1];
    if (n == 0 || counts[((keys[0] >> shift) & 0xFF) + 1] == n) continue;
    for (int d = 0; d < 256; ++d) counts[d + 1] += counts[d];
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t r = order[t];
      next[counts[(keys[r] >> shift) & 0xFF]++] = r;
    }
    order.swap(next);
  }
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
