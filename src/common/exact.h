// The exact arithmetic every renderer shares: x86 results for conversions, 32-bit wrap-around,
// truncating division. Each helper states its rounding; none has undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tesmarak {

// The value an x86 float-to-int conversion gives when the result does not fit ("integer indefinite").
inline constexpr int32_t INT32_INDEFINITE = std::numeric_limits<int32_t>::min();
inline constexpr int64_t INT64_INDEFINITE = std::numeric_limits<int64_t>::min();

// nearbyint(x) in the default rounding mode (to nearest, ties to even), without a library call:
// below 2^52, adding and then taking away 2^52 leaves |x| rounded to a whole number, ties to even.
// NaN, infinities and values from 2^52 on are whole already and come back unchanged.
inline double round_half_even(double x) {
    constexpr double TWO_52 = 4503599627370496.0;
    const double magnitude = std::fabs(x);
    if (!(magnitude < TWO_52)) return x;
    return std::copysign((magnitude + TWO_52) - TWO_52, x);
}

// round(x): nearest integer, ties to even; NaN or out of int32 range gives INT32_INDEFINITE.
inline int32_t round_to_int(double x) {
    const double r = round_half_even(x);
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return INT32_INDEFINITE;
    return static_cast<int32_t>(r);
}
inline int32_t round_to_int(float x) { return round_to_int(static_cast<double>(x)); }

// round(x) to 64 bits: nearest, ties to even; NaN or out of int64 range gives INT64_INDEFINITE.
inline int64_t round_to_int64(double x) {
    const double r = round_half_even(x);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_INDEFINITE;
    return static_cast<int64_t>(r);
}

// 32-bit two's-complement arithmetic that wraps modulo 2^32.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrap_neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// a << n, the bits shifted out of 32 lost (n 0 to 31).
inline int32_t wrap_shl(int32_t a, int n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
// a >> n, arithmetic: rounds toward minus infinity (n 0 to 31).
inline constexpr int32_t sar(int32_t a, int n) { return a >> n; }

// a / b truncating toward zero; b must not be 0. INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t div_trunc(int32_t a, int32_t b) {
    if (b == -1) return wrap_neg(a);
    return a / b;
}

// floor(a / 2^n) for the "signed product shifted right" idiom on 64-bit products.
inline constexpr int64_t sar64(int64_t a, int n) { return a >> n; }

// Single-precision helpers: each rounds the double-precision result to float once.
inline float sin_f(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cos_f(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

}  // namespace tesmarak
