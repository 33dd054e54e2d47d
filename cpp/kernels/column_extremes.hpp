// The extremes of a column, with np.min / np.max / np.argmin / np.argmax semantics: the first
// smallest and largest value, or the first NaN as soon as there is one. One threaded scan finds
// the positions; the values, the largest value over given rows, and the largest value of a second
// column over the rows of each of a set of intervals (the "local top" that closes a second
// interval) build on it, with the rule that decides whether a second interval closes at such a top.
//
// Chunk results are combined in chunk order with the rule the serial loop applies row by row, so
// the value kept among equal extremes (0.0 or -0.0) and the NaN returned are those of the first
// row, whatever the thread count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "kernels/interval_select.hpp"
#include "kernels/parallel_chunks.hpp"
#include "kernels/sorted_search.hpp"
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

// The largest second-column value over the rows whose first-column value lies in each interval
// (np.max of the subset: NaN as soon as one value is NaN), the row it was found at (np.argmax of
// the subset: the first largest, or the first NaN) and the number of those rows. Top and row are
// meaningful only where the count is not 0; the row lets a caller read an int64 top exactly.
struct IntervalTops {
  std::vector<double> top;
  std::vector<std::ptrdiff_t> at;
  std::vector<std::size_t> count;

  bool present(std::size_t k) const { return count.at(k) > 0; }
};

namespace detail {

// Running tops of m intervals over rows met in ascending order, compared in the second column's
// own type (int64 values beyond 2^53 stay exact).
template <typename V>
struct TopsAccumulator {
  std::vector<V> top;
  std::vector<std::ptrdiff_t> at;
  std::vector<std::size_t> count;

  explicit TopsAccumulator(std::size_t m = 0) : top(m), at(m, -1), count(m, 0) {}

  // The serial rule for one more value `v` of interval k, found at `row`.
  void add(std::size_t k, V v, std::ptrdiff_t row) {
    if (count[k]++ == 0) {
      top[k] = v;
      at[k] = row;
      return;
    }
    const V t = top[k];
    if (t != t) return;  // NaN sticks
    if (v != v || v > t) {
      top[k] = v;
      at[k] = row;
    }
  }

  // Folds in the tops of rows that all come after the ones seen so far.
  void absorb(const TopsAccumulator& later) {
    for (std::size_t k = 0; k < count.size(); ++k) {
      if (later.count[k] == 0) continue;
      const std::size_t before = count[k];
      add(k, later.top[k], later.at[k]);
      count[k] = before + later.count[k];
    }
  }

  IntervalTops result() const {
    IntervalTops out{std::vector<double>(top.size(), 0.0), at, count};
    for (std::size_t k = 0; k < top.size(); ++k) {
      if (count[k] > 0) out.top[k] = static_cast<double>(top[k]);
    }
    return out;
  }
};

// Whether each value lies in at most one of the intervals, which then are found by one search
// over their lower bounds: ascending lower bounds, each interval ending where the next begins at
// the latest. int64 values are placed by their exact integer ranges, everything else by the
// double bounds; a NaN bound fails the test.
template <typename A>
bool ordered_disjoint(const std::vector<Interval>& intervals) {
  for (std::size_t k = 1; k < intervals.size(); ++k) {
    const Interval& a = intervals[k - 1];
    const Interval& b = intervals[k];
    if constexpr (std::is_same_v<A, std::int64_t>) {
      if (!(a.lo_int <= b.lo_int && a.hi_int < b.lo_int)) return false;
    } else {
      if (!(a.lb <= b.lb && (a.closed ? a.ub < b.lb : a.ub <= b.lb))) return false;
    }
  }
  return true;
}

}  // namespace detail

// Any intervals, in any order, overlapping or not; a row whose first value is NaN or in no
// interval is skipped, a row in several intervals counts in each. One pass over the rows however
// many intervals there are: ordered, disjoint intervals (the cells of a grid) are found by a
// branch-free search per row, others are each tested per row. The columns must have equal length
// (std::invalid_argument). Chunks are combined in row order, so the result does not depend on the
// thread count.
template <typename A, typename B>
IntervalTops interval_tops(StridedView<A> first, StridedView<B> second,
                           const std::vector<Interval>& intervals, unsigned threads = 1) {
  if (first.size != second.size) {
    throw std::invalid_argument("interval_tops: columns of different lengths");
  }
  const std::size_t m = intervals.size();
  const bool searched = detail::ordered_disjoint<A>(intervals);
  // The search keys: exact integer lower bounds for int64 values, double bounds otherwise.
  std::vector<double> lows(m);
  std::vector<std::int64_t> int_lows(m);
  for (std::size_t k = 0; k < m; ++k) {
    lows[k] = intervals[k].lb;
    int_lows[k] = intervals[k].lo_int;
  }
  const auto n = static_cast<std::size_t>(first.size);
  threads = usable_chunks(n, threads);
  std::vector<detail::TopsAccumulator<B>> parts(threads);
  // The interval a row's first value lies in (m for none) under each placement.
  const auto searched_interval = [&](A a) -> std::size_t {
    std::size_t below = 0;
    if constexpr (std::is_same_v<A, std::int64_t>) {
      below = static_cast<std::size_t>(std::upper_bound(int_lows.begin(), int_lows.end(), a) -
                                       int_lows.begin());
    } else {
      const double d = static_cast<double>(a);
      if (std::isnan(d)) return m;
      // Branch-free search: the rows come in no order, so a branching one mispredicts.
      below = detail::count_below<false>(lows.data(), m, d);
    }
    return below > 0 && intervals[below - 1].contains(a) ? below - 1 : m;
  };
  for_chunks(n, threads, [&](unsigned c, std::size_t begin, std::size_t end) {
    detail::TopsAccumulator<B> t(m);
    const auto last = static_cast<std::ptrdiff_t>(end);
    if (searched) {
      for (auto r = static_cast<std::ptrdiff_t>(begin); r < last; ++r) {
        const std::size_t k = searched_interval(first[r]);
        if (k < m) t.add(k, second[r], r);
      }
    } else {
      for (auto r = static_cast<std::ptrdiff_t>(begin); r < last; ++r) {
        const A a = first[r];
        for (std::size_t k = 0; k < m; ++k) {
          if (intervals[k].contains(a)) t.add(k, second[r], r);
        }
      }
    }
    parts[c] = std::move(t);
  });
  detail::TopsAccumulator<B> out = std::move(parts[0]);
  for (std::size_t c = 1; c < parts.size(); ++c) out.absorb(parts[c]);
  return out.result();
}

// An upper bound as numpy compares it with a column's values: in double, or, for an integer
// bound (`integer`, its value in `exact`), exactly with int64 values (a bound beyond the int64
// range equals none of them).
struct UpperBound {
  double value = 0.0;
  bool integer = false;
  IntegerBound exact{};
};

// `v == ub` as numpy reads it; NaN equals nothing.
template <typename T>
bool equals_upper(T v, const UpperBound& ub) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (ub.integer) return ub.exact.beyond == 0 && v == ub.exact.value;
  }
  return static_cast<double>(v) == ub.value;
}

// A top a second interval may close at, in the column's own type (int64 values beyond 2^53 stay
// exact); absent when no row was there to take it from.
template <typename T>
struct Top {
  bool present = false;
  T value{};
};

// The local top of interval k read from `second`, the column the tops were found in; absent when
// no row lies in the interval.
template <typename T>
Top<T> local_top(StridedView<T> second, const IntervalTops& tops, std::size_t k) {
  if (!tops.present(k)) return Top<T>{};
  return Top<T>{true, second[tops.at.at(k)]};
}

// The tops a second interval may close at: its local top (the largest second value among the rows
// inside its first interval) and the whole column's top.
enum class LocalClosure {
  local_or_column,    // either of them
  local_else_column,  // the local top; the column's only when the first interval holds no row
};

// Whether a two-feature region's second interval, with upper bound `ub`, is closed under `rule`.
// An absent top closes nothing; a NaN top equals no bound.
template <typename L, typename C>
bool second_upper_closed(const UpperBound& ub, const Top<L>& local, const Top<C>& column,
                         LocalClosure rule) {
  const bool at_local = local.present && equals_upper(local.value, ub);
  const bool at_column = column.present && equals_upper(column.value, ub);
  if (rule == LocalClosure::local_else_column && local.present) return at_local;
  return at_local || at_column;
}

}  // namespace velto
