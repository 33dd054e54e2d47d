#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {
namespace {

TEST(StridedView, BoolBytesOtherThanZeroAndOneAreTrueAsInNumpy) {
  // Bytes a `.view(bool)` or a foreign buffer may hold.
  const std::uint8_t bytes[] = {0, 2, 1, 0, 255, 1};
  const StridedView<bool> flags(bytes, 6, 1);
  const bool expected[] = {false, true, true, false, true, true};
  for (std::ptrdiff_t i = 0; i < 6; ++i) EXPECT_EQ(flags[i], expected[i]) << i;
  EXPECT_FALSE(flags.plain());  // never read as a plain bool array
}

TEST(StridedView, ColumnsAtAnyAddressAreReadWhole) {
  // A float64 column one byte off alignment, as a packed record field has it, and an int64 one.
  const std::vector<double> values{1.5, -2.25, 1e300};
  std::vector<char> buffer(1 + sizeof(double) * values.size());
  std::memcpy(buffer.data() + 1, values.data(), sizeof(double) * values.size());
  const StridedView<double> col(buffer.data() + 1, 3, sizeof(double));
  for (std::ptrdiff_t i = 0; i < 3; ++i) EXPECT_EQ(col[i], values[static_cast<std::size_t>(i)]);
  EXPECT_FALSE(col.plain());
  const StridedView<double> aligned(values.data(), 3);
  EXPECT_TRUE(aligned.plain());

  const std::int64_t big = (std::int64_t{1} << 53) + 1;
  std::vector<char> ints(3 + sizeof(big));
  std::memcpy(ints.data() + 3, &big, sizeof(big));
  EXPECT_EQ(StridedView<std::int64_t>(ints.data() + 3, 1, sizeof(big))[0], big);
}

TEST(TableView, CellsAtAnyAddress) {
  const std::vector<float> cells{0.5f, 1.5f, 2.5f, 3.5f};  // 2 x 2, row-major
  std::vector<char> buffer(1 + sizeof(float) * cells.size());
  std::memcpy(buffer.data() + 1, cells.data(), sizeof(float) * cells.size());
  const TableView<float> t{buffer.data() + 1, 2, 2, 2 * sizeof(float), sizeof(float)};
  EXPECT_EQ(t.at(1, 0), 2.5f);
  EXPECT_EQ(t.at(0, 1), 1.5f);
}

}  // namespace
}  // namespace velto
