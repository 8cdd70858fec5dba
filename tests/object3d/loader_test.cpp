/*
 * Checks how load_object turns a flat table of 32-bit integers into the global object3d, and how
 * build_shade_table scales values down by level. A table opens with the vertex count, the face
 * count and a flag for texture coordinates; the vertices follow, then the faces. Results land in
 * globals, so the fixture resets that state before and after each test and sets the view size
 * before anything is loaded. Small hand-written tables pin the parsing, the embedded table pins
 * the real object's counts, and injected heap faults check that a failed load gives its memory
 * back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "content/content.h"
#include "object3d/object3d.h"
#include "pc/machine.h"

namespace tesmarak {
namespace {

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        reset_object3d_state();
        view_width = 320;
        view_height = 200;
    }
    void TearDown() override { reset_object3d_state(); }
    Texture32 texture_storage_marker_{};  // only its address is used
};

TEST_F(Loader, ShadeTableDarkensByLevelOver64) {
    build_shade_table();
    struct Case {
        int level, value, expected;
    };
    // An entry is value * level / 64 rounded down: 32 * 255 / 64 = 127.5 gives 127, and at level 1
    // a value must reach 64 before the entry leaves 0.
    const Case cases[] = {{0, 255, 0}, {1, 63, 0}, {1, 64, 1}, {32, 255, 127}, {63, 64, 63}, {63, 255, 251}};
    for (const Case& c : cases)
        EXPECT_EQ(shade_table.entries[c.level * 256 + c.value], c.expected) << c.level << ", " << c.value;
    int largest = 0;
    for (const uint8_t e : shade_table.entries) largest = std::max<int>(largest, e);
    EXPECT_EQ(largest, 251);
}

// Stored coordinates are halved with ties to even; u, v are kept as they stand; faces follow in order.
TEST_F(Loader, HalvesCoordinatesAndReadsUvAndFaces) {
    // 221 / 2 = 110.5 goes down to 110 while 175 / 2 = 87.5 goes up to 88, so neither truncation
    // (87) nor rounding halves away from zero (111) would pass.
    const std::vector<int32_t> table = {
        3, 2, 1,                 //
        221, 193, -55, 7, 250,   // -> 110, 96, -28 (ties to even)
        175, 2, -3, 0, 255,      // -> 88, 1, -2
        -1, 3, 5, 128, 129,      // -> 0, 2, 2
        0, 1, 2, 2, 1, 0,
    };
    ASSERT_TRUE(load_object(table.data(), &texture_storage_marker_));
    ASSERT_EQ(object3d.vertex_count, 3);
    ASSERT_EQ(object3d.face_count, 2);
    EXPECT_EQ(object3d.has_uv, 1);
    const Vertex expected[] = {{110, 96, -28, 7, 250}, {88, 1, -2, 0, 255}, {0, 2, 2, 128, 129}};
    for (int i = 0; i < 3; ++i) {
        const Vertex& v = object3d.vertices[i];
        EXPECT_EQ((std::vector<int32_t>{v.x, v.y, v.z, v.u, v.v}),
                  (std::vector<int32_t>{expected[i].x, expected[i].y, expected[i].z, expected[i].u, expected[i].v}))
            << "vertex " << i;
    }
    // Face 1 starts at integer 3 + 3 * 5 + 3 = 21; its descending indices would show up a loader
    // that reorders corners.
    const Face& f1 = object3d.faces[1];
    EXPECT_EQ((std::vector<int32_t>{f1.index0, f1.index1, f1.index2}), (std::vector<int32_t>{2, 1, 0}));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(object3d.faces[i].texture, &texture_storage_marker_);
    EXPECT_EQ(object3d.render_mode, RENDER_MODE_TEXTURED);
}

TEST_F(Loader, FormatFlagZeroReadsThreeIntegersAVertex) {
    const std::vector<int32_t> table = {
        2, 1, 0,          //
        10, 20, 30,       //
        -10, -20, -30,    //
        1, 0, 1,          // the face, at 3 + 3 * 2
    };
    ASSERT_TRUE(load_object(table.data(), &texture_storage_marker_));
    EXPECT_EQ(object3d.has_uv, 0);
    EXPECT_EQ(object3d.vertices[1].x, -5);
    EXPECT_EQ(object3d.vertices[1].z, -15);
    // With the flag at 0 the table has no texture coordinates to read, so both must come out as 0.
    EXPECT_EQ(object3d.vertices[1].u, 0);
    EXPECT_EQ(object3d.vertices[1].v, 0);
    const Face& f = object3d.faces[0];
    EXPECT_EQ((std::vector<int32_t>{f.index0, f.index1, f.index2}), (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(Loader, LeavesTheEyeAtItsSetUpPlaceUntilTheFirstCameraUpdate) {
    ASSERT_TRUE(load_object(object_table(), &texture_storage_marker_));
    EXPECT_EQ(object3d.camera, &camera);
    EXPECT_EQ(object3d.centre_x, 160);
    // Half of the 320 x 200 view chosen in SetUp.
    EXPECT_EQ(object3d.centre_y, 100);
    EXPECT_EQ(object3d.depth_offset, 0);
    EXPECT_EQ((std::vector<int32_t>{camera.home_x, camera.home_y, camera.home_z}), (std::vector<int32_t>{0, 0, 570}));
    // The eye does not start at the home place: loading leaves its z at -256 while home z is 570.
    EXPECT_EQ((std::vector<int32_t>{camera.eye_x, camera.eye_y, camera.eye_z}), (std::vector<int32_t>{0, 0, -256}));
    EXPECT_EQ((std::vector<int32_t>{camera.target_x, camera.target_y, camera.target_z}),
              (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(camera.angle_x, 0.0f);
    EXPECT_EQ(camera.angle_y, 0.0f);
    EXPECT_EQ(camera.angle_z, 0.0f);
}

TEST_F(Loader, EmbeddedTableLoadsAllOfTheObject) {
    ASSERT_EQ(object_table_size(), static_cast<std::size_t>(OBJECT_TABLE_INTS));
    ASSERT_TRUE(load_object(object_table(), &texture_storage_marker_));
    EXPECT_EQ(object3d.vertex_count, 147);
    EXPECT_EQ(object3d.face_count, 290);
    EXPECT_EQ(object3d.has_uv, 1);
    const int32_t* t = object_table();
    const Face& last = object3d.faces[289];
    // The faces begin at 3 + 147 * 5 = 738, so the last one is at 738 + 289 * 3 = 1605.
    EXPECT_EQ((std::vector<int32_t>{last.index0, last.index1, last.index2}),
              (std::vector<int32_t>{t[1605], t[1606], t[1607]}));
    unload_object();
    EXPECT_EQ(object3d.vertices, nullptr);
    EXPECT_EQ(object3d.faces, nullptr);
}

// Each of the four arrays in turn fails to allocate: loading reports it and holds nothing.
TEST_F(Loader, FailedAllocationLeavesNothingAllocated) {
    for (int failing = 1; failing <= 4; ++failing) {
        MachineConfig config;
        // Later rounds matter most: when the fourth allocation fails, the three blocks already
        // obtained must be released for the count to return to 0.
        config.faults = {MachineFault{MachineCall::HEAP_ALLOCATE, failing, 1}};
        machine_reset(config);
        EXPECT_FALSE(load_object(object_table(), &texture_storage_marker_)) << "allocation " << failing;
        EXPECT_EQ(machine_holdings().heap_blocks, 0) << "allocation " << failing;
        EXPECT_EQ(object3d.vertices, nullptr);
        EXPECT_EQ(object3d.faces, nullptr);
    }
    // The last fault would still be configured here, so the machine is reset before the load that
    // must succeed.
    machine_reset(MachineConfig{});
    ASSERT_TRUE(load_object(object_table(), &texture_storage_marker_));
    EXPECT_EQ(machine_holdings().heap_blocks, 4);
    unload_object();
    EXPECT_EQ(machine_holdings().heap_blocks, 0);
}

}  // namespace
}  // namespace tesmarak
