#include "common/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tesmarak {
namespace {

TEST(RoundToInt, TiesGoToEvenAndOutOfRangeIsIndefinite) {
    struct Case {
        double x;
        int32_t expected;
    };
    const Case cases[] = {
        {0.5, 0},           {1.5, 2},          {2.5, 2},          {-0.5, 0},         {-1.5, -2},
        {-2.5, -2},         {110.5, 110},      {96.5, 96},        {-27.5, -28},      {0.49999999999999994, 0},
        {2147483647.0, 2147483647},            {2147483647.5, INT32_INDEFINITE},      {-2147483648.0, INT32_MIN},
        {-2147483648.5, INT32_MIN},            {1e300, INT32_INDEFINITE},             {-1e300, INT32_INDEFINITE},
        {std::numeric_limits<double>::quiet_NaN(), INT32_INDEFINITE},
        {std::numeric_limits<double>::infinity(), INT32_INDEFINITE},
    };
    for (const Case& c : cases) EXPECT_EQ(round_to_int(c.x), c.expected) << c.x;
    EXPECT_EQ(round_to_int(2.5f), 2);
    EXPECT_EQ(round_to_int(3.5f), 4);
}

TEST(RoundToInt64, KeepsLowBitsAvailable) {
    EXPECT_EQ(round_to_int64(4294967296.5), 4294967296);
    EXPECT_EQ(round_to_int64(-4294967297.5), -4294967298);
    EXPECT_EQ(round_to_int64(1e30), INT64_INDEFINITE);
    EXPECT_EQ(round_to_int64(std::nan("")), INT64_INDEFINITE);
}

TEST(WrapArithmetic, WrapsModulo2To32) {
    EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrap_sub(INT32_MIN, 1), INT32_MAX);
    EXPECT_EQ(wrap_mul(65536, 65536), 0);
    EXPECT_EQ(wrap_mul(-3, 1 << 30), 1 << 30);
    EXPECT_EQ(wrap_neg(INT32_MIN), INT32_MIN);
    EXPECT_EQ(wrap_shl(-1, 31), INT32_MIN);
    EXPECT_EQ(wrap_shl(0x12345678, 8), 0x34567800);
    EXPECT_EQ(sar(-1, 3), -1);
    EXPECT_EQ(sar(-9, 3), -2);
}

TEST(DivTrunc, TruncatesTowardZero) {
    EXPECT_EQ(div_trunc(-7, 2), -3);
    EXPECT_EQ(div_trunc(7, -2), -3);
    EXPECT_EQ(div_trunc(-5120, 257), -19);
    EXPECT_EQ(div_trunc(INT32_MIN, -1), INT32_MIN);
}

}  // namespace
}  // namespace tesmarak
