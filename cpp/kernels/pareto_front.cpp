/*
 * Splits tuning trials into the Pareto front and the rest, and flags crowded front labels.
 * pareto_split first checks the count order and drops trials with NaN in either objective. It then
 * walks runs of equal size. A trial is dominated if an earlier, smaller-count run already reached
 * its gain, or if a same-count trial has a larger gain. The two-argument overload sorts its own
 * order first.
 */
#include "pareto_front.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace velto {

namespace {

void check_order(const double* size, std::size_t n, const std::int64_t* order) {
  std::vector<char> seen(n, 0);
  const double* last = nullptr;
  for (std::size_t p = 0; p < n; ++p) {
    const std::int64_t t = order[p];
    if (t < 0 || static_cast<std::uint64_t>(t) >= n || seen[static_cast<std::size_t>(t)]) {
      throw std::invalid_argument("order must be a permutation of the " + std::to_string(n) +
                                  " trials; position " + std::to_string(p) + " holds " +
                                  std::to_string(t));
    }
    seen[static_cast<std::size_t>(t)] = 1;
    const double* s = size + t;
    // NaN sizes skip the sort check and leave `last` unchanged, so they may sit anywhere in the
    // order.
    if (std::isnan(*s)) continue;
    if (last != nullptr && *s > *last) {
      throw std::invalid_argument("order must sort the trials by count, ascending; trial " +
                                  std::to_string(t) + " at position " + std::to_string(p) +
                                  " has a smaller count than the trial before it");
    }
    last = s;
  }
}

}  // namespace

ParetoSplit pareto_split(const double* gain, const double* size, std::size_t n,
                         const std::int64_t* order) {
  check_order(size, n, order);
  // The trials that take part, in count order.
  std::vector<std::int64_t> valid;
  valid.reserve(n);
  for (std::size_t p = 0; p < n; ++p) {
    const std::int64_t t = order[p];
    if (!std::isnan(gain[t]) && !std::isnan(size[t])) valid.push_back(t);
  }
  ParetoSplit out;
  out.rest.reserve(valid.size());
  // `best` is the largest gain among trials of strictly smaller count seen so far.
  bool have_best = false;
  double best = 0.0;
  std::size_t begin = 0;
  while (begin < valid.size()) {
    const double group_size = size[valid[begin]];
    std::size_t end = begin + 1;
    double group_max = gain[valid[begin]];
    // Equal sizes are adjacent because the order was checked, so one forward scan collects each
    // group.
    while (end < valid.size() && size[valid[end]] == group_size) {
      group_max = std::max(group_max, gain[valid[end]]);
      ++end;
    }
    for (std::size_t p = begin; p < end; ++p) {
      const std::int64_t t = valid[p];
      // Example: gain 5 at count 1, then gains 5 and 7 at count 2. The second gain-5 trial is
      // dominated, since best 5 >= 5. The gain-7 trial stays on the front.
      const bool dominated = (have_best && best >= gain[t]) || group_max > gain[t];
      (dominated ? out.rest : out.front).push_back(t);
    }
    best = have_best ? std::max(best, group_max) : group_max;
    have_best = true;
    begin = end;
  }
  return out;
}

ParetoSplit pareto_split(const double* gain, const double* size, std::size_t n) {
  std::vector<std::int64_t> order(n);
  std::iota(order.begin(), order.end(), std::int64_t{0});
  // Counts ascending is size descending; NaN sizes last.
  std::stable_sort(order.begin(), order.end(), [size](std::int64_t a, std::int64_t b) {
    // NaN sizes sort after all others; two NaNs compare false both ways, so the stable sort keeps
    // them in trial order.
    if (std::isnan(size[a])) return false;
    if (std::isnan(size[b])) return true;
    return size[a] > size[b];
  });
  return pareto_split(gain, size, n, order.data());
}

std::vector<char> crowded_labels(const double* x, const double* y, std::size_t m, double xrange,
                                 double yrange, double limit) {
  std::vector<char> crowded(m, 0);
  for (std::size_t i = 1; i < m; ++i) {
    // k runs from i - 1 down to 0; testing before the decrement keeps the unsigned k from
    // wrapping.
    for (std::size_t k = i; k-- > 0;) {
      const double dist = std::fabs(x[i] - x[k]) / xrange + std::fabs(y[i] - y[k]) / yrange;
      if (dist < limit) {
        crowded[i] = 1;
        break;
      }
    }
  }
  return crowded;
}

}  // namespace velto
