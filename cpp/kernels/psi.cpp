/*
 * Computes the population stability index: both samples are filtered to finite values, the
 * reference is cut at its decile edges, each sample is counted into the bins those edges bound,
 * and the shares are compared bin by bin. The quantile helpers select order statistics with
 * nth_element instead of a full sort, and they reorder their input. decile_edges reuses earlier
 * selections as the levels rise. rank_descending orders positions by value, with NaN last.
 */
#include "kernels/psi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velto {

namespace {

// numpy's two-branch interpolation: a + d * t below t = 0.5, b - d * (1 - t) from there on.
double lerp(double a, double b, double t) {
  const double d = b - a;
  // Example: a = 1 and b = 3 give 1.5 at t = 0.25 (counted from a) and 2.5 at t = 0.75 (counted
  // from b).
  return t >= 0.5 ? b - d * (1.0 - t) : a + d * t;
}

// The k-th order statistic of values[from, end), whose members are the order statistics from..
// of the whole array (everything before `from` is already in place).
double order_statistic(std::vector<double>& values, std::size_t from, std::size_t k) {
  const auto begin = values.begin();
  // Requires from <= k. The result is correct only when the elements before `from` are already the
  // smaller order statistics in place, because nth_element reorders only [from, end).
  std::nth_element(begin + static_cast<std::ptrdiff_t>(from),
                   begin + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

std::vector<double> finite_values(StridedView<double> v) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(v.size));
  for (std::ptrdiff_t i = 0; i < v.size; ++i) {
    // isfinite drops NaN and both infinities.
    if (std::isfinite(v[i])) out.push_back(v[i]);
  }
  return out;
}

}  // namespace

double linear_quantile(std::vector<double>& values, double level) {
  if (values.empty()) throw std::invalid_argument("linear_quantile: no values");
  const std::size_t n = values.size();
  const double virtual_index = static_cast<double>(n - 1) * level;
  // Reached only for level >= 1 or a single value, where the quantile is the maximum.
  if (virtual_index >= static_cast<double>(n - 1)) {
    return *std::max_element(values.begin(), values.end());
  }
  const double below = std::floor(virtual_index);
  const auto k = static_cast<std::size_t>(below);
  const double a = order_statistic(values, 0, k);
  // After the selection, every element beyond k is at least values[k], so their minimum is order
  // statistic k + 1, found in linear time. Example: {4, 1, 3, 2} at level 0.5 gives virtual index
  // 1.5, a = 2, b = 3 and result 2.5.
  const double b =
      *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(k) + 1, values.end());
  return lerp(a, b, virtual_index - below);
}

std::vector<double> decile_edges(std::vector<double>& values) {
  if (values.empty()) throw std::invalid_argument("decile_edges: no values");
  const std::size_t n = values.size();
  std::vector<double> edges;
  edges.reserve(9);
  std::size_t selected = 0;  // the last order statistic put in place, when `any_selected`
  bool any_selected = false;
  for (int k = 1; k <= 9; ++k) {
    const double level = static_cast<double>(k) / 10.0;
    const double virtual_index = static_cast<double>(n - 1) * level;
    // Levels stay below 1, so this holds only for a single value. Every edge is then that value,
    // and one edge remains after unique.
    if (virtual_index >= static_cast<double>(n - 1)) {
      edges.push_back(*std::max_element(values.begin(), values.end()));
      continue;
    }
    const double below = std::floor(virtual_index);
    const auto at = static_cast<std::size_t>(below);
    // Levels rise, so each selection only reorders what lies beyond the previous one (whose
    // members are exactly the larger order statistics).
    if (!any_selected || at != selected) {
      // Repeats of the same position are skipped, because there `from` would pass `at`.
      order_statistic(values, any_selected ? selected + 1 : 0, at);
      selected = at;
      any_selected = true;
    }
    const double a = values[at];
    const double b =
        *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(at) + 1, values.end());
    edges.push_back(lerp(a, b, virtual_index - below));
  }
  // unique removes only adjacent repeats, so the edges are sorted first.
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

double population_stability_index(StridedView<double> expected, StridedView<double> actual) {
  std::vector<double> ref = finite_values(expected);
  const std::vector<double> cur = finite_values(actual);
  if (ref.empty() || cur.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> edges = decile_edges(ref);
  const std::size_t bins = edges.size() + 1;
  auto bin_of = [&](double v) {
    // lower_bound returns the first edge >= v, so a value equal to an edge falls in the bin that
    // edge closes. With edges {1, 2}, the value 1 goes to bin 0, 1.5 to bin 1 and 3 to bin 2.
    return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), v) -
                                    edges.begin());
  };
  std::vector<std::size_t> count_ref(bins, 0);
  std::vector<std::size_t> count_cur(bins, 0);
  // ref was reordered by decile_edges, which leaves its bin counts unchanged.
  for (double v : ref) ++count_ref[bin_of(v)];
  for (double v : cur) ++count_cur[bin_of(v)];
  const double n_ref = static_cast<double>(ref.size());
  const double n_cur = static_cast<double>(cur.size());
  double psi = 0.0;
  for (std::size_t b = 0; b < bins; ++b) {
    const double pe = std::max(static_cast<double>(count_ref[b]) / n_ref, kPsiShareFloor);
    const double pa = std::max(static_cast<double>(count_cur[b]) / n_cur, kPsiShareFloor);
    psi += (pa - pe) * std::log(pa / pe);
  }
  return psi;
}

std::vector<std::size_t> rank_descending(const std::vector<double>& values, std::size_t limit) {
  std::vector<std::size_t> order(values.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // NaN never ranks before anything, and every number ranks before NaN. stable_sort keeps ties,
  // NaN among them, in position order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = values[a];
    const double y = values[b];
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
  });
  if (order.size() > limit) order.resize(limit);
  return order;
}

}  // namespace velto
