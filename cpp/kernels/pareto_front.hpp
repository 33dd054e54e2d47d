// The two-objective Pareto front of tuning trials, and the crowding test of the front's labels.
//
// Both objectives are oriented so that larger is better: `gain` is sign * score and `size` is
// -count. Trial i is dominated when some trial is at least as good in both objectives and
// strictly better in one; in count order that is: a trial with a strictly smaller count and a
// gain >= its own, or a trial with an equal count and a strictly greater gain. Exact duplicates
// never dominate each other, and IEEE comparisons apply (-0.0 == 0.0). A trial with NaN in either
// objective (a failed trial) takes no part: it is neither on the front nor among the rest, and it
// dominates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

struct ParetoSplit {
  std::vector<std::int64_t> front;  // trials on the front, in the given count order
  std::vector<std::int64_t> rest;   // the other trials without NaN, in the same order
};

// One sweep over `order`, a permutation of [0, n) that sorts the trials by count ascending
// (`size` non-increasing; equal counts in any order, which the outputs keep). NaN sizes may
// stand anywhere in it. Throws std::invalid_argument when `order` is not a permutation or not
// sorted that way. O(n); touches no shared state, so it may run without the interpreter lock.
ParetoSplit pareto_split(const double* gain, const double* size, std::size_t n,
                         const std::int64_t* order);

// The same with its own order: counts ascending, equal counts by trial number.
ParetoSplit pareto_split(const double* gain, const double* size, std::size_t n);

// For the m front points (x, y) in label order: 1 where some earlier point k is closer than
// `limit`, |x_i - x_k| / xrange + |y_i - y_k| / yrange < limit, else 0. The first is never
// crowded. A zero or negative range follows IEEE division (infinite or NaN distances never count
// as close). O(m^2) at worst, stopping at the first close point.
std::vector<char> crowded_labels(const double* x, const double* y, std::size_t m, double xrange,
                                 double yrange, double limit);

}  // namespace velto
