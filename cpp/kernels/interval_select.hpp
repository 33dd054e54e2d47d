// Rows of a column inside an interval: the one selection every search, measurement and figure
// uses (positions, counts, a second interval on another column, a kept subset).
//
// An interval [lb, ub) holds v when lb <= v < ub; closed, [lb, ub], when v <= ub. NaN compares
// false with every bound and so lies in no interval. Values are compared as numpy compares a
// column with a bound: in double, except int64 values, which compare exactly as integers. An
// interval therefore also holds its bounds as the inclusive int64 range of the same rows: derived
// from the double bounds (the int64 values whose double passes the double comparison), or set from
// an integer bound, which numpy compares exactly (an int64 value beyond 2^53 is then not rounded
// onto its neighbours).
//
// Scans test 64 rows at a time into a bit word and then visit the set bits. A slice usually holds
// a few percent of the rows in no order, the worst case for a branch per row; the word test has
// no data-dependent branch, and on x86-64 tests contiguous float64 columns two values per
// instruction (SSE2 is part of the base instruction set, so no machine-specific build is needed).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/strided.hpp"

namespace velto {

// An integer bound as numpy compares it with int64 values: its value, or beyond the int64 range
// (`beyond` -1 below it, +1 above it).
struct IntegerBound {
  std::int64_t value = 0;
  int beyond = 0;
};

struct Interval {
  double lb;
  double ub;
  bool closed;  // upper bound included
  // The int64 values inside: lo_int <= v <= hi_int (none when lo_int > hi_int).
  std::int64_t lo_int;
  std::int64_t hi_int;

  Interval(double lower, double upper, bool upper_closed);

  // The same interval with an exact integer lower / upper bound for int64 values.
  Interval with_integer_lower(IntegerBound b) const;
  Interval with_integer_upper(IntegerBound b) const;

 private:
  // Each side on its own: the first int64 value the lower bound admits and the last one the upper
  // bound admits, or none.
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
  bool no_first_ = false;
  bool no_last_ = false;
  void settle();

 public:
  template <typename T>
  bool contains(T raw) const {
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return lo_int <= raw && raw <= hi_int;
    } else {
      const double v = static_cast<double>(raw);
      return lb <= v && (closed ? v <= ub : v < ub);
    }
  }
};

namespace detail {

// Element access for the scans: a plain pointer for a contiguous view, the view otherwise.
template <typename T>
struct Contiguous {
  using value_type = T;
  const T* ptr;
  T operator[](std::ptrdiff_t i) const { return ptr[i]; }
};

template <typename T, typename F>
decltype(auto) with_access(StridedView<T> v, F&& f) {
  if (v.plain()) return f(Contiguous<T>{reinterpret_cast<const T*>(v.data)});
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
  std::int64_t lo_int;
  std::int64_t hi_int;

  bool operator()(std::ptrdiff_t i) const {
    if constexpr (std::is_same_v<typename Access::value_type, std::int64_t>) {
      const std::int64_t v = x[i];
      return (static_cast<int>(lo_int <= v) & static_cast<int>(v <= hi_int)) != 0;
    } else {
      const double v = static_cast<double>(x[i]);
      // Both comparisons are evaluated; NaN fails both.
      const int below = Closed ? static_cast<int>(v <= hi) : static_cast<int>(v < hi);
      return (static_cast<int>(lo <= v) & below) != 0;
    }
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
      return f(IntervalTest<decltype(closed)::value, decltype(access)>{access, iv.lb, iv.ub,
                                                                       iv.lo_int, iv.hi_int});
    });
  });
}

inline constexpr std::size_t kBuffer = 2048;

// Calls emit(rows, k) with the ascending positions begin <= i < end that pass `test`, a buffer
// at a time.
template <typename Test, typename Emit>
void for_selected_in(std::ptrdiff_t begin, std::ptrdiff_t end, const Test& test, Emit&& emit) {
  Index buf[kBuffer];
  std::size_t k = 0;
  std::ptrdiff_t i = begin;
  const std::ptrdiff_t n = end;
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

// The same over every position i < n.
template <typename Test, typename Emit>
void for_selected(std::ptrdiff_t n, const Test& test, Emit&& emit) {
  for_selected_in(0, n, test, std::forward<Emit>(emit));
}

}  // namespace detail

// Appends to `out` the ascending positions of `col` inside `iv`, as numpy's
// where((lb <= x) & (x < ub)) gives them.
template <typename T>
void select_rows_in(StridedView<T> col, Interval iv, std::vector<Index>& out) {
  detail::with_test(col, iv, [&](const auto& test) {
    detail::for_selected(col.size, test, [&](const Index* rows, std::size_t k) {
      out.insert(out.end(), rows, rows + k);
    });
  });
}

// The number of rows of `col` inside `iv`.
template <typename T>
std::size_t count_rows_in(StridedView<T> col, Interval iv) {
  return detail::with_test(col, iv, [&](const auto& test) {
    std::size_t n = 0;
    std::ptrdiff_t i = 0;
    for (; i + 64 <= col.size; i += 64) {
      n += static_cast<std::size_t>(__builtin_popcountll(test.word(i)));
    }
    for (; i < col.size; ++i) n += static_cast<std::size_t>(test(i));
    return n;
  });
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
// must lie inside `col` (std::out_of_range).
template <typename T>
void keep_rows_in(StridedView<T> col, Interval iv, std::vector<Index>& rows) {
  for (Index r : rows) {
    if (r < 0 || r >= col.size) throw std::out_of_range("row position out of range");
  }
  std::size_t kept = 0;
  for (Index r : rows) {
    if (iv.contains(col[r])) rows[kept++] = r;
  }
  rows.resize(kept);
}

}  // namespace velto
