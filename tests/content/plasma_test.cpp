#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "content/content.h"

namespace tesmarak {
namespace {

struct MapPoint {
    int x, y;
    int expected;
};

std::unique_ptr<PlasmaMap> make_map(uint32_t amplitude, uint32_t seed, uint8_t fill = 0) {
    auto map = std::make_unique<PlasmaMap>();
    std::memset(map->values, fill, sizeof map->values);
    generate_plasma(*map, amplitude, seed);
    return map;
}

// The first level's points show the random terms (-416 at the first centre), the wrapped neighbours
// of the edge passes, and the clamp of a negative sum at the second level's first centre.
TEST(Plasma, DemoMapsAtTheirFirstPoints) {
    const auto a = make_map(983, 14479);
    const auto b = make_map(894, 18751);
    const MapPoint points_a[] = {{0, 0, 141}, {128, 128, 37}, {0, 128, 96}, {128, 0, 30}};
    const MapPoint points_b[] = {{0, 0, 134}, {128, 128, 1}, {0, 128, 160}, {128, 0, 59}, {64, 64, 0}};
    for (const MapPoint& p : points_a) EXPECT_EQ(a->values[p.y * 256 + p.x], p.expected) << p.x << "," << p.y;
    for (const MapPoint& p : points_b) EXPECT_EQ(b->values[p.y * 256 + p.x], p.expected) << p.x << "," << p.y;
}

TEST(Plasma, ZeroAmplitudeGivesAFlatMap) {
    const auto map = make_map(0, 14479);
    for (int k = 0; k < 65536; ++k) ASSERT_EQ(map->values[k], 141) << k;
}

TEST(Plasma, OnlyTheLow16BitsOfTheAmplitudeCount) {
    const auto plain = make_map(983, 14479);
    const auto high = make_map(65536 + 983, 14479);
    EXPECT_EQ(std::memcmp(plain->values, high->values, 65536), 0);
}

// Every point is written before it is read, so the previous content of the buffer cannot leak in.
TEST(Plasma, ResultIgnoresWhatTheBufferHeld) {
    const auto zeros = make_map(894, 18751, 0x00);
    const auto ones = make_map(894, 18751, 0xFF);
    EXPECT_EQ(std::memcmp(zeros->values, ones->values, 65536), 0);
}

// Deeper levels have no published values; this hash of both demo maps guards them against drift.
TEST(Plasma, DemoMapsAreStable) {
    const auto a = make_map(983, 14479);
    const auto b = make_map(894, 18751);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const PlasmaMap* map : {a.get(), b.get()})
        for (uint8_t v : map->values) hash = (hash ^ v) * 16777619u;
    EXPECT_EQ(hash, 1898436265u);
}

}  // namespace
}  // namespace tesmarak
