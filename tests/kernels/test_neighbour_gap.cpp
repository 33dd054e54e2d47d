/*
 * Tests neighbour_gap. For each test row it reads k training positions from a flat index array,
 * averages the training scores at those positions and writes the test value minus that mean. The
 * cases are built to show the summation order (eight accumulators, halving above 128), exact
 * integer sums reported through the returned flag, bool bytes read as numpy reads them, unaligned
 * sources, bounds checks on positions, and bit-identical output for every thread count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "kernels/neighbour_gap.hpp"

namespace velto {
namespace {

// Test row i uses ind[i*k] through ind[i*k + k - 1]. The function's return value is passed back
// through exact when a pointer is given.
template <typename Te, typename Tr>
std::vector<double> gaps(const std::vector<Te>& test, const std::vector<Tr>& train,
                         const std::vector<Index>& ind, std::size_t k, unsigned threads = 1,
                         bool* exact = nullptr) {
  // Filling with -7.0 makes any slot that is not written show up in the comparison.
  std::vector<double> out(test.size(), -7.0);
  const bool ok =
      neighbour_gap(StridedView<Te>(test.data(), static_cast<std::ptrdiff_t>(test.size())),
                    StridedView<Tr>(train.data(), static_cast<std::ptrdiff_t>(train.size())),
                    ind.data(), k, out.data(), threads);
  if (exact != nullptr) *exact = ok;
  return out;
}

TEST(NeighbourGap, OneNeighbourIsTheNeighboursScore) {
  // Train scores 1 and 9 at positions 0 and 10; test rows near 0, 10, 6.
  const std::vector<double> train{1.0, 9.0};
  const std::vector<double> test{4.0, 4.0, 4.0};
  // k is 1: 4 - 1 = 3 for row 0, and 4 - 9 = -5 for rows 1 and 2.
  EXPECT_EQ(gaps(test, train, {0, 1, 1}, 1), (std::vector<double>{3.0, -5.0, -5.0}));
}

// Neighbour order matters for float64: 1e16 swallows a lone 1.0 added after it, but numpy's
// eight accumulators add the ones in pairs first when the row has at least eight neighbours.
struct OrderCase {
  const char* name;
  std::size_t k;
  double expected_sum;
};

TEST(NeighbourGap, MeansFollowNumpysPairwiseOrder) {
  for (const OrderCase& c :
       {OrderCase{"below eight: in order", 4, 0.0}, OrderCase{"eight lanes", 16, 14.0}}) {
    // train[0] = 1e16, train[1] = -1e16, train[2] = 1.0.
    const std::vector<double> train{1e16, -1e16, 1.0};
    std::vector<Index> ind(c.k, 2);
    ind[0] = 0;
    // With 16 neighbours ind[0] and ind[8] share the first accumulator, so 1e16 and -1e16 cancel
    // there and the fourteen ones survive, giving a sum of 14.
    ind[c.k / 2] = 1;
    if (c.k == 4) ind = {0, 2, 2, 1};  // ((1e16 + 1) + 1) - 1e16 = 0
    const std::vector<double> test{0.0};
    // The test value is 0, so the gap is the negated mean.
    EXPECT_EQ(gaps(test, train, ind, c.k)[0], -c.expected_sum / static_cast<double>(c.k)) << c.name;
  }
}

TEST(NeighbourGap, BlocksAbove128HalveAtAMultipleOfEight) {
  // 136 neighbours split 64 | 72: a value cancelled within the first half stays cancelled.
  const std::size_t k = 136;
  const std::vector<double> train{1e16, -1e16, 1.0};
  std::vector<Index> ind(k, 2);
  ind[0] = 0;
  ind[8] = 1;  // same lane as ind[0] in the first block of 64
  const std::vector<double> test{0.0};
  // 1e16 and -1e16 cancel within the first half, so all 134 ones survive in the sum.
  const double sum_of_ones = static_cast<double>(k - 2);
  EXPECT_EQ(gaps(test, train, ind, k)[0], -sum_of_ones / static_cast<double>(k));
}

TEST(NeighbourGap, IntegerScoresAreSummedExactly) {
  const std::vector<std::int64_t> train{0, 1, 1, 0};
  const std::vector<std::int64_t> test{1, 0};
  bool exact = false;
  // Row 0 averages scores 1, 1 and 0, giving 1 - 2/3; row 1 averages 0, 0 and 0, giving 0.
  EXPECT_EQ(gaps(test, train, {1, 2, 3, 0, 0, 3}, 3, 1, &exact),
            (std::vector<double>{1.0 - 2.0 / 3.0, 0.0}));
  EXPECT_TRUE(exact);
}

TEST(NeighbourGap, BoolBytesAndUnalignedScoresAreReadAsNumpyReadsThem) {
  // Bytes 2 and 255 are True, as numpy's bool view reads them.
  const std::vector<std::uint8_t> bytes{0, 2, 255, 1};
  const std::vector<double> test{1.0, 0.0};
  const std::vector<Index> ind{1, 2, 3, 0, 0, 1};
  std::vector<double> out(2);
  // The bytes read as 0, 1, 1, 1. Row 0 averages three ones, giving 1 - 1 = 0; row 1 averages 0, 0
  // and 1, giving -1/3.
  ASSERT_TRUE(neighbour_gap(StridedView<double>(test.data(), 2),
                            StridedView<bool>(bytes.data(), 4, 1), ind.data(), 3, out.data(), 1));
  EXPECT_EQ(out, (std::vector<double>{0.0, -1.0 / 3.0}));
  // float64 training scores at an odd address.
  const std::vector<double> train{0.5, 1.5, 2.5, 3.5};
  std::vector<char> buf(1 + sizeof(double) * train.size());
  std::memcpy(buf.data() + 1, train.data(), sizeof(double) * train.size());
  // The buffer is offset by one byte, so every double starts at an odd address. Row 0 sums 1.5 +
  // 2.5 + 3.5 = 7.5, and row 1 sums 0.5 + 0.5 + 1.5 = 2.5.
  const StridedView<double> odd(buf.data() + 1, 4, sizeof(double));
  ASSERT_TRUE(
      neighbour_gap(StridedView<double>(test.data(), 2), odd, ind.data(), 3, out.data(), 1));
  EXPECT_EQ(out, (std::vector<double>{1.0 - 7.5 / 3.0, 0.0 - 2.5 / 3.0}));
}

TEST(NeighbourGap, IntegerSumsPast2To53AreLeftToNumpy) {
  const std::vector<std::int64_t> train{std::int64_t{1} << 53, 1};
  const std::vector<std::int64_t> test{0};
  bool exact = true;
  // 2^53 + 1 has no exact double, so the call must return false; the output itself is not checked
  // here.
  gaps(test, train, {0, 1}, 2, 1, &exact);
  EXPECT_FALSE(exact);
}

TEST(NeighbourGap, PositionsOutsideTheTrainingScoresThrow) {
  const std::vector<double> train{1.0, 2.0};
  const std::vector<double> test{0.0, 0.0};
  // Position 2 is past the two training scores and -1 comes before them; both throw
  // std::out_of_range.
  for (const std::vector<Index>& ind : {std::vector<Index>{0, 2}, std::vector<Index>{-1, 0}}) {
    EXPECT_THROW(gaps(test, train, ind, 1), std::out_of_range);
  }
  const std::vector<std::int32_t> ints{1, 2};
  const std::vector<std::int32_t> int_test{0};
  // The integer path checks positions too.
  EXPECT_THROW(gaps(int_test, ints, {5}, 1), std::out_of_range);
  // k of 0 is refused with std::invalid_argument.
  EXPECT_THROW(gaps(test, train, {}, 0), std::invalid_argument);
}

TEST(NeighbourGap, ThreadCountDoesNotChangeTheResult) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<Index> pick(0, 9999);
  const std::size_t n = 300000, k = 9;
  std::vector<double> train(10000), test(n);
  // Training scores span many orders of magnitude, so any change in summation order would change
  // bits.
  for (double& v : train) v = std::exp(4.0 * normal(gen));
  for (double& v : test) v = normal(gen);
  std::vector<Index> ind(n * k);
  for (Index& v : ind) v = pick(gen);
  const std::vector<double> serial = gaps(test, train, ind, k, 1);
  const std::vector<double> threaded = gaps(test, train, ind, k, 8);
  ASSERT_EQ(serial.size(), threaded.size());
  for (std::size_t i = 0; i < n; ++i) {
    // memcmp compares raw bytes, so even the sign of zero must match between serial and threaded
    // runs.
    ASSERT_EQ(std::memcmp(&serial[i], &threaded[i], sizeof(double)), 0) << "row " << i;
  }
}

TEST(NeighbourGap, AFailingChunkReportsTheError) {
  const std::size_t n = 200000;
  std::vector<double> train(4, 1.0), test(n, 0.0);
  std::vector<Index> ind(n, 0);
  ind[n - 1] = 4;  // only the last chunk sees it
  // The bad position in the last row is seen only by a worker chunk, and the caller must still
  // receive std::out_of_range.
  EXPECT_THROW(gaps(test, train, ind, 1, 8), std::out_of_range);
}

}  // namespace
}  // namespace velto
