#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "kernels/region_measure.hpp"
#include "kernels/region_rows.hpp"

namespace velto {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

template <typename T>
StridedView<T> view(const std::vector<T>& v) {
  return StridedView<T>(v.data(), static_cast<std::ptrdiff_t>(v.size()));
}

std::vector<Index> one_by_one(StridedView<double> col, Interval iv) {
  std::vector<Index> rows;
  select_rows_in(col, iv, rows);
  return rows;
}

TEST(RegionRows, IntervalsMatchOneSelectionPerRegion) {
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0.0, 10.0);
  std::vector<double> col(300000);
  for (double& v : col) v = std::round(u(gen) * 10.0) / 10.0;  // ties on the bounds
  col[7] = kNan;
  const std::vector<Interval> intervals{{1.0, 2.0, false}, {1.0, 2.0, true},  {0.0, 10.0, true},
                                        {5.5, 5.5, true},  {3.0, 3.0, false}, {9.0, 1.0, false}};
  for (unsigned threads : {1u, 8u}) {
    std::vector<std::vector<Index>> rows;
    select_intervals(view(col), intervals, rows, threads);
    ASSERT_EQ(rows.size(), intervals.size());
    for (std::size_t r = 0; r < intervals.size(); ++r) {
      EXPECT_EQ(rows[r], one_by_one(view(col), intervals[r]))
          << "region " << r << ", threads " << threads;
    }
  }
}

TEST(RegionRows, BoxesTestBothColumns) {
  const std::vector<double> c1{0.0, 1.0, 1.0, 2.0, 3.0, kNan};
  const std::vector<std::int64_t> c2{5, 6, 7, 6, 6, 6};
  std::vector<std::vector<Index>> rows;
  select_boxes(view(c1), view(c2), {{1.0, 3.0, false}, {0.0, 3.0, true}},
               {{6.0, 7.0, false}, {6.0, 6.0, true}}, rows, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{1, 3}));
  EXPECT_EQ(rows[1], (std::vector<Index>{1, 3, 4}));
  EXPECT_THROW(select_boxes(view(c1), view(std::vector<double>(2)), {}, {}, rows, 1),
               std::invalid_argument);
}

TEST(RegionRows, TestSideReportsLocalTopsAndKeepsTheUpperBound) {
  // Region 0: first interval [0, 2) holds rows 0, 1, 2 with second values 1, 4, 3: top 4.
  // Region 1: first interval [5, 6) holds no row. Region 2: a NaN second value in its interval.
  const std::vector<double> c1{0.0, 1.0, 1.5, 2.0, 3.0, 3.0};
  const std::vector<double> c2{1.0, 4.0, 3.0, 9.0, 2.0, kNan};
  std::vector<std::vector<Index>> rows;
  std::vector<double> tops;
  std::vector<char> present;
  select_boxes_with_tops(
      view(c1), view(c2), {{0.0, 2.0, false}, {5.0, 6.0, false}, {3.0, 3.0, true}},
      {{1.0, 4.0, false}, {0.0, 1.0, false}, {0.0, 5.0, false}}, rows, tops, present, 1);
  EXPECT_EQ(rows[0], (std::vector<Index>{0, 1, 2}));  // 4 kept: closure decided later
  EXPECT_EQ(tops[0], 4.0);
  EXPECT_EQ(present, (std::vector<char>{1, 0, 1}));
  EXPECT_TRUE(rows[1].empty());
  EXPECT_TRUE(std::isnan(tops[2]));
  EXPECT_EQ(rows[2], (std::vector<Index>{4}));
  drop_at_upper(view(c2), 4.0, rows[0]);
  EXPECT_EQ(rows[0], (std::vector<Index>{0, 2}));
  std::vector<Index> bad{9};
  EXPECT_THROW(drop_at_upper(view(c2), 1.0, bad), std::out_of_range);
}

TEST(RegionRows, TopsAndRowsDoNotDependOnTheThreadCount) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t n = 400000;
  std::vector<double> c1(n), c2(n);
  for (std::size_t i = 0; i < n; ++i) {
    c1[i] = normal(gen);
    c2[i] = normal(gen);
  }
  c2[n - 3] = kNan;  // in the last chunk: the NaN must reach the combined top
  c1[n - 3] = 0.1;
  const std::vector<Interval> first{{-1.0, 0.0, false}, {0.0, 0.5, false}, {2.0, 9.0, true}};
  const std::vector<Interval> second{{-0.5, 0.5, false}, {-9.0, 0.0, true}, {-1.0, 1.0, true}};
  std::vector<std::vector<Index>> serial, threaded;
  std::vector<double> tops1, tops8;
  std::vector<char> p1, p8;
  select_boxes_with_tops(view(c1), view(c2), first, second, serial, tops1, p1, 1);
  select_boxes_with_tops(view(c1), view(c2), first, second, threaded, tops8, p8, 8);
  EXPECT_EQ(serial, threaded);
  EXPECT_TRUE(std::isnan(tops1[1]) && std::isnan(tops8[1]));
  EXPECT_EQ(tops1[0], tops8[0]);
  EXPECT_EQ(tops1[2], tops8[2]);
  // The local top is the largest second value among the first interval's rows.
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    if (first[0].contains(c1[i]) && c2[i] > top) top = c2[i];
  }
  EXPECT_EQ(tops1[0], top);
}

}  // namespace
}  // namespace velto
