/*
 * Builds a noisy copy of a row-major matrix. It checks every noisy column position, copies the
 * whole matrix, then overwrites the chosen columns of each row with the original value plus scaled
 * noise.
 */
#include "noisy_copy.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace velto {

void fill_noisy_copy(const double* x, std::size_t rows, std::size_t cols, const std::size_t* pos,
                     std::size_t n_noisy, const double* z, double scale, double* out) {
  for (std::size_t k = 0; k < n_noisy; ++k) {
    if (pos[k] >= cols) {
      throw std::out_of_range("column " + std::to_string(pos[k]) +
                              " is out of bounds for a matrix of " + std::to_string(cols) +
                              " columns");
    }
  }
  // An empty matrix writes nothing, but only after the positions have been checked.
  if (rows == 0 || cols == 0) return;
  std::memcpy(out, x, rows * cols * sizeof(double));
  for (std::size_t r = 0; r < rows; ++r) {
    const double* src = x + r * cols;
    double* dst = out + r * cols;
    const double* noise = z + r * n_noisy;
    for (std::size_t k = 0; k < n_noisy; ++k) dst[pos[k]] = src[pos[k]] + (0.0 + scale * noise[k]);
  }
}

}  // namespace velto
