#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "ieee_constants.hpp"
#include "kernels/squared_errors.hpp"
#include "sample_columns.hpp"

namespace velto {
namespace {

// The plain transcription: numpy's `(y - pred) ** 2`, one subtraction and one product per row.
std::vector<double> reference(const std::vector<double>& y, const std::vector<double>& pred) {
  std::vector<double> out(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - pred[i];
    out[i] = d * d;
  }
  return out;
}

std::vector<double> squared(const std::vector<double>& y, const std::vector<double>& pred,
                            unsigned threads = 1) {
  std::vector<double> out(y.size(), -7.0);
  squared_errors(samples::view(y), samples::view(pred), out.data(), threads);
  return out;
}

// Equal as numpy's array_equal with equal_nan reads them, and with the same sign of zero.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

struct EdgeCase {
  const char* name;
  double y;
  double pred;
  double expected;
};

TEST(SquaredErrors, EdgeValuesGiveWhatTheDifferenceSquaredGives) {
  const EdgeCase cases[] = {
      {"above", 3.0, 1.0, 4.0},
      {"below", 1.0, 3.0, 4.0},
      {"exact", 2.5, 2.5, 0.0},
      {"NaN label", kNan, 1.0, kNan},
      {"NaN prediction", 1.0, kNan, kNan},
      {"infinite label", kInf, 1.0, kInf},
      {"infinite prediction", 1.0, -kInf, kInf},
      {"opposite infinities", kInf, -kInf, kInf},
      {"equal infinities are NaN", kInf, kInf, kNan},
      {"equal negative infinities are NaN", -kInf, -kInf, kNan},
      {"overflow to infinity", 1e200, -1e200, kInf},
      {"negative zero squares to positive zero", -0.0, 0.0, 0.0},
      {"underflow to zero", 1e-200, 0.0, 0.0},
      {"the rounded difference squared", 0.1, 0.3, (0.1 - 0.3) * (0.1 - 0.3)},
  };
  for (const EdgeCase& c : cases) {
    const double got = squared({c.y}, {c.pred})[0];
    EXPECT_TRUE(same(got, c.expected)) << c.name << ": " << got;
  }
}

TEST(SquaredErrors, EqualsTheReferenceOnAwkwardColumnsForEveryThreadCount) {
  // Both columns hold NaN, both infinities, negative zero and ties; the prediction is the label
  // column shifted by a few rows, so that specials meet finite values and each other.
  for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
    const std::vector<double> y = samples::awkward_column(n + 3);
    const std::vector<double> label(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> pred(y.begin() + 3, y.end());
    const std::vector<double> expected = reference(label, pred);
    for (const unsigned threads : {1U, 3U, 8U, 64U}) {
      const std::vector<double> got = squared(label, pred, threads);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same(got[i], expected[i]))
            << "n " << n << ", threads " << threads << ", row " << i << ": " << got[i];
      }
    }
  }
}

TEST(SquaredErrors, ThreadedRowsEqualTheSerialOnesBitForBit) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t n = 300000;  // several chunks of kRowsPerThread rows
  std::vector<double> y(n), pred(n);
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = std::exp(8.0 * normal(gen));
    pred[i] = y[i] * (1.0 + 1e-9 * normal(gen));
  }
  const std::vector<double> serial = squared(y, pred, 1);
  const std::vector<double> threaded = squared(y, pred, 8);
  const std::vector<double> expected = reference(y, pred);
  ASSERT_EQ(std::memcmp(serial.data(), expected.data(), n * sizeof(double)), 0);
  ASSERT_EQ(std::memcmp(threaded.data(), expected.data(), n * sizeof(double)), 0);
}

TEST(SquaredErrors, StridedAndUnalignedViewsAreReadInPlace) {
  // The labels: every second value of a buffer (a column of a two-column matrix); the
  // predictions: a contiguous run at an odd address.
  const std::vector<double> matrix{1.0, 99.0, -2.0, 99.0, kNan, 99.0, 0.5, 99.0};
  const std::vector<double> pred{0.0, 1.0, 3.0, 0.25};
  std::vector<char> buf(1 + sizeof(double) * pred.size());
  std::memcpy(buf.data() + 1, pred.data(), sizeof(double) * pred.size());
  std::vector<double> out(4, -7.0);
  squared_errors(StridedView<double>(matrix.data(), 4, 2 * sizeof(double)),
                 StridedView<double>(buf.data() + 1, 4, sizeof(double)), out.data());
  const std::vector<double> expected = reference({1.0, -2.0, kNan, 0.5}, pred);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(same(out[i], expected[i])) << "row " << i << ": " << out[i];
  }
}

TEST(SquaredErrors, NoRowsWritesNothing) {
  double sentinel = -7.0;
  squared_errors(StridedView<double>(), StridedView<double>(), &sentinel, 4);
  EXPECT_EQ(sentinel, -7.0);
}

}  // namespace
}  // namespace velto
