// Extremes of columns in one threaded pass each: a column's smallest and largest value, and the
// largest value of one column over the rows whose value in another column falls in each of a
// set of disjoint intervals. np.min / np.max semantics: NaN propagates. Chunk results are
// combined in chunk order with the rule the serial loop applies row by row, so the value kept
// among equal extremes (0.0 or -0.0) and the NaN returned are those of the first row, whatever
// the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "kernels/grid_cells.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

struct Extremes {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
};

namespace detail {

// Folds the extremes `next` of a later part into `acc`: a NaN, once present, stays.
inline void fold_extremes(Extremes& acc, const Extremes& next) {
  if (std::isnan(acc.lo)) return;
  if (std::isnan(next.lo)) {
    acc = next;
    return;
  }
  if (next.lo < acc.lo) acc.lo = next.lo;
  if (next.hi > acc.hi) acc.hi = next.hi;
}

}  // namespace detail

// Smallest and largest value of a non-empty column; both are the first NaN when there is one.
template <typename T>
Extremes column_extremes(StridedView<T> col, unsigned threads = 1) {
  std::vector<Extremes> parts(std::max(1u, threads));
  for_chunks(static_cast<std::size_t>(col.size), threads,
             [&](unsigned c, std::size_t begin, std::size_t end) {
               Extremes e;
               for (std::size_t i = begin; i < end; ++i) {
                 const double v = static_cast<double>(col[static_cast<std::ptrdiff_t>(i)]);
                 if (std::isnan(v)) {
                   e.lo = e.hi = v;
                   break;
                 }
                 if (v < e.lo) e.lo = v;
                 if (v > e.hi) e.hi = v;
               }
               parts[c] = e;
             });
  Extremes out = parts[0];
  for (std::size_t c = 1; c < parts.size(); ++c) detail::fold_extremes(out, parts[c]);
  return out;
}

// An interval [lo, hi) of the first column, or [lo, hi] when `closed`.
struct RowInterval {
  double lo;
  double hi;
  bool closed;
};

// The largest second-column value over the rows of each interval.
struct IntervalTops {
  std::vector<double> top;     // meaningful where present
  std::vector<char> present;   // the interval holds at least one row
};

namespace detail {

// The serial rule for one more value `b` of interval k.
inline void raise_top(IntervalTops& t, std::size_t k, double b) {
  if (!t.present[k]) {
    t.top[k] = b;
    t.present[k] = 1;
  } else if (!std::isnan(t.top[k]) && (std::isnan(b) || b > t.top[k])) {
    t.top[k] = b;
  }
}

}  // namespace detail

// `intervals` ascending by lo and disjoint, with no NaN bound; rows whose first value is NaN or in
// no interval are skipped. The columns have equal length (the caller checks).
template <typename A, typename B>
IntervalTops interval_tops(StridedView<A> first, StridedView<B> second,
                           const std::vector<RowInterval>& intervals, unsigned threads = 1) {
  const std::size_t m = intervals.size();
  std::vector<double> lows(m);
  for (std::size_t k = 0; k < m; ++k) lows[k] = intervals[k].lo;
  threads = std::max(1u, threads);
  std::vector<IntervalTops> parts(threads);
  for_chunks(static_cast<std::size_t>(first.size), threads,
             [&](unsigned c, std::size_t begin, std::size_t end) {
               IntervalTops t{std::vector<double>(m, 0.0), std::vector<char>(m, 0)};
               for (std::size_t i = begin; i < end; ++i) {
                 const auto r = static_cast<std::ptrdiff_t>(i);
                 const double a = static_cast<double>(first[r]);
                 if (std::isnan(a)) continue;
                 // Branch-free search: the rows come in no order, so a branching one mispredicts.
                 const std::size_t below = detail::count_below<false>(lows.data(), m, a);
                 if (below == 0) continue;
                 const std::size_t k = below - 1;
                 const RowInterval& iv = intervals[k];
                 if (!(a < iv.hi || (iv.closed && a <= iv.hi))) continue;
                 detail::raise_top(t, k, static_cast<double>(second[r]));
               }
               parts[c] = std::move(t);
             });
  IntervalTops out = std::move(parts[0]);
  for (std::size_t c = 1; c < parts.size(); ++c) {
    for (std::size_t k = 0; k < m; ++k) {
      if (parts[c].present[k]) detail::raise_top(out, k, parts[c].top[k]);
    }
  }
  return out;
}

}  // namespace velto
