// The sine tables, the seven screen-space lookup tables and the object renderer's view size.
#include <cmath>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/processors.h"

#if TESMARAK_HAVE_THREADS
#include <atomic>
#include <exception>
#include <thread>
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#endif

#include "common/exact.h"
#include "content/content.h"
#include "parallel/parallel.h"

namespace tesmarak {

SineTable sine_table;
SineTable cosine_table;
ScreenTable radius_table, angle_table, double_angle_table, depth_table, ripple_table, sphere_latitude_table,
    sphere_longitude_table;
QuadrantView sphere_view, ripple_view, tunnel_view, polar_view;
int32_t view_width;
int32_t view_height;

namespace {

constexpr double SINE_TABLE_PI = 3.14159;                     // the tables' turn is 2 x 3.14159, not 2 pi
constexpr double HALF_TURN_UNITS = 0.3183099524062959;        // 1 / 3.141592: 256 units per half turn
constexpr double FULL_TURN_UNITS = 40.73838319541694;         // 256 / 6.284: 256 units per full turn
constexpr double DEPTH_SCALE = 32.0 * 216.0;                  // depth = 6912 / distance
constexpr double RIPPLE_PHASE = 6.284 * 0.015625;             // ripple period of 64 units of t
constexpr uint8_t RIPPLE_CENTRE = 32;

// Low 8 bits of the two's-complement value.
inline uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

inline double distance(int x, int y) { return std::sqrt(static_cast<double>(x * x + y * y)); }

}  // namespace

namespace {

// Where the view ray of pixel (px, py) meets the sphere (x and z of the hit) and the latitude.
struct SphereHit {
    float x, z;
    uint8_t latitude;
};

// The view ray of pixel (px, py) from the centre of a unit sphere; components are kept in single
// precision, sums in double. The ray is level at py = 148 and always points forward (dz > 0).
SphereHit hit_sphere(int px, int py) {
    constexpr double PIXEL_SCALE = 1.0 / 120.0;
    constexpr float RADIUS = 1.0f;
    const float eye[3] = {0.0f, 0.0f, 0.0f};

    const float d[3] = {static_cast<float>((px - 160) * PIXEL_SCALE),
                        static_cast<float>((py - 100) * PIXEL_SCALE - 0.4), 0.7f};
    const double length = std::sqrt(static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] +
                                    static_cast<double>(d[2]) * d[2]);
    float dir[3];
    for (int i = 0; i < 3; ++i) dir[i] = static_cast<float>(d[i] / length);

    double a = 0.0, b = 0.0, c = -static_cast<double>(RADIUS) * RADIUS;
    for (int i = 0; i < 3; ++i) {
        a += static_cast<double>(dir[i]) * dir[i];
        b += 2.0 * static_cast<double>(eye[i]) * dir[i];
        c += static_cast<double>(eye[i]) * eye[i];
    }
    const double s = std::sqrt(b * b - 4.0 * a * c);
    const double t1 = (s - b) / (2.0 * a);
    const double t2 = (-b - s) / (2.0 * a);
    const double t = t1 > 0.0 ? t1 : t2;

    float p[3];
    for (int i = 0; i < 3; ++i) p[i] = static_cast<float>(eye[i] + t * dir[i]);
    const double p_length = std::sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] +
                                      static_cast<double>(p[2]) * p[2]);
    return SphereHit{p[0], p[2], low_byte(round_to_int(128.0 + 128.0 * std::asin(p[1] / p_length)))};
}

#if defined(__SSE2__)
inline __m128d to_float(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

// hit_sphere of pixels (px, py) and (px + 1, py) in two double lanes, the same operations in the
// same order where they can change a bit.
void hit_sphere_pair(int px, int py, SphereHit* hits) {
    constexpr double PIXEL_SCALE = 1.0 / 120.0;
    const __m128d zero = _mm_setzero_pd();
    const __m128d d0 = to_float(_mm_mul_pd(_mm_setr_pd(px - 160, px + 1 - 160), _mm_set1_pd(PIXEL_SCALE)));
    const __m128d d1 = _mm_set1_pd(static_cast<float>((py - 100) * PIXEL_SCALE - 0.4));
    const __m128d d2 = _mm_set1_pd(0.7f);
    const __m128d length =
        _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, d0), _mm_mul_pd(d1, d1)), _mm_mul_pd(d2, d2)));
    const __m128d dir[3] = {to_float(_mm_div_pd(d0, length)), to_float(_mm_div_pd(d1, length)),
                            to_float(_mm_div_pd(d2, length))};
    // The eye at the centre (0, 0, 0), the radius 1: b = 0 + (2 * 0) dir is +0 and c = -1, so the
    // root is sqrt(4a) exactly, t1 = root / 2a is positive and is the t taken.
    __m128d a = zero;
    for (int i = 0; i < 3; ++i) a = _mm_add_pd(a, _mm_mul_pd(dir[i], dir[i]));
    const __m128d root = _mm_sqrt_pd(_mm_mul_pd(_mm_set1_pd(4.0), a));
    const __m128d t = _mm_div_pd(root, _mm_mul_pd(_mm_set1_pd(2.0), a));
    __m128d p[3];
    for (int i = 0; i < 3; ++i) p[i] = to_float(_mm_add_pd(zero, _mm_mul_pd(t, dir[i])));
    const __m128d p_length =
        _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(p[0], p[0]), _mm_mul_pd(p[1], p[1])), _mm_mul_pd(p[2], p[2])));
    alignas(16) double x[2], y[2], z[2], r[2];
    _mm_store_pd(x, p[0]);
    _mm_store_pd(y, p[1]);
    _mm_store_pd(z, p[2]);
    _mm_store_pd(r, p_length);
    for (int i = 0; i < 2; ++i) {
        const float py_f = static_cast<float>(y[i]);
        hits[i] = SphereHit{static_cast<float>(x[i]), static_cast<float>(z[i]),
                            low_byte(round_to_int(128.0 + 128.0 * std::asin(py_f / r[i])))};
    }
}
#endif

uint8_t sphere_longitude(const SphereHit& hit) {
    return low_byte(round_to_int(std::atan2(static_cast<double>(hit.z), static_cast<double>(hit.x)) * 256.0 *
                                 HALF_TURN_UNITS));
}

// The hit of the pixel mirrored about column 160 (px - 160 negated): every step above is odd or
// even in that offset and rounds alike for both signs (the sum b stays +0), so x changes sign and
// nothing else changes.
SphereHit mirrored(const SphereHit& hit) { return SphereHit{hit.x == 0.0f ? hit.x : -hit.x, hit.z, hit.latitude}; }

}  // namespace

void build_sine_tables() {
    for (int i = 0; i < 256; ++i) {
        const double theta = i * (1.0 / 256.0) * SINE_TABLE_PI * 2.0;
        sine_table.values[i] = round_to_int(256.0 * std::sin(theta));
        cosine_table.values[i] = round_to_int(256.0 * std::cos(theta));
    }
}

namespace {

constexpr double PI = 3.141592653589793;

// A value worked out through a mirror (pi minus an angle, a negated angle or cosine) lies within a
// few units in the last place of the one the library gives for the pixel itself, so it rounds to
// the same whole number unless it lies within this slack of a half; there the pixel is computed
// on its own.
constexpr double MIRROR_SLACK = 1e-6;
// Whether v, whose nearest whole number is `whole`, lies clear of the halves by that slack.
inline bool clear_of_half(double v, double whole) { return std::fabs(v - whole) < 0.5 - MIRROR_SLACK; }

// The angle, double-angle and depth entries of pixel i at (x, y) from its angle a and cos(a). A
// mirrored pair is checked and, where it could round otherwise, replaced by the pixel's own.
// Column x = 0, where the depth's quotient is undefined, repeats column x = -1 of its row. Every
// value lies within +-6912, so its rounding converts to int as it stands.
inline void store_polar(int i, int x, int y, double a, double c, bool mirrored) {
    double half_turns = a * 256.0 * HALF_TURN_UNITS, turns = a * FULL_TURN_UNITS;
    double depth = x == 0 ? 0.0 : c * DEPTH_SCALE / x;
    double whole[3] = {round_half_even(half_turns), round_half_even(turns), round_half_even(depth)};
    if (mirrored && !(clear_of_half(half_turns, whole[0]) && clear_of_half(turns, whole[1]) &&
                      clear_of_half(depth, whole[2]))) {
        a = std::atan2(y, x);
        whole[0] = round_half_even(a * 256.0 * HALF_TURN_UNITS);
        whole[1] = round_half_even(a * FULL_TURN_UNITS);
        whole[2] = x == 0 ? 0.0 : round_half_even(std::cos(a) * DEPTH_SCALE / x);
    }
    double_angle_table.entries[i] = low_byte(static_cast<int32_t>(whole[0]));
    angle_table.entries[i] = low_byte(static_cast<int32_t>(whole[1]));
    depth_table.entries[i] = x == 0 ? depth_table.entries[i - 1] : low_byte(static_cast<int32_t>(whole[2]));
}

// The polar tables' rows y = -m and, for m from 1 to 119, y = m. The library's angle and cosine
// are taken for the upper row's pixels left of the centre column and on it; every other pixel of
// the two rows has them through a mirror: (x, -y) has the angle -a and the cosine c, (-x, y) the
// angle pi - a (-pi - a below the axis) and the cosine -c. The distance is the same for all four.
void fill_polar_rows(int m, const uint8_t* ripple_of_radius) {
    double angle[161], cosine[161];  // x = -160 .. 0 of row -m
    uint8_t radius[161];
    for (int x = -160; x <= 0; ++x) {
        angle[x + 160] = std::atan2(-m, x);
        cosine[x + 160] = x == 0 ? 0.0 : std::cos(angle[x + 160]);
        radius[x + 160] = static_cast<uint8_t>(round_to_int(distance(x, m)));
    }
    const auto fill_row = [&](int y, double sign) {
        const int row = (y + 120) * SCREEN_WIDTH;
        const bool mirrored = y != -m;
        for (int x = -160; x <= 0; ++x) {
            const int i = row + x + 160;
            radius_table.entries[i] = radius[x + 160];
            ripple_table.entries[i] = ripple_of_radius[radius[x + 160]];
            store_polar(i, x, y, sign * angle[x + 160], cosine[x + 160], mirrored);
        }
        const double pi_signed = y < 0 ? -PI : PI;
        for (int x = 1; x < 160; ++x) {
            const int i = row + x + 160;
            radius_table.entries[i] = radius[160 - x];
            ripple_table.entries[i] = ripple_of_radius[radius[160 - x]];
            store_polar(i, x, y, pi_signed - sign * angle[160 - x], -cosine[160 - x], true);
        }
    };
    fill_row(-m, 1.0);
    if (m >= 1 && m <= 119) fill_row(m, -1.0);
}

// The sphere tables' row py. The right half's hits mirror the left half's, and so do their
// longitudes: atan2(z, -x) is pi - atan2(z, x) for the forward (z > 0) hits.
void fill_sphere_row(int py) {
    SphereHit left[161];  // x = -160 .. 0
#if defined(__SSE2__)
    for (int x = -160; x < 0; x += 2) hit_sphere_pair(x + 160, py, left + x + 160);
    left[160] = hit_sphere(160, py);
#else
    for (int x = -160; x <= 0; ++x) left[x + 160] = hit_sphere(x + 160, py);
#endif
    double longitude[161];
    const int row = py * SCREEN_WIDTH;
    for (int x = -160; x <= 0; ++x) {
        const SphereHit& hit = left[x + 160];
        longitude[x + 160] = std::atan2(static_cast<double>(hit.z), static_cast<double>(hit.x));
        sphere_latitude_table.entries[row + x + 160] = hit.latitude;
        sphere_longitude_table.entries[row + x + 160] =
            low_byte(round_to_int(longitude[x + 160] * 256.0 * HALF_TURN_UNITS));
    }
    for (int x = 1; x < 160; ++x) {
        const SphereHit& hit = left[160 - x];
        const double half_turns = (PI - longitude[160 - x]) * 256.0 * HALF_TURN_UNITS;
        const double whole = round_half_even(half_turns);  // within +-257: converts as it stands
        sphere_latitude_table.entries[row + x + 160] = hit.latitude;
        sphere_longitude_table.entries[row + x + 160] = hit.z > 0.0f && clear_of_half(half_turns, whole)
                                                            ? low_byte(static_cast<int32_t>(whole))
                                                            : sphere_longitude(mirrored(hit));
    }
}

// The ripple of each rounded distance from the centre, 0 to 200 (a corner).
constexpr int MAX_RADIUS = 200;
struct RippleOfRadius {
    uint8_t of[MAX_RADIUS + 1];
};
RippleOfRadius ripple_of_radius() {
    RippleOfRadius ripple;
    ripple.of[0] = RIPPLE_CENTRE;
    for (int r = 1; r <= MAX_RADIUS; ++r) {
        // t = 128 (r << 18)^0.1, then a sine ripple of amplitude 32 on top.
        const int32_t t = round_to_int(128.0 * std::pow(static_cast<double>(r) * 262144.0, 0.1));
        ripple.of[r] = low_byte(round_to_int(t + 32.0 * std::sin(t * RIPPLE_PHASE)));
    }
    return ripple;
}

// Row pair m: rows 120 - m and 120 + m (the second only for m from 1 to 119).
constexpr int ROW_PAIRS = 121;
void fill_row_pair(int m, const RippleOfRadius& ripple) {
    fill_polar_rows(m, ripple.of);
    fill_sphere_row(120 - m);
    if (m >= 1 && m <= 119) fill_sphere_row(120 + m);
}

void build_views() {
    build_quadrant_view(sphere_longitude_table, sphere_latitude_table, sphere_view);
    build_quadrant_view(angle_table, ripple_table, ripple_view);
    build_quadrant_view(double_angle_table, depth_table, tunnel_view);
    build_quadrant_view(angle_table, radius_table, polar_view);
}

#if TESMARAK_HAVE_THREADS
// The thread of start_screen_tables, and what tells it to give up. A program that exits while
// it runs (its window gone, say) stops it first, so that no thread is left to the exit.
std::atomic<bool> tables_abandoned{false};
struct TableThread {
    std::thread thread;
    ~TableThread() {
        tables_abandoned.store(true, std::memory_order_relaxed);
        if (thread.joinable()) thread.join();
    }
};
TableThread table_thread;

void build_in_background(bool lowest_priority) {
#if defined(__linux__)
    // Sharing the one processor with the frames, it takes only the time they leave.
    if (lowest_priority) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#else
    (void)lowest_priority;
#endif
    const RippleOfRadius ripple = ripple_of_radius();
    for (int m = 0; m < ROW_PAIRS; ++m) {
        if (tables_abandoned.load(std::memory_order_relaxed)) return;
        fill_row_pair(m, ripple);
    }
    build_views();
}
#endif

}  // namespace

// Rows are filled in pairs mirrored about the centre row, the pairs shared among the render
// threads.
void build_screen_tables() {
    const RippleOfRadius ripple = ripple_of_radius();
    for_each_band(ROW_PAIRS, 4, [&](int first, int end) {
        for (int m = first; m < end; ++m) fill_row_pair(m, ripple);
    });
    build_views();
}

void start_screen_tables() {
#if TESMARAK_HAVE_THREADS
    finish_screen_tables();
    tables_abandoned.store(false, std::memory_order_relaxed);
    try {
        table_thread.thread = std::thread(build_in_background, usable_processors() == 1);
        return;
    } catch (const std::exception&) {
        // No thread to be had: built here instead.
    }
#endif
    build_screen_tables();
}

void finish_screen_tables() {
#if TESMARAK_HAVE_THREADS
    if (table_thread.thread.joinable()) table_thread.thread.join();
#endif
}

void abandon_screen_tables() {
#if TESMARAK_HAVE_THREADS
    tables_abandoned.store(true, std::memory_order_relaxed);
    finish_screen_tables();
#endif
}

void build_quadrant_view(const ScreenTable& u_table, const ScreenTable& v_table, QuadrantView& view) {
    for (int k = 0; k < QUADRANT_VIEW_HEIGHT; ++k)
        for (int j = 0; j < QUADRANT_VIEW_WIDTH; ++j) {
            const int e = 2 * k * SCREEN_WIDTH + 2 * j;
            view.indices[k * QUADRANT_VIEW_WIDTH + j] =
                static_cast<uint16_t>(v_table.entries[e] << 8 | u_table.entries[e]);
        }
}

SpherePixel trace_sphere_pixel(int px, int py) {
    const SphereHit hit = hit_sphere(px, py);
    return SpherePixel{hit.latitude, sphere_longitude(hit)};
}

void reset_content_state() {
    std::memset(&mixed_texture, 0, sizeof mixed_texture);
    std::memset(&mixed_texture_565, 0, sizeof mixed_texture_565);
    std::memset(&mixed_texture_32, 0, sizeof mixed_texture_32);
    std::memset(&sine_table, 0, sizeof sine_table);
    std::memset(&cosine_table, 0, sizeof cosine_table);
    for (ScreenTable* table : {&radius_table, &angle_table, &double_angle_table, &depth_table, &ripple_table,
                               &sphere_latitude_table, &sphere_longitude_table})
        std::memset(table, 0, sizeof *table);
    for (QuadrantView* view : {&sphere_view, &ripple_view, &tunnel_view, &polar_view})
        std::memset(view, 0, sizeof *view);
    view_width = 0;
    view_height = 0;
}

}  // namespace tesmarak
