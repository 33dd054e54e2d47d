// A perturbed copy of a feature matrix: the matrix with Gaussian noise added to some columns.
#pragma once

#include <cstddef>

namespace velto {

// Fills `out` (rows x cols, row-major) with `x` (same layout), then, for k = 0 .. n_noisy - 1 in
// order, sets out[r, pos[k]] = x[r, pos[k]] + (0.0 + scale * z[r * n_noisy + k]). Every sum reads
// the original `x`, so when a position occurs twice its last occurrence wins, as numpy's fancy
// assignment `copy[:, pos] = x[:, pos] + noise` leaves it. `z` holds standard normal draws, row by
// row; `0.0 + scale * z` is exactly what numpy's `normal(0.0, scale)` returns for that draw.
// A position outside [0, cols) throws std::out_of_range before anything is written.
void fill_noisy_copy(const double* x, std::size_t rows, std::size_t cols, const std::size_t* pos,
                     std::size_t n_noisy, const double* z, double scale, double* out);

}  // namespace velto
