// The extremes of a column, with np.min / np.max / np.argmin / np.argmax semantics: the first
// smallest and largest value, or the first NaN as soon as there is one. One threaded scan finds
// the positions; the values, the largest value over given rows, and the largest value of a second
// column over the rows of each of a set of intervals (the "local top" that closes a second
// interval) build on it.
//
// Chunk results are combined in chunk order with the rule the serial loop applies row by row, so
// the value kept among equal extremes (0.0 or -0.0) and the NaN returned are those of the first
// row, whatever the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/sorted_search.hpp"
#include "kernels/interval_select.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

// Positions of np.argmin / np.argmax: the first extreme, or the first NaN when there is one.
// -1 for an empty column (numpy raises there; callers let numpy do so).
struct ExtremePositions {
  std::ptrdiff_t min_pos = -1;
  std::ptrdiff_t max_pos = -1;
};

// The extremes one chunk of rows found: its first strict minimum and maximum with their rows, or
// its first NaN; lo_pos is -1 for a chunk without rows. Values are kept in the column's own type,
// so int64 values beyond 2^53 compare exactly, as numpy compares them.
template <typename V>
struct ExtremePart {
  V lo{};
  V hi{};
  std::ptrdiff_t lo_pos = -1;
  std::ptrdiff_t hi_pos = -1;
  std::ptrdiff_t nan_pos = -1;
};

// Combines chunk results given in row order (`count` parts, `step` apart) as one pass over all
// rows would: the first NaN wins, then the first strict minimum and maximum.
template <typename V>
ExtremePositions fold_extreme_parts(const ExtremePart<V>* parts, std::size_t count,
                                    std::size_t step = 1) {
  ExtremePositions out;
  bool started = false;
  V lo{};
  V hi{};
  for (std::size_t c = 0; c < count; ++c) {
    const ExtremePart<V>& p = parts[c * step];
    if (p.lo_pos < 0) continue;
    if (p.nan_pos >= 0) {
      out.min_pos = out.max_pos = p.nan_pos;
      return out;
    }
    if (!started || p.lo < lo) {
      lo = p.lo;
      out.min_pos = p.lo_pos;
    }
    if (!started || p.hi > hi) {
      hi = p.hi;
      out.max_pos = p.hi_pos;
    }
    started = true;
  }
  return out;
}

template <typename T>
ExtremePositions extreme_positions(StridedView<T> col, unsigned threads = 1) {
  ExtremePositions e;
  if (col.size == 0) return e;
  const auto n = static_cast<std::size_t>(col.size);
  threads = usable_chunks(n, threads);
  std::vector<ExtremePart<T>> parts(threads);
  for_chunks(n, threads, [&](unsigned c, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    ExtremePart<T>& p = parts[c];
    // One pass; a new extreme is rare after the first rows, so the branches predict well.
    const auto first = static_cast<std::ptrdiff_t>(begin);
    T lo = col[first];
    T hi = lo;
    std::ptrdiff_t lo_pos = first;
    std::ptrdiff_t hi_pos = first;
    std::ptrdiff_t nan_pos = lo != lo ? first : -1;
    for (auto i = first + 1; i < static_cast<std::ptrdiff_t>(end) && nan_pos < 0; ++i) {
      const T v = col[i];
      if (v < lo) {
        lo = v;
        lo_pos = i;
      } else if (v > hi) {
        hi = v;
        hi_pos = i;
      } else if (v != v) {
        nan_pos = i;
      }
    }
    p = ExtremePart<T>{lo, hi, lo_pos, hi_pos, nan_pos};
  });
  return fold_extreme_parts(parts.data(), parts.size());
}

struct Extremes {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
};

// Smallest and largest value (both the first NaN when there is one); +inf and -inf for an empty
// column, which callers never reduce.
template <typename T>
Extremes column_extremes(StridedView<T> col, unsigned threads = 1) {
  const ExtremePositions p = extreme_positions(col, threads);
  if (p.min_pos < 0) return Extremes{};
  return Extremes{static_cast<double>(col[p.min_pos]), static_cast<double>(col[p.max_pos])};
}

// Whether the column holds both 0.0 and -0.0. Which of the two numpy's min / max return then
// depends on its vector lanes, not on row order, so a zero extreme of such a column is left to
// numpy.
template <typename T>
bool holds_both_zeros(StridedView<T> col) {
  bool positive = false;
  bool negative = false;
  for (std::ptrdiff_t i = 0; i < col.size && !(positive && negative); ++i) {
    const double v = static_cast<double>(col[i]);
    if (v == 0.0) (std::signbit(v) ? negative : positive) = true;
  }
  return positive && negative;
}

// The position among `rows` of the largest value of `col` over them (np.argmax of the subset: the
// first largest, or the first NaN), compared in the column's own type; -1 for no rows. The
// positions may come from another column, so each is checked (std::out_of_range).
template <typename T>
std::ptrdiff_t subset_max_position(StridedView<T> col, const std::vector<Index>& rows) {
  for (Index r : rows) {
    if (r < 0 || r >= col.size) throw std::out_of_range("row position out of range");
  }
  std::ptrdiff_t best = -1;
  for (Index r : rows) {
    const T v = col[r];
    if (v != v) return r;
    if (best < 0 || v > col[best]) best = r;
  }
  return best;
}

// Largest value of `col` over the positions `rows` (np.max of the subset); NaN propagates; -inf
// for no rows.
template <typename T>
double subset_max(StridedView<T> col, const std::vector<Index>& rows) {
  const std::ptrdiff_t at = subset_max_position(col, rows);
  return at < 0 ? -std::numeric_limits<double>::infinity() : static_cast<double>(col[at]);
}

// The largest second-column value over the rows whose first-column value lies in each interval,
// and the number of those rows; the top is meaningful only where the count is not 0.
struct IntervalTops {
  std::vector<double> top;
  std::vector<std::size_t> count;

  bool present(std::size_t k) const { return count.at(k) > 0; }
};

namespace detail {

// The serial rule for one more value `b` of interval k.
inline void raise_top(IntervalTops& t, std::size_t k, double b) {
  if (t.count[k]++ == 0) {
    t.top[k] = b;
  } else if (!std::isnan(t.top[k]) && (std::isnan(b) || b > t.top[k])) {
    t.top[k] = b;
  }
}

}  // namespace detail

// `intervals` ascending by lower bound and disjoint, without NaN lower bounds (a lone interval may
// have one: it then holds no row); a row whose first value is NaN or in no interval is skipped. The columns must have equal
// length (std::invalid_argument).
template <typename A, typename B>
IntervalTops interval_tops(StridedView<A> first, StridedView<B> second,
                           const std::vector<Interval>& intervals, unsigned threads = 1) {
  if (first.size != second.size) {
    throw std::invalid_argument("interval_tops: columns of different lengths");
  }
  const std::size_t m = intervals.size();
  std::vector<double> lows(m);
  for (std::size_t k = 0; k < m; ++k) lows[k] = intervals[k].lb;
  const auto n = static_cast<std::size_t>(first.size);
  threads = usable_chunks(n, threads);
  std::vector<IntervalTops> parts(threads);
  for_chunks(n, threads, [&](unsigned c, std::size_t begin, std::size_t end) {
    IntervalTops t{std::vector<double>(m, 0.0), std::vector<std::size_t>(m, 0)};
    for (std::size_t i = begin; i < end; ++i) {
      const auto r = static_cast<std::ptrdiff_t>(i);
      const double a = static_cast<double>(first[r]);
      if (std::isnan(a)) continue;
      // Branch-free search: the rows come in no order, so a branching one mispredicts.
      const std::size_t below = detail::count_below<false>(lows.data(), m, a);
      if (below == 0) continue;
      const std::size_t k = below - 1;
      if (!intervals[k].contains(first[r])) continue;
      detail::raise_top(t, k, static_cast<double>(second[r]));
    }
    parts[c] = std::move(t);
  });
  IntervalTops out = std::move(parts[0]);
  for (std::size_t c = 1; c < parts.size(); ++c) {
    for (std::size_t k = 0; k < m; ++k) {
      if (parts[c].count[k] == 0) continue;
      const std::size_t before = out.count[k];
      detail::raise_top(out, k, parts[c].top[k]);
      out.count[k] = before + parts[c].count[k];
    }
  }
  return out;
}

}  // namespace velto
