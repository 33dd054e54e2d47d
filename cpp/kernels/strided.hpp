// Read-only strided views over caller memory, the one way kernels see arrays.
//
// Elements are read as numpy reads them, whatever the memory: through memcpy, so a column at any
// address (a packed record field, a buffer at an odd offset) is read without a misaligned load, and
// a bool element as its byte tested against 0, so bytes other than 0 and 1 (a `.view(bool)`, a
// foreign buffer) are True as in numpy instead of being invalid C++ bools.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace velto {

// A one-dimensional view: `size` elements, `byte_stride` bytes apart (a numpy column of a 2-D
// array is such a view). Never owns or keeps the memory beyond the call it is passed to.
namespace detail {

template <typename T>
inline T load(const char* at) {
  if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t byte;
    std::memcpy(&byte, at, 1);
    return byte != 0;
  } else {
    T v;
    std::memcpy(&v, at, sizeof(T));
    return v;
  }
}

}  // namespace detail

template <typename T>
struct StridedView {
  using value_type = T;

  const char* data = nullptr;
  std::ptrdiff_t size = 0;
  std::ptrdiff_t byte_stride = sizeof(T);

  StridedView() = default;
  StridedView(const T* ptr, std::ptrdiff_t n)
      : data(reinterpret_cast<const char*>(ptr)), size(n), byte_stride(sizeof(T)) {}
  StridedView(const void* ptr, std::ptrdiff_t n, std::ptrdiff_t stride)
      : data(static_cast<const char*>(ptr)), size(n), byte_stride(stride) {}

  T operator[](std::ptrdiff_t i) const { return detail::load<T>(data + i * byte_stride); }

  // Whether the elements may be read as a plain T array (contiguous, aligned, not bool).
  bool plain() const {
    return !std::is_same_v<T, bool> && byte_stride == static_cast<std::ptrdiff_t>(sizeof(T)) &&
           reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0;
  }
};

// A read-only two-dimensional view: `rows` x `cols` values of T at the given byte strides.
template <typename T>
struct TableView {
  const char* data = nullptr;
  std::ptrdiff_t rows = 0;
  std::ptrdiff_t cols = 0;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 0;

  T at(std::ptrdiff_t r, std::ptrdiff_t c) const {
    return detail::load<T>(data + r * row_stride + c * col_stride);
  }
};

// The bytes a pass over a view reads: its values at their stride (a strided column brings in
// every byte between its values), or its rows and columns at theirs.
inline std::size_t bytes_along(std::ptrdiff_t n, std::ptrdiff_t stride) {
  return static_cast<std::size_t>(n) * static_cast<std::size_t>(stride < 0 ? -stride : stride);
}

template <typename T>
std::size_t span_bytes(const StridedView<T>& v) {
  return std::max(bytes_along(v.size, v.byte_stride), bytes_along(v.size, sizeof(T)));
}

template <typename T>
std::size_t span_bytes(const TableView<T>& t) {
  return std::max({bytes_along(t.rows, t.row_stride), bytes_along(t.cols, t.col_stride),
                   bytes_along(t.rows * t.cols, sizeof(T))});
}

using Index = std::int64_t;

}  // namespace velto
