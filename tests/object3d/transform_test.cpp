/*
 * Checks the path a model point takes to the screen, and the camera angles that path uses. A point
 * gets the object's own rotation, then the view's translation and rotation, each axis rounded to
 * integers, and then a division by its distance. Fixed cases pin the order and direction of the
 * turns and the truncation, while the pseudo-random cases compare whole results with separate
 * rotate_point calls and plain integer division. The fixture joins the two steps through one
 * vertex: transform_object writes it and project_object reads it, so a test can also fill it by
 * hand to check projection alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "object3d/object3d.h"

namespace tesmarak {
namespace {

// The cosine of this float is about -4.4e-8, not 0. Multiplied by coordinates of 10 or 256 it
// still rounds to 0, so the integer cases below can expect exact results.
constexpr float HALF_PI = static_cast<float>(3.141592653589793 / 2);
constexpr float QUARTER_PI = static_cast<float>(3.141592653589793 / 4);
constexpr float PI_F = static_cast<float>(3.141592653589793);

// A vector lets one EXPECT_EQ compare all three coordinates and print them together on failure.
std::vector<int32_t> xyz(Point3 p) { return {p.x, p.y, p.z}; }

TEST(RotatePoint, TranslatesThenRotatesAboutXYZRoundingAfterEachAxis) {
    struct Case {
        Point3 point;
        float ax, ay, az;
        Point3 translation;
        Point3 expected;
    };
    const Case cases[] = {
        {{17, -23, 41}, 0, 0, 0, {0, 0, 0}, {17, -23, 41}},
        {{0, 10, 0}, HALF_PI, 0, 0, {0, 0, 0}, {0, 0, -10}},
        {{0, 0, 10}, 0, HALF_PI, 0, {0, 0, 0}, {10, 0, 0}},
        {{10, 0, 0}, 0, 0, HALF_PI, {0, 0, 0}, {0, 10, 0}},
        // Translation comes first: (5, 0, 0) + (0, 10, 0) then about x.
        {{5, 0, 0}, HALF_PI, 0, 0, {0, 10, 0}, {5, 0, -10}},
        // After x: (0, 1, -1) from 0.707 and -0.707; after y: x and z become -1. Rounding only
        // at the end would give (0, 1, 0).
        {{0, 1, 0}, QUARTER_PI, QUARTER_PI, 0, {0, 0, 0}, {-1, 1, -1}},
    };
    for (const Case& c : cases) {
        const Point3 r = rotate_point(c.point, c.ax, c.ay, c.az, c.translation.x, c.translation.y, c.translation.z);
        EXPECT_EQ(xyz(r), xyz(c.expected)) << c.ax << " " << c.ay << " " << c.az;
    }
}

TEST(RotateDirection, TurnsTheOtherWayAboutXAndKeepsFloats) {
    float d[3] = {0, 0, 256};
    rotate_direction(d, PI_F, 0, 0);
    EXPECT_EQ(d[0], 0.0f);
    // The sine of PI_F is about -8.7e-8, which leaves roughly 2e-5 in y after scaling by 256,
    // hence a tolerance here. The cosine rounds to exactly -1, so z can be compared exactly.
    EXPECT_NEAR(d[1], 0.0f, 1e-3f);
    EXPECT_EQ(d[2], -256.0f);

    // About x by -pi/2: +z goes to -y, where rotate_point's +pi/2 takes it to +y.
    float e[3] = {0, 0, 256};
    rotate_direction(e, HALF_PI, 0, 0);
    EXPECT_FLOAT_EQ(e[1], -256.0f);
    EXPECT_EQ(rotate_point({0, 0, 256}, HALF_PI, 0, 0, 0, 0, 0).y, 256);

    // y and z rotate as rotate_point does, without rounding.
    float f[3] = {1, 0, 0};
    rotate_direction(f, 0, 0, QUARTER_PI);
    EXPECT_FLOAT_EQ(f[0], 0.70710677f);
    EXPECT_FLOAT_EQ(f[1], 0.70710677f);
}

class Projection : public ::testing::Test {
protected:
    // The object only points at the fixture's members, one vertex at each stage, so vertex_count
    // must stay 1. Angles, target and depth_offset begin at zero from the braces below, and a test
    // sets only those it needs.
    void SetUp() override {
        object_.vertex_count = 1;
        object_.vertices = &model_;
        object_.transformed = &view_;
        object_.screen = &screen_;
        object_.centre_x = 160;
        object_.centre_y = 100;
        object_.camera = &camera_;
    }
    Object3D object_{};
    Camera camera_{};
    Vertex model_{}, view_{};
    ScreenVertex screen_{};
};

// The stored depth is z + 256 + depth_offset, and the divisor is that depth with its low bit set,
// so it can't be zero. For x = 100 and z = -128 the depth is 128 and the divisor 129: 100 * 256 /
// 129 = 198, plus the centre 160 gives 358. The depth itself keeps its even value, 128.
TEST_F(Projection, DividesByTheDistanceWithItsLowBitSetTruncatingTowardZero) {
    struct Case {
        int32_t x, y, z, depth_offset;
        int32_t sx, sy, depth;
    };
    const Case cases[] = {
        {10, -20, 0, 0, 169, 81, 256},   // divisor 257: 9.96 and -19.92 truncate
        {10, -20, 1, 0, 169, 81, 257},   // odd distance: divisor 257 again
        {100, 50, -128, 0, 358, 199, 128},  // divisor 129
        {-30, 7, 20, -20, 131, 106, 256},   // the offset shifts the distance
    };
    for (const Case& c : cases) {
        // Written directly, without transform_object, so only the projection is under test.
        view_ = Vertex{c.x, c.y, c.z, 0, 0};
        object_.depth_offset = c.depth_offset;
        project_object(object_);
        EXPECT_EQ((std::vector<int32_t>{screen_.sx, screen_.sy, screen_.depth}),
                  (std::vector<int32_t>{c.sx, c.sy, c.depth}))
            << c.x << " " << c.y << " " << c.z;
    }
}

TEST_F(Projection, TransformAppliesTheObjectsAnglesBeforeTheView) {
    model_ = Vertex{10, 0, 0, 3, 4};
    object_.angle_z = HALF_PI;   // (10, 0, 0) -> (0, 10, 0)
    // The order shows in the result: turning about x first would leave (10, 0, 0) in place, and
    // the turn about z would then end at (0, 10, 0).
    camera_.angle_x = HALF_PI;   // then -> (0, 0, -10)
    transform_object(object_);
    EXPECT_EQ((std::vector<int32_t>{view_.x, view_.y, view_.z}), (std::vector<int32_t>{0, 0, -10}));

    // The target is added after the object's own turn: (0, 10, 0) becomes (5, 10, 0), then (5, 0,
    // -10). Added before it, the 5 would be turned about z as well and end up in z.
    camera_.target_x = 5;  // the view translates by the target before it rotates
    transform_object(object_);
    EXPECT_EQ((std::vector<int32_t>{view_.x, view_.y, view_.z}), (std::vector<int32_t>{5, 0, -10}));
}

// With no own angles (and with -0, whose sines are -0) the points turn by the view alone, as
// through both rotations, at the ends of the 32-bit range too.
TEST_F(Projection, NoOwnRotationKeepsTheModelPointsExactly) {
    camera_.angle_x = 0.7f;
    camera_.angle_y = -1.9f;
    camera_.angle_z = 2.6f;
    camera_.target_z = 300;
    const Point3 points[] = {{10, -20, 30}, {2147483647, -2147483647 - 1, 12345}, {-99999999, 77777777, -1}};
    for (float zero : {0.0f, -0.0f}) {
        object_.angle_x = object_.angle_y = object_.angle_z = zero;
        for (const Point3& p : points) {
            model_ = Vertex{p.x, p.y, p.z, 0, 0};
            transform_object(object_);
            const Point3 own = rotate_point(p, zero, zero, zero, 0, 0, 0);
            const Point3 expected = rotate_point(own, camera_.angle_x, camera_.angle_y, camera_.angle_z,
                                                 camera_.target_x, camera_.target_y, camera_.target_z);
            EXPECT_EQ((std::vector<int32_t>{view_.x, view_.y, view_.z}),
                      (std::vector<int32_t>{expected.x, expected.y, expected.z}))
                << p.x << " " << zero;
        }
    }
}

// Pseudo-random points, small and near the ends of the 32-bit range, turned by pseudo-random
// own and view angles: the same points as the two rotate_point calls; projected, the same
// truncated quotients as integer division, negative and -1 divisors included.
TEST_F(Projection, ManyPointsAsRotatePointAndIntegerDivision) {
    // A fixed seed makes each run draw the same points, so the n printed on failure identifies a
    // repeatable case.
    uint32_t seed = 5;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed;
    };
    for (int n = 0; n < 4000; ++n) {
        const int32_t range = n % 3 == 0 ? 300 : n % 3 == 1 ? 100000000 : 2147483647;
        // For the largest range the modulus is 2 * 2147483647 + 1 = 4294967295, which still fits
        // in 32 unsigned bits. The subtraction is done in 64 bits because the remainder can exceed
        // the signed 32-bit range.
        const auto coordinate = [&] { return static_cast<int32_t>(static_cast<int64_t>(next() % (2u * static_cast<uint32_t>(range) + 1u)) - range); };
        // Gives angles from -9.7 to just under 9.7 radians, more than a full turn either way.
        const auto angle = [&] { return static_cast<float>(static_cast<int32_t>(next() % 20000u) - 10000) * 0.00097f; };
        model_ = Vertex{coordinate(), coordinate(), coordinate(), 0, 0};
        // Even n have no own rotation and odd n do. As the range goes by n % 3, both kinds meet
        // all three ranges.
        object_.angle_x = n % 2 ? angle() : 0.0f;
        object_.angle_y = n % 2 ? angle() : 0.0f;
        object_.angle_z = n % 2 ? angle() : 0.0f;
        camera_.angle_x = angle();
        camera_.angle_y = angle();
        camera_.angle_z = angle();
        camera_.target_x = coordinate() % 1000;
        transform_object(object_);
        const Point3 own = rotate_point(Point3{model_.x, model_.y, model_.z}, object_.angle_x, object_.angle_y,
                                        object_.angle_z, 0, 0, 0);
        const Point3 p = rotate_point(own, camera_.angle_x, camera_.angle_y, camera_.angle_z, camera_.target_x,
                                      camera_.target_y, camera_.target_z);
        ASSERT_EQ((std::vector<int32_t>{view_.x, view_.y, view_.z}), (std::vector<int32_t>{p.x, p.y, p.z})) << n;

        // Replaces the transformed point with a fresh one. Every fifth z is -256, -257 or -258,
        // giving distances 0, -1 and -2 and so divisors 1, -1 and -1, which random coordinates
        // would hardly ever reach.
        view_ = Vertex{coordinate(), coordinate(), n % 5 == 0 ? -256 - static_cast<int32_t>(next() % 3u) : coordinate(), 0, 0};
        object_.depth_offset = 0;
        project_object(object_);
        // The sum is unsigned so that a z near the top of the range wraps instead of overflowing a
        // signed integer.
        const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(view_.z) + 256u), q = d | 1;
        const auto divide = [q](int32_t a) {
            const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(a) * 256u);
            // The product with 256 keeps its low 32 bits and may come out as -2147483648. Dividing
            // that by -1 overflows, so this divisor is handled by an unsigned negation, which
            // wraps back to the same value.
            return q == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(scaled)) : scaled / q;
        };
        ASSERT_EQ((std::vector<int32_t>{screen_.sx, screen_.sy, screen_.depth}),
                  (std::vector<int32_t>{static_cast<int32_t>(160u + static_cast<uint32_t>(divide(view_.x))),
                                        static_cast<int32_t>(100u + static_cast<uint32_t>(divide(view_.y))), d}))
            << n;
    }
}

// With d as target minus eye, angle_x is -atan2(dy, dz) and angle_y is the arc sine of dx over the
// distance. In the second case the eye is at (0, 570, 0), so dy = -570 and dz = 0 give +pi/2.
TEST(UpdateCamera, RotatesTheHomeAndAimsAtTheTarget) {
    struct Case {
        float ox, oy, oz;
        int32_t eye_x, eye_y, eye_z;
        float angle_x, angle_y;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 570, -PI_F, 0},         // the scene's first update: looking back along z
        {HALF_PI, 0, 0, 0, 570, 0, HALF_PI, 0},  // eye below the target
        {0, HALF_PI, 0, 570, 0, 0, -0.0f, -HALF_PI},
    };
    for (const Case& c : cases) {
        Camera cam{0, 0, 570, 0, 0, -256, 0, 0, 0, 0, 0, 0};
        update_camera(cam, c.ox, c.oy, c.oz);
        EXPECT_EQ((std::vector<int32_t>{cam.eye_x, cam.eye_y, cam.eye_z}),
                  (std::vector<int32_t>{c.eye_x, c.eye_y, c.eye_z}));
        EXPECT_EQ(cam.angle_x, c.angle_x);
        // EXPECT_EQ treats -0 and 0 as equal, so the sign of a zero angle is not checked here.
        EXPECT_EQ(cam.angle_y, c.angle_y);
        EXPECT_EQ(cam.angle_z, 0.0f);
    }
    EXPECT_EQ(-PI_F, -3.1415927f);
}

// With no distance between eye and target, dx over the distance would be 0 / 0. The angles start
// at 1, so the expected zeros must have been written by the call.
TEST(UpdateCamera, EyeOnTheTargetGivesZeroAngles) {
    Camera cam{0, 0, 0, 9, 9, 9, 0, 0, 0, 1.0f, 1.0f, 0};
    update_camera(cam, 0.3f, 0.2f, 0.1f);
    EXPECT_EQ((std::vector<int32_t>{cam.eye_x, cam.eye_y, cam.eye_z}), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(cam.angle_x, 0.0f);
    EXPECT_EQ(cam.angle_y, 0.0f);
}

TEST(UpdateCamera, AngleYIsTheArcSineOfTheSideStepOverTheDistance) {
    // eye (300, 0, 400) after no rotation: dx = -300 over L = 500.
    Camera cam{300, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    update_camera(cam, 0, 0, 0);
    // The quotient is expected as a float before it is widened for asin: -0.6f and the double -0.6
    // differ, and the comparison is exact.
    EXPECT_EQ(cam.angle_y, static_cast<float>(std::asin(static_cast<double>(-0.6f))));
    EXPECT_EQ(cam.angle_x, static_cast<float>(-std::atan2(0.0, -400.0)));
}

}  // namespace
}  // namespace tesmarak
