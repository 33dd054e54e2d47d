// Whether every value of a two-dimensional float table is finite (no NaN, no infinity), and how
// many values and rows are not; and how many rows hold a value outside a range. Tables are read in
// place through their strides with the one reading rule of strided.hpp, so a column of a packed or
// offset buffer is read safely whatever its alignment.
//
// Data is nearly always good, so the question asked first is only "all finite?" (or "all inside
// [lo, hi]?"): one read of each value, without branches, over blocks of a table that is one run of
// values (contiguous, a loop the compiler turns into vector instructions, or a single column at
// any stride) or row by row through the strides. Values and rows are counted only when that
// answer is no. A table spanning many megabytes is read by a few threads, each over its own part:
// one reader alone cannot draw memory at the rate the reads need.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kernels/parallel_chunks.hpp"
#include "kernels/strided.hpp"

namespace velto {

namespace finite_detail {

// The bit pattern of a float or double as an unsigned integer of its width. A value is NaN or
// infinite exactly when its exponent field is all ones; adding one at the field's lowest bit then
// carries into the top (sign) bit, which otherwise stays clear. OR-ing that sum over many values
// answers "all finite?" with integer operations alone.
template <typename T>
struct Bits;

template <>
struct Bits<double> {
  using U = std::uint64_t;
  static constexpr U kExponent = 0x7FF0000000000000ULL;
  static constexpr U kExponentOne = 1ULL << 52;
  static constexpr U kMagnitude = 0x7FFFFFFFFFFFFFFFULL;
  static constexpr U kOne = 0x3FF0000000000000ULL;  // 1.0
};

template <>
struct Bits<float> {
  using U = std::uint32_t;
  static constexpr U kExponent = 0x7F800000U;
  static constexpr U kExponentOne = 1U << 23;
  static constexpr U kMagnitude = 0x7FFFFFFFU;
  static constexpr U kOne = 0x3F800000U;  // 1.0f
};

template <typename T>
inline constexpr bool kHasBits = std::is_same_v<T, double> || std::is_same_v<T, float>;

template <typename T>
inline typename Bits<T>::U bits_at(const char* at) {
  typename Bits<T>::U b;
  std::memcpy(&b, at, sizeof(b));
  return b;
}

// The top bit set for NaN and infinities.
template <typename T>
inline typename Bits<T>::U not_finite_flag(const char* at) {
  return (bits_at<T>(at) & Bits<T>::kExponent) + Bits<T>::kExponentOne;
}

// The top bit set for every value outside [0, 1], NaN included. Magnitudes compare as their bit
// patterns: one minus the magnitude is negative past 1.0 (NaN and infinities too); a set sign bit
// with a magnitude above zero (minus the magnitude then negative as well) is a negative number,
// while -0.0 lies inside.
template <typename T>
inline typename Bits<T>::U outside_unit_flag(const char* at) {
  using U = typename Bits<T>::U;
  const U b = bits_at<T>(at);
  const U magnitude = b & Bits<T>::kMagnitude;
  return static_cast<U>(Bits<T>::kOne - magnitude) | (b & static_cast<U>(U{0} - magnitude));
}

template <typename T>
inline bool flagged(typename Bits<T>::U acc) {
  return (acc >> (8 * sizeof(acc) - 1)) != 0;
}

// Values per block: small enough to stop soon after a bad value, large enough that the check
// between blocks costs nothing.
inline constexpr std::ptrdiff_t kFiniteBlock = 2048;

// Whether none of n values of T, `stride` bytes apart from `data`, has `flag`'s top bit set. The
// unit stride gets a loop of its own, which the compiler turns into vector instructions.
template <typename T, typename Flag>
bool run_unflagged(const char* data, std::ptrdiff_t n, std::ptrdiff_t stride, Flag flag) {
  constexpr auto size = static_cast<std::ptrdiff_t>(sizeof(T));
  const auto blocks = [&](auto step) {
    for (std::ptrdiff_t start = 0; start < n; start += kFiniteBlock) {
      const std::ptrdiff_t end = std::min(n, start + kFiniteBlock);
      typename Bits<T>::U acc = 0;
      for (std::ptrdiff_t i = start; i < end; ++i) acc |= flag(data + i * step);
      if (flagged<T>(acc)) return false;
    }
    return true;
  };
  return stride == size ? blocks(std::integral_constant<std::ptrdiff_t, size>{}) : blocks(stride);
}

// The table's values as one run at a fixed stride (row- or column-major, or a single row or
// column at any stride): true with its length in `n` and its stride in `stride`.
template <typename T>
bool one_run(const TableView<T>& t, std::ptrdiff_t& n, std::ptrdiff_t& stride) {
  constexpr auto size = static_cast<std::ptrdiff_t>(sizeof(T));
  n = t.rows * t.cols;
  if (t.cols == 1 || t.rows == 1) {
    stride = t.cols == 1 ? t.row_stride : t.col_stride;
    return true;
  }
  stride = size;
  return (t.col_stride == size && t.row_stride == t.cols * size) ||
         (t.row_stride == size && t.col_stride == t.rows * size);
}

// run_unflagged over a whole table: its one run, or row by row through the strides over blocks
// of rows, still without a branch per value.
template <typename T, typename Flag>
bool table_unflagged(const TableView<T>& table, Flag flag) {
  if (table.rows <= 0 || table.cols <= 0) return true;
  std::ptrdiff_t n = 0, stride = 0;
  if (one_run(table, n, stride)) return run_unflagged<T>(table.data, n, stride, flag);
  const std::ptrdiff_t block = std::max<std::ptrdiff_t>(1, kFiniteBlock / table.cols);
  for (std::ptrdiff_t start = 0; start < table.rows; start += block) {
    const std::ptrdiff_t end = std::min(table.rows, start + block);
    typename Bits<T>::U acc = 0;
    for (std::ptrdiff_t i = start; i < end; ++i) {
      const char* row = table.data + i * table.row_stride;
      for (std::ptrdiff_t j = 0; j < table.cols; ++j) acc |= flag(row + j * table.col_stride);
    }
    if (flagged<T>(acc)) return false;
  }
  return true;
}

template <typename T>
bool all_finite_in_one(const TableView<T>& table) {
  if constexpr (kHasBits<T>) {
    return table_unflagged(table, [](const char* at) { return not_finite_flag<T>(at); });
  } else {
    for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
      for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
        if (!std::isfinite(table.at(i, j))) return false;
      }
    }
    return true;
  }
}

// Whether every value of one part lies in [lo, hi] (a NaN lies in no range). [0, 1], the range of
// probabilities, is read through the bit patterns as "all finite?" is; another range value by
// value.
template <typename T>
bool all_inside_in_one(const TableView<T>& table, double lo, double hi) {
  if constexpr (kHasBits<T>) {
    if (lo == 0.0 && hi == 1.0) {
      return table_unflagged(table, [](const char* at) { return outside_unit_flag<T>(at); });
    }
  }
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      const auto v = static_cast<double>(table.at(i, j));
      if (!(v >= lo && v <= hi)) return false;
    }
  }
  return true;
}

// Whether `holds(part)` is true of every part of the table when it is split over up to `threads`
// threads, each part one contiguous stretch: of its run of values where it is one, else a band of
// rows. One part, on the calling thread, below the size where threads pay off.
template <typename T, typename Holds>
bool holds_in_parts(const TableView<T>& table, unsigned threads, Holds&& holds) {
  const auto rows = static_cast<std::size_t>(table.rows);
  const unsigned chunks = usable_chunks(rows, threads);
  if (chunks <= 1) return holds(table);
  std::vector<char> held(chunks, 1);
  std::ptrdiff_t n = 0, stride = 0;
  if (one_run(table, n, stride)) {
    for_chunks(static_cast<std::size_t>(n), chunks, [&](unsigned c, std::size_t b, std::size_t e) {
      const auto begin = static_cast<std::ptrdiff_t>(b), end = static_cast<std::ptrdiff_t>(e);
      held[c] = holds(TableView<T>{table.data + begin * stride, end - begin, 1, stride, 0});
    });
  } else {
    for_chunks(rows, chunks, [&](unsigned c, std::size_t b, std::size_t e) {
      const auto begin = static_cast<std::ptrdiff_t>(b), end = static_cast<std::ptrdiff_t>(e);
      held[c] = holds(TableView<T>{table.data + begin * table.row_stride, end - begin, table.cols,
                                   table.row_stride, table.col_stride});
    });
  }
  return std::all_of(held.begin(), held.end(), [](char h) { return h != 0; });
}

}  // namespace finite_detail

// Whether every value of the table is finite, read by up to `threads` threads.
template <typename T>
bool all_finite(const TableView<T>& table, unsigned threads = 1) {
  if (table.rows <= 0 || table.cols <= 0) return true;
  return finite_detail::holds_in_parts(table, threads, [](const TableView<T>& part) {
    return finite_detail::all_finite_in_one(part);
  });
}

// The values of a table that are NaN, those that are infinite, and the rows holding either.
struct NonFiniteCount {
  std::ptrdiff_t nan = 0;
  std::ptrdiff_t inf = 0;
  std::ptrdiff_t rows = 0;
};

template <typename T>
NonFiniteCount count_non_finite(const TableView<T>& table, unsigned threads = 1) {
  NonFiniteCount c;
  if (all_finite(table, threads)) return c;
  // Without branches too: data where NaN is allowed may hold many, at no pattern.
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    std::ptrdiff_t bad = 0;
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      const T v = table.at(i, j);
      const bool nan = std::isnan(v);
      const bool inf = std::isinf(v);
      c.nan += nan ? 1 : 0;
      c.inf += inf ? 1 : 0;
      bad += (nan || inf) ? 1 : 0;
    }
    c.rows += bad > 0 ? 1 : 0;
  }
  return c;
}

// The rows of a table holding a value outside [lo, hi]; a NaN is outside every range. The
// question asked first, by up to `threads` threads, is only "all inside?".
template <typename T>
std::ptrdiff_t rows_outside(const TableView<T>& table, double lo, double hi, unsigned threads = 1) {
  if (table.rows <= 0 || table.cols <= 0) return 0;
  const bool inside = finite_detail::holds_in_parts(table, threads, [&](const TableView<T>& part) {
    return finite_detail::all_inside_in_one(part, lo, hi);
  });
  if (inside) return 0;
  std::ptrdiff_t n = 0;
  for (std::ptrdiff_t i = 0; i < table.rows; ++i) {
    for (std::ptrdiff_t j = 0; j < table.cols; ++j) {
      const double v = static_cast<double>(table.at(i, j));
      if (!(v >= lo && v <= hi)) {
        ++n;
        break;
      }
    }
  }
  return n;
}

}  // namespace velto
