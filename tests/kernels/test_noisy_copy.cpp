#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "kernels/noisy_copy.hpp"

namespace velto {
namespace {

TEST(NoisyCopy, OnlyTheNamedColumnsReceiveNoise) {
  // 2 rows x 3 columns, noise on columns 2 and 0 (in that order).
  const std::vector<double> x{1, 2, 3, 4, 5, 6};
  const std::vector<std::size_t> pos{2, 0};
  const std::vector<double> z{1.0, -2.0, 0.5, 4.0};  // row 0: (col 2, col 0), row 1: ...
  std::vector<double> out(6, -7.0);
  fill_noisy_copy(x.data(), 2, 3, pos.data(), pos.size(), z.data(), 0.5, out.data());
  const std::vector<double> expected{1 - 1.0, 2, 3 + 0.5, 4 + 2.0, 5, 6 + 0.25};
  EXPECT_EQ(out, expected);
}

TEST(NoisyCopy, ARepeatedColumnKeepsItsLastNoiseAddedToTheOriginal) {
  // numpy's `copy[:, [1, 1]] = x[:, [1, 1]] + noise` leaves x + the second noise column.
  const std::vector<double> x{10, 20};
  const std::vector<std::size_t> pos{1, 1};
  const std::vector<double> z{1.0, 3.0};
  std::vector<double> out(2);
  fill_noisy_copy(x.data(), 1, 2, pos.data(), pos.size(), z.data(), 1.0, out.data());
  EXPECT_EQ(out[0], 10.0);
  EXPECT_EQ(out[1], 23.0);
}

TEST(NoisyCopy, ZeroScaleAddsPositiveZero) {
  // 0.0 + 0.0 * z is +0.0 for any finite z, so -0.0 becomes +0.0 as in numpy; other values keep
  // their bits.
  const std::vector<double> x{-0.0, 1.5};
  const std::vector<std::size_t> pos{0, 1};
  const std::vector<double> z{-1.25, 2.0};
  std::vector<double> out(2);
  fill_noisy_copy(x.data(), 1, 2, pos.data(), pos.size(), z.data(), 0.0, out.data());
  EXPECT_EQ(out[0], 0.0);
  EXPECT_FALSE(std::signbit(out[0]));
  EXPECT_EQ(out[1], 1.5);
}

TEST(NoisyCopy, APositionOutsideTheMatrixWritesNothing) {
  const std::vector<double> x{1, 2};
  const std::vector<std::size_t> pos{0, 2};
  const std::vector<double> z{1, 1};
  std::vector<double> out{-1, -1};
  EXPECT_THROW(fill_noisy_copy(x.data(), 1, 2, pos.data(), 2, z.data(), 1.0, out.data()),
               std::out_of_range);
  EXPECT_EQ(out, (std::vector<double>{-1, -1}));
}

TEST(NoisyCopy, EmptyShapesAreAccepted) {
  const std::vector<std::size_t> pos{0};
  std::vector<double> out;
  EXPECT_NO_THROW(fill_noisy_copy(nullptr, 0, 3, pos.data(), 1, nullptr, 1.0, out.data()));
  EXPECT_NO_THROW(fill_noisy_copy(nullptr, 4, 0, nullptr, 0, nullptr, 1.0, nullptr));
}

}  // namespace
}  // namespace velto
