// One-pass row measurement for slices and weak regions.
//
// A slice is measured as its row count and the numpy-equal mean of the scores at those rows,
// without materialising the positions: float64 scores are gathered in ascending row order and
// summed pairwise (pairwise_mean.hpp); integer and boolean scores are summed exactly. A region is
// measured as the ascending positions of its rows, selected on one or two feature columns in a
// single pass; the test side also reports the second feature's largest value among the rows of
// the first-feature interval, which decides whether the second interval is closed.
//
// Intervals follow interval_select.hpp: lb <= v < ub (v <= ub when closed), NaN in no interval.
//
// Scans test 64 rows at a time into a bit word and then visit the set bits. A slice usually holds
// a few percent of the rows in no order, the worst case for a branch per row; the word test has
// no data-dependent branch, and on x86-64 tests contiguous float64 columns two values per
// instruction (SSE2 is part of the base instruction set, so no machine-specific build is needed).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/interval_select.hpp"
#include "kernels/pairwise_mean.hpp"
#include "kernels/strided.hpp"

namespace velto {

// Row count and mean of a selection. `exact` is false when integer scores left the range in
// which a 64-bit exact sum equals numpy's float64 accumulation (|partial sum| > 2^53); the caller
// then asks numpy. `mean` is NaN when `count` is 0.
struct SliceSummary {
  std::size_t count = 0;
  double mean = std::numeric_limits<double>::quiet_NaN();
  bool exact = true;
};

namespace detail {

// Float64 scores: gathered in order, reduced once at the end.
struct GatherSum {
  std::vector<double>* buffer;
  void add(double v) { buffer->push_back(v); }
  SliceSummary finish() const {
    SliceSummary s;
    s.count = buffer->size();
    s.mean = numpy_mean(buffer->data(), buffer->size());
    return s;
  }
};

inline SliceSummary finish(const GatherSum& g) { return g.finish(); }

// The summary of an exact integer sum.
inline SliceSummary finish(const ExactSum& e) {
  SliceSummary s;
  s.count = e.count;
  s.exact = e.exact;
  if (e.count > 0 && e.exact) s.mean = e.mean();
  return s;
}

// Element access for the scans: a plain pointer for a contiguous view, the view otherwise.
template <typename T>
struct Contiguous {
  const T* ptr;
  T operator[](std::ptrdiff_t i) const { return ptr[i]; }
};

template <typename T, typename F>
decltype(auto) with_access(StridedView<T> v, F&& f) {
  if (v.byte_stride == static_cast<std::ptrdiff_t>(sizeof(T))) {
    // A stride equal to the element size means the memory is a plain T array.
    return f(Contiguous<T>{reinterpret_cast<const T*>(v.data)});
  }
  return f(v);
}

// Runs f(std::integral_constant<bool, closed>) so that the scans see the closure as a constant.
template <typename F>
decltype(auto) with_closure(bool closed, F&& f) {
  if (closed) return f(std::true_type{});
  return f(std::false_type{});
}

// The interval test of one column. `word(start)` answers rows start .. start+63 as bits.
template <bool Closed, typename Access>
struct IntervalTest {
  Access x;
  double lo;
  double hi;

  bool operator()(std::ptrdiff_t i) const {
    const double v = static_cast<double>(x[i]);
    // Both comparisons are evaluated; NaN fails both.
    const int below = Closed ? static_cast<int>(v <= hi) : static_cast<int>(v < hi);
    return (static_cast<int>(lo <= v) & below) != 0;
  }

  std::uint64_t word(std::ptrdiff_t start) const {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Access, Contiguous<double>>) {
      const double* p = x.ptr + start;
      const __m128d vlo = _mm_set1_pd(lo);
      const __m128d vhi = _mm_set1_pd(hi);
      std::uint64_t bits = 0;
      for (int b = 0; b < 64; b += 2) {
        const __m128d v = _mm_loadu_pd(p + b);
        const __m128d above = _mm_cmple_pd(vlo, v);
        const __m128d below = Closed ? _mm_cmple_pd(v, vhi) : _mm_cmplt_pd(v, vhi);
        bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_and_pd(above, below))) << b;
      }
      return bits;
    }
#endif
    std::uint64_t bits = 0;
    for (int b = 0; b < 64; ++b) {
      bits |= static_cast<std::uint64_t>((*this)(start + b)) << b;
    }
    return bits;
  }
};

template <typename A, typename B>
struct BothTests {
  A a;
  B b;
  bool operator()(std::ptrdiff_t i) const { return a(i) && b(i); }
  std::uint64_t word(std::ptrdiff_t start) const { return a.word(start) & b.word(start); }
};

// Calls f(test) with the interval test of `col` specialised for its layout and closure.
template <typename T, typename F>
decltype(auto) with_test(StridedView<T> col, Interval iv, F&& f) {
  return with_closure(iv.closed, [&](auto closed) -> decltype(auto) {
    return with_access(col, [&](auto access) -> decltype(auto) {
      return f(IntervalTest<decltype(closed)::value, decltype(access)>{access, iv.lb, iv.ub});
    });
  });
}

inline constexpr std::size_t kBuffer = 2048;

// Calls emit(rows, k) with the ascending positions i < n that pass `test`, a buffer at a time.
template <typename Test, typename Emit>
void for_selected(std::ptrdiff_t n, const Test& test, Emit&& emit) {
  Index buf[kBuffer];
  std::size_t k = 0;
  std::ptrdiff_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint64_t w = test.word(i);
    while (w != 0) {
      buf[k++] = i + static_cast<Index>(__builtin_ctzll(w));
      w &= w - 1;
    }
    if (k + 64 > kBuffer) {
      emit(static_cast<const Index*>(buf), k);
      k = 0;
    }
  }
  for (; i < n; ++i) {
    buf[k] = static_cast<Index>(i);
    k += static_cast<std::size_t>(test(i));
  }
  if (k > 0) emit(static_cast<const Index*>(buf), k);
}

}  // namespace detail

// Appends to `out` the ascending positions of `col` inside `iv`.
template <typename T>
void select_rows_in(StridedView<T> col, Interval iv, std::vector<Index>& out) {
  detail::with_test(col, iv, [&](const auto& test) {
    detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
      out.insert(out.end(), rows, rows + k);
    });
  });
}

// Count and mean of scores[i] over the rows i with col[i] inside `iv`. `scores` must hold at
// least as many values as `col` (std::out_of_range otherwise). `scratch` is reused between calls.
template <typename T, typename S>
SliceSummary select_mean(StridedView<T> col, Interval iv, StridedView<S> scores,
                         std::vector<double>& scratch) {
  if (scores.size < col.size) throw std::out_of_range("select_mean: fewer scores than rows");
  return detail::with_test(col, iv, [&](const auto& test) -> SliceSummary {
    if constexpr (std::is_same_v<S, double>) {
      scratch.clear();
      detail::GatherSum acc{&scratch};
      detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) acc.add(scores[rows[j]]);
      });
      return detail::finish(acc);
    } else {
      ExactSum acc;
      detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
        for (std::size_t j = 0; j < k; ++j) acc.add(scores[rows[j]]);
      });
      return detail::finish(acc);
    }
  });
}

// np.mean of all `values` (float64: pairwise; integers: exact sum).
template <typename S>
SliceSummary whole_mean(StridedView<S> values, std::vector<double>& scratch) {
  if constexpr (std::is_same_v<S, double>) {
    scratch.resize(static_cast<std::size_t>(values.size));
    for (std::ptrdiff_t i = 0; i < values.size; ++i) {
      scratch[static_cast<std::size_t>(i)] = values[i];
    }
    SliceSummary s;
    s.count = scratch.size();
    s.mean = numpy_mean(scratch.data(), scratch.size());
    return s;
  } else {
    ExactSum acc;
    for (std::ptrdiff_t i = 0; i < values.size; ++i) acc.add(values[i]);
    return detail::finish(acc);
  }
}

// np.mean(values[rows]) with the same rules; every position must lie inside `values`.
template <typename S>
SliceSummary mean_at_rows(StridedView<S> values, const std::vector<Index>& rows,
                          std::vector<double>& scratch) {
  for (Index r : rows) {
    if (r < 0 || r >= values.size) throw std::out_of_range("row position out of range");
  }
  if constexpr (std::is_same_v<S, double>) {
    scratch.clear();
    detail::GatherSum acc{&scratch};
    for (Index r : rows) acc.add(values[r]);
    return detail::finish(acc);
  } else {
    ExactSum acc;
    for (Index r : rows) acc.add(values[r]);
    return detail::finish(acc);
  }
}

// Test side of a two-feature region: appends the ascending rows whose first value lies in `first`
// and returns the largest second value among them (np.max semantics: NaN once any is NaN); -inf
// when no row lies in `first`, which callers must not use as a maximum.
template <typename T1, typename T2>
double select_first_with_top(StridedView<T1> first_col, Interval first, StridedView<T2> second_col,
                             std::vector<Index>& out) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_first_with_top: columns of different lengths");
  }
  const std::size_t begin = out.size();
  select_rows_in(first_col, first, out);
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t j = begin; j < out.size(); ++j) {
    const double v = static_cast<double>(second_col[out[j]]);
    if (std::isnan(v)) return v;
    if (v > top) top = v;
  }
  return top;
}

// Appends the ascending rows inside both intervals, in one pass.
template <typename T1, typename T2>
void select_box(StridedView<T1> first_col, Interval first, StridedView<T2> second_col,
                Interval second, std::vector<Index>& out) {
  if (second_col.size != first_col.size) {
    throw std::invalid_argument("select_box: columns of different lengths");
  }
  detail::with_test(first_col, first, [&](const auto& t1) {
    detail::with_test(second_col, second, [&](const auto& t2) {
      const detail::BothTests<std::decay_t<decltype(t1)>, std::decay_t<decltype(t2)>> both{t1, t2};
      detail::for_selected(first_col.size, both, [&](const Index* rows, std::size_t k) {
        out.insert(out.end(), rows, rows + k);
      });
    });
  });
}

// Keeps, in order, the positions in `rows` whose value in `col` lies inside `iv`; every position
// must lie inside `col`.
template <typename T>
void keep_rows_in(StridedView<T> col, Interval iv, std::vector<Index>& rows) {
  for (Index r : rows) {
    if (r < 0 || r >= col.size) throw std::out_of_range("row position out of range");
  }
  filter_interval(col, iv, rows);
}

}  // namespace velto
