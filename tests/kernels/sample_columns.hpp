// Test columns shared by the kernel tests: views of vectors and seeded awkward columns.
#pragma once

#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "kernels/strided.hpp"

namespace velto::samples {

// A contiguous view of the whole vector.
template <typename T>
StridedView<T> view(const std::vector<T>& v) {
  return StridedView<T>(v.data(), static_cast<std::ptrdiff_t>(v.size()));
}

// A seeded column with ties on the edges, both infinities, NaNs and negative zero: the threaded
// passes must give the one-thread answer for every thread count, including more threads than rows.
inline std::vector<double> awkward_column(std::size_t n) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 11.0);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 97) {
      case 3: v[i] = std::numeric_limits<double>::quiet_NaN(); break;
      case 5: v[i] = std::numeric_limits<double>::infinity(); break;
      case 7: v[i] = -std::numeric_limits<double>::infinity(); break;
      case 11: v[i] = static_cast<double>(i % 10); break;  // exactly on an edge
      case 13: v[i] = -0.0; break;
      default: v[i] = u(gen);
    }
  }
  return v;
}

}  // namespace velto::samples
