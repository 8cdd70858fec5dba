/*
 * Checks rounding and 32-bit integer arithmetic against exact expected results. Rounding goes to
 * the nearest integer with ties to the even one, and an input that does not fit the integer type
 * gives that type's indefinite value. The conversions are checked on short lists of edge cases,
 * while round_half_even is compared with std::nearbyint on many generated values, which relies on
 * the default rounding mode being in force.
 */
#include "common/exact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace tesmarak {
namespace {

TEST(RoundToInt, TiesGoToEvenAndOutOfRangeIsIndefinite) {
    struct Case {
        double x;
        int32_t expected;
    };
    // 2147483647.5 is a tie that goes up to 2147483648 and no longer fits, while -2147483648.5
    // goes to the even -2147483648, which does. 0.49999999999999994 is the double just below 0.5
    // and catches rounding done by adding 0.5 and cutting.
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

// The rounding without a library call is the library's nearbyint bit for bit: at the ties and
// their neighbours, around 2^52 where the trick stops, at zeros, subnormals and the non-finite,
// and over values of every magnitude.
TEST(RoundHalfEven, IsNearbyintBitForBit) {
    const double two52 = 4503599627370496.0;
    std::vector<double> xs = {0.0,
                              -0.0,
                              0.5,
                              -0.5,
                              1.5,
                              2.5,
                              -3.5,
                              0.49999999999999994,
                              std::nextafter(0.5, 1.0),
                              std::nextafter(1.5, 0.0),
                              two52 - 0.5,
                              two52 - 1.5,
                              std::nextafter(two52, 0.0),
                              two52,
                              two52 + 1,
                              -(two52 - 0.5),
                              2 * two52 - 1,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
        const int exponent = static_cast<int>(state % 70) - 10;                       // 2^-10 to 2^59
        xs.push_back((state & 1 ? -1 : 1) * std::ldexp(1.0 + mantissa, exponent));
        // A mantissa of 0.25 gives 262144 + 0.5, which must go to the even 262144.
        xs.push_back(std::ldexp(std::floor(std::ldexp(mantissa, 20)) + 0.5, 0));   // a tie
    }
    for (double x : xs) {
        const double want = std::nearbyint(x), got = round_half_even(x);
        // The == treats 0.0 and -0.0 as equal, so the sign bit is compared too: -0.5 must round to
        // -0.0. NaN never equals itself and is checked apart from the loop.
        ASSERT_TRUE(want == got && std::signbit(want) == std::signbit(got)) << std::hexfloat << x;
    }
    EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN())));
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
    // -3 * 2^30 is -3221225472; adding 2^32 gives 1073741824, which is 2^30 again.
    EXPECT_EQ(wrap_mul(-3, 1 << 30), 1 << 30);
    EXPECT_EQ(wrap_neg(INT32_MIN), INT32_MIN);
    EXPECT_EQ(wrap_shl(-1, 31), INT32_MIN);
    EXPECT_EQ(wrap_shl(0x12345678, 8), 0x34567800);
    EXPECT_EQ(sar(-1, 3), -1);
    // The shift rounds toward minus infinity: -9 / 8 = -1.125 gives -2, where div_trunc would give
    // -1.
    EXPECT_EQ(sar(-9, 3), -2);
}

TEST(DivTrunc, TruncatesTowardZero) {
    EXPECT_EQ(div_trunc(-7, 2), -3);
    EXPECT_EQ(div_trunc(7, -2), -3);
    EXPECT_EQ(div_trunc(-5120, 257), -19);
    // The true quotient 2^31 does not fit, and plain division would be undefined in C++, so the
    // wrapped value is expected.
    EXPECT_EQ(div_trunc(INT32_MIN, -1), INT32_MIN);
}

}  // namespace
}  // namespace tesmarak
