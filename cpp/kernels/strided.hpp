// Read-only strided views over caller memory, the one way kernels see arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto {

// A one-dimensional view: `size` elements, `byte_stride` bytes apart (a numpy column of a 2-D
// array is such a view). Never owns or keeps the memory beyond the call it is passed to.
template <typename T>
struct StridedView {
  const char* data = nullptr;
  std::ptrdiff_t size = 0;
  std::ptrdiff_t byte_stride = sizeof(T);

  StridedView() = default;
  StridedView(const T* ptr, std::ptrdiff_t n)
      : data(reinterpret_cast<const char*>(ptr)), size(n), byte_stride(sizeof(T)) {}
  StridedView(const void* ptr, std::ptrdiff_t n, std::ptrdiff_t stride)
      : data(static_cast<const char*>(ptr)), size(n), byte_stride(stride) {}

  T operator[](std::ptrdiff_t i) const {
    return *reinterpret_cast<const T*>(data + i * byte_stride);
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
    return *reinterpret_cast<const T*>(data + r * row_stride + c * col_stride);
  }
};

using Index = std::int64_t;

}  // namespace velto
