// Rotation into view space, projection to the 320 x 200 view, and the orbiting eye.
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#define TESMARAK_PACKED_ROTATION 1
#endif

#include "common/exact.h"
#include "object3d/object3d.h"

namespace tesmarak {

Rotation make_rotation(float ax, float ay, float az) {
    return Rotation{std::sin(static_cast<double>(ax)), std::cos(static_cast<double>(ax)),
                    std::sin(static_cast<double>(ay)), std::cos(static_cast<double>(ay)),
                    std::sin(static_cast<double>(az)), std::cos(static_cast<double>(az))};
}

Point3 rotate_point(const Rotation& r, Point3 point, int32_t tx, int32_t ty, int32_t tz) {
    const double x = wrap_add(point.x, tx), y = wrap_add(point.y, ty), z = wrap_add(point.z, tz);
    // Each axis rounds its results to integers before the next axis reads them.
    const int32_t z1 = round_to_int(r.cos_x * z - r.sin_x * y);
    const int32_t y1 = round_to_int(r.sin_x * z + r.cos_x * y);
    const int32_t z2 = round_to_int(r.cos_y * z1 - r.sin_y * x);
    const int32_t x2 = round_to_int(r.sin_y * z1 + r.cos_y * x);
    const int32_t x3 = round_to_int(r.cos_z * x2 - r.sin_z * y1);
    const int32_t y3 = round_to_int(r.sin_z * x2 + r.cos_z * y1);
    return Point3{x3, y3, z2};
}

namespace {

#if defined(TESMARAK_PACKED_ROTATION)
// rotate_point with each axis's two results as one pair of doubles. The pair (c * p - s * q,
// s * p + c * q) is (c, s) * p + (s, c) * q * (-1, 1): the same products and sums, the negation
// exact. cvtpd2dq rounds as round_to_int: to nearest, ties to even, and a result that is not
// an int32 becomes INT32_INDEFINITE.
Point3 rotate_point_packed(const Rotation& r, Point3 point, int32_t tx, int32_t ty, int32_t tz) {
    const __m128d minus_plus = _mm_setr_pd(-1.0, 1.0);
    const auto turn = [&](double c, double s, __m128d p, __m128d q) {
        const __m128d sum = _mm_add_pd(_mm_mul_pd(_mm_setr_pd(c, s), p),
                                       _mm_mul_pd(_mm_mul_pd(_mm_setr_pd(s, c), q), minus_plus));
        return _mm_cvtpd_epi32(sum);  // two int32 in the low lanes
    };
    const double x = wrap_add(point.x, tx), y = wrap_add(point.y, ty), z = wrap_add(point.z, tz);
    const __m128i zy1 = turn(r.cos_x, r.sin_x, _mm_set1_pd(z), _mm_set1_pd(y));  // z1, y1
    const __m128d z1 = _mm_cvtepi32_pd(zy1);
    const __m128i zx2 = turn(r.cos_y, r.sin_y, _mm_unpacklo_pd(z1, z1), _mm_set1_pd(x));  // z2, x2
    const __m128d x2 = _mm_cvtepi32_pd(_mm_shuffle_epi32(zx2, 0x55));
    const __m128i xy3 = turn(r.cos_z, r.sin_z, _mm_unpacklo_pd(x2, x2), _mm_unpackhi_pd(z1, z1));  // x3, y3
    return Point3{_mm_cvtsi128_si32(xy3), _mm_cvtsi128_si32(_mm_shuffle_epi32(xy3, 0x55)), _mm_cvtsi128_si32(zx2)};
}
#endif

}  // namespace

Point3 rotate_point(Point3 point, float ax, float ay, float az, int32_t tx, int32_t ty, int32_t tz) {
    return rotate_point(make_rotation(ax, ay, az), point, tx, ty, tz);
}

void rotate_direction(const Rotation& r, float direction[3]) {
    // Every coordinate is kept as float between the axes.
    const double x = direction[0], y = direction[1], z = direction[2];
    const float z1 = static_cast<float>(r.cos_x * z - r.sin_x * y);
    const float y1 = static_cast<float>(r.sin_x * z + r.cos_x * y);
    const float z2 = static_cast<float>(r.cos_y * z1 - r.sin_y * x);
    const float x2 = static_cast<float>(r.sin_y * z1 + r.cos_y * x);
    const float x3 = static_cast<float>(r.cos_z * x2 - r.sin_z * y1);
    const float y3 = static_cast<float>(r.sin_z * x2 + r.cos_z * y1);
    direction[0] = x3;
    direction[1] = y3;
    direction[2] = z2;
}

void rotate_direction(float direction[3], float ax, float ay, float az) {
    // Directions turn about x by -ax.
    rotate_direction(make_rotation(-ax, ay, az), direction);
}

void transform_object(Object3D& object) {
    const Camera& view = *object.camera;
    const Rotation own_rotation = make_rotation(object.angle_x, object.angle_y, object.angle_z);
    const Rotation view_rotation = make_rotation(view.angle_x, view.angle_y, view.angle_z);
    // Without an own rotation (sines 0, cosines 1) each axis gives back its integer coordinates
    // exactly (c * z - s * y is z, and rounding a whole number keeps it), so that turn is skipped.
    const bool turned = !(own_rotation.sin_x == 0.0 && own_rotation.cos_x == 1.0 && own_rotation.sin_y == 0.0 &&
                          own_rotation.cos_y == 1.0 && own_rotation.sin_z == 0.0 && own_rotation.cos_z == 1.0);
    for (int32_t i = 0; i < object.vertex_count; ++i) {
        const Vertex& model = object.vertices[i];
        const Point3 at{model.x, model.y, model.z};
#if defined(TESMARAK_PACKED_ROTATION)
        const Point3 own = turned ? rotate_point_packed(own_rotation, at, 0, 0, 0) : at;
        const Point3 p = rotate_point_packed(view_rotation, own, view.target_x, view.target_y, view.target_z);
#else
        const Point3 own = turned ? rotate_point(own_rotation, at, 0, 0, 0) : at;
        const Point3 p = rotate_point(view_rotation, own, view.target_x, view.target_y, view.target_z);
#endif
        object.transformed[i].x = p.x;
        object.transformed[i].y = p.y;
        object.transformed[i].z = p.z;
    }
}

void project_object(Object3D& object) {
    for (int32_t i = 0; i < object.vertex_count; ++i) {
        const Vertex& p = object.transformed[i];
        const int32_t d = wrap_add(wrap_add(p.z, object.depth_offset), PROJECTION_DISTANCE);
        const int32_t q = d | 1;  // never 0
        const int32_t a = wrap_mul(p.x, PROJECTION_DISTANCE), b = wrap_mul(p.y, PROJECTION_DISTANCE);
#if defined(__SSE2__)
        if (q != -1) {
            // Both quotients by one double division, truncated: exact, since the double quotient
            // is off by at most |a / q| * 2^-53 < 1 / |q|, and a quotient that is not whole lies
            // at least 1 / |q| from every whole number.
            const __m128i both = _mm_cvttpd_epi32(
                _mm_div_pd(_mm_setr_pd(a, b), _mm_set1_pd(static_cast<double>(q))));
            object.screen[i].sx = wrap_add(object.centre_x, _mm_cvtsi128_si32(both));
            object.screen[i].sy = wrap_add(object.centre_y, _mm_cvtsi128_si32(_mm_shuffle_epi32(both, 0x55)));
            object.screen[i].depth = d;
            continue;
        }
#endif
        object.screen[i].sx = wrap_add(object.centre_x, div_trunc(a, q));
        object.screen[i].sy = wrap_add(object.centre_y, div_trunc(b, q));
        object.screen[i].depth = d;
    }
}

void aim_camera(Camera& view) {
    const int32_t dx = wrap_sub(view.target_x, view.eye_x);
    const int32_t dy = wrap_sub(view.target_y, view.eye_y);
    const int32_t dz = wrap_sub(view.target_z, view.eye_z);
    view.angle_x = static_cast<float>(-std::atan2(static_cast<double>(dy), static_cast<double>(dz)));
    const int32_t squares = wrap_add(wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy)), wrap_mul(dz, dz));
    float length = static_cast<float>(std::sqrt(static_cast<double>(squares)));
    if (length == 0.0f) length = 1.0f;
    const float t = static_cast<float>(static_cast<double>(dx) / static_cast<double>(length));
    view.angle_y = t == 0.0f ? 0.0f : static_cast<float>(std::asin(static_cast<double>(t)));
}

void update_camera(Camera& view, float ox, float oy, float oz) {
    const Point3 eye = rotate_point(Point3{view.home_x, view.home_y, view.home_z}, ox, oy, oz, 0, 0, 0);
    view.eye_x = eye.x;
    view.eye_y = eye.y;
    view.eye_z = eye.z;
    aim_camera(view);
}

}  // namespace tesmarak
