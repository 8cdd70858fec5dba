// The whole program on the headless machine: every way start-up can fail, Esc at once, all the
// scenes in order, and a second run in the same process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/observer.h"
#include "effects/effects.h"
#include "music/embedded_module.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "support/picture_png.h"
#include "support/run_hashes.h"
#include "support/scene_table.h"
#include "support/scripted_music.h"

namespace tesmarak {
namespace {

// Runs the demo with scripted music in place of the player and reads the results from the
// simulated machine's records. The script's sync bytes decide when a scene ends, a key or an
// injected fault ends a run early, and an observer notes what is shown. The machine, the script
// and the observer are global state: each run needs a machine reset and a script before it, and an
// observer must be removed before the variables it writes to go away.
constexpr int FRAMES_PER_SCENE = 3;

// Each scene sees 0 for two frames, then its end value.
uint8_t scene_by_scene(int call) {
    // Call 5 gives scene index 1 and remainder 2, so it returns the second scene's end value. The
    // minimum keeps the index inside the table if a run reads on after the last scene.
    const int scene = std::min(call / FRAMES_PER_SCENE, testing::SCENE_COUNT - 1);
    return call % FRAMES_PER_SCENE == FRAMES_PER_SCENE - 1 ? testing::SCENE_END_VALUES[scene] : uint8_t{0};
}

uint64_t picture_hash(const Frame16& picture) {
    testing::Fnv64 h;
    h.add(picture.pixels, sizeof picture.pixels);
    return h.value;
}

struct ShownFrames {
    std::vector<uint64_t> hashes;
    std::vector<uint16_t> sheet;  // contact sheet: one column per scene, one row per frame
    std::vector<int> started;     // the scenes the observer heard start
    std::vector<int> scenes;      // the scene of each frame shown
    std::vector<int> syncs;       // each sync byte read, as scene * 1000 + value
};
constexpr int SHEET_WIDTH = testing::SCENE_COUNT * SCREEN_WIDTH;

void record_start(int scene, void* user) { static_cast<ShownFrames*>(user)->started.push_back(scene); }

void record_sync(int scene, uint8_t value, void* user) {
    // A value is at most 255, so it cannot run into the scene's digits: value 7 in scene 4 is
    // 4007.
    static_cast<ShownFrames*>(user)->syncs.push_back(scene * 1000 + value);
}

void record_frame(int scene, void* user) {
    auto& shown = *static_cast<ShownFrames*>(user);
    // Taken before the hash is added, so the first frame has index 0. Index 7 lands in column 2,
    // row 1.
    const int index = static_cast<int>(shown.hashes.size());
    const Frame16& picture = machine_shown_picture();
    shown.hashes.push_back(picture_hash(picture));
    shown.scenes.push_back(scene);
    const int column = index / FRAMES_PER_SCENE, row = index % FRAMES_PER_SCENE;
    // Surplus frames are still hashed and counted, but have no place on the sheet.
    if (column >= testing::SCENE_COUNT) return;
    shown.sheet.resize(static_cast<std::size_t>(SHEET_WIDTH) * SCREEN_HEIGHT * FRAMES_PER_SCENE);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        // The sheet is as wide as all scenes together, so a picture has to be copied line by line,
        // each line a whole sheet width after the one before.
        std::memcpy(&shown.sheet[(static_cast<std::size_t>(row) * SCREEN_HEIGHT + y) * SHEET_WIDTH + column * SCREEN_WIDTH],
                    &picture.pixels[y * SCREEN_WIDTH], SCREEN_WIDTH * 2);
    }
}

// Checks that the run left nothing behind: no block, mapping or heap block, no call refused.
void expect_everything_released() {
    const MachineHoldings h = machine_holdings();
    EXPECT_EQ(h.dos_blocks, 0);
    EXPECT_EQ(h.mappings, 0);
    EXPECT_EQ(h.heap_blocks, 0);
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(machine_misuses().empty()) << machine_misuses().front();
    EXPECT_FALSE(machine_display().graphics);
}

// The history of a run that got as far as graphics: one mode set, then text mode again. Failures
// before the mode set leave the history empty.
std::vector<uint16_t> mode_set_and_restored() { return {0x4134, 0x0003}; }

TEST(Driver, EscOnTheFirstFrameShutsEverythingDown) {
    machine_reset(MachineConfig{});
    testing::script_music([](int) { return uint8_t{0}; });
    bool graphics_at_stop = false;
    int heap_blocks_at_stop = 0;
    // The hook looks at the machine in the middle of the shutdown, because after the run
    // everything is released and the order could no longer be seen. The module's bytes are
    // compared here for the same reason.
    testing::on_music_stop([&] {
        graphics_at_stop = machine_display().graphics;
        heap_blocks_at_stop = machine_holdings().heap_blocks;
        // The module copy, not the embedded image, went to the player, whole.
        const auto& calls = testing::music_calls();
        EXPECT_NE(calls.last_module, embedded_module_image());
        EXPECT_EQ(std::memcmp(calls.last_module, embedded_module_image(), module_image_size()), 0);
    });
    // The key is pressed before the run starts, so it is already waiting when the first frame is
    // done.
    machine_key(SCAN_ESC);
    run_demo();

    const auto& calls = testing::music_calls();
    EXPECT_EQ(machine_frames_done(), 1);
    EXPECT_EQ(calls.load, 1);
    EXPECT_EQ(calls.start, 1);
    EXPECT_EQ(calls.stop, 1);
    EXPECT_EQ(calls.sync, 1);
    EXPECT_EQ(calls.last_port_request, dos_psp_selector());
    EXPECT_EQ(calls.last_timer_period, 65536u);
    EXPECT_EQ(calls.last_start_position, 0u);
    // The module lies 16384 bytes behind the player's state.
    EXPECT_EQ(calls.last_module, static_cast<const uint8_t*>(calls.last_state) + 16384);
    EXPECT_TRUE(graphics_at_stop);  // the music stops first
    EXPECT_GT(heap_blocks_at_stop, 0);
    EXPECT_EQ(machine_display().history, mode_set_and_restored());
    expect_everything_released();
}

TEST(Driver, BuffersAreAllocatedInOrder) {
    machine_reset(MachineConfig{});
    testing::script_music([](int) { return uint8_t{0}; });
    machine_key(SCAN_ESC);
    run_demo();
    const std::vector<std::size_t> requests = machine_heap_requests();
    // Eight buffers and the music block are the least possible. The assertion also protects the
    // range of eight taken below.
    ASSERT_GE(requests.size(), 9u);
    const std::vector<std::size_t> buffers(requests.begin(), requests.begin() + 8);
    // At 320 x 240, 153600 bytes are 16-bit pixels and 76800 are 8-bit ones. 65536 is 256 x 256.
    EXPECT_EQ(buffers, (std::vector<std::size_t>{153600, 153600, 153600, 76800, 76800, 76800, 65536, 65536}));
    EXPECT_EQ(requests.back(), 516384u);  // the music block last
}

struct StartUpFailure {
    std::string name;
    MachineConfig config;
    // What the scripted player answers to the load: 0 refuses the module, 1 accepts it.
    uint32_t load_result;
    std::vector<uint16_t> history;  // the display's modes: none, or set and back to text
};

// Builds the list and runs the demo once itself to count the heap allocations, so it must finish
// before the first case is set up.
std::vector<StartUpFailure> start_up_failures() {
    std::vector<StartUpFailure> cases;
    // The adapter is judged before any mode is set, hence the empty history.
    auto adapter_case = [&](const std::string& name, auto change) {
        MachineConfig config;
        change(config.adapter);
        cases.push_back({name, config, 1, {}});
    };
    adapter_case("no VBE", [](AdapterDescription& a) { a.vbe_present = false; });
    adapter_case("VBE 1.2", [](AdapterDescription& a) { a.vbe_version = 0x0102; });
    adapter_case("VORTEX 3.0", [](AdapterDescription& a) {
        a.vbe_version = 0x0300;
        a.oem_string = "VORTEX VGA";
    });
    // 0x8000 is -32768 as a signed 16-bit number. An unsigned comparison would take it for a very
    // high version and accept it.
    adapter_case("negative version", [](AdapterDescription& a) { a.vbe_version = 0x8000; });
    // One mode has the size without the depth, the other the depth without the size, so neither
    // may be taken.
    adapter_case("only 15-bit", [](AdapterDescription& a) {
        a.modes = {{0x133, 320, 240, 15}, {0x111, 640, 480, 16}};
    });
    MachineConfig info_fault;
    info_fault.faults = {{MachineCall::ALLOCATE_DOS_MEMORY, 1, 1}};
    cases.push_back({"no block for the information", info_fault, 1, {}});
    MachineConfig map_fault;
    map_fault.faults = {{MachineCall::MAP_PHYSICAL, 1, 1}};
    // The mapping comes after the mode set, so this failure has to restore text mode.
    cases.push_back({"mapping fails", map_fault, 1, mode_set_and_restored()});

    // Every heap allocation of the start-up, in the order a good run makes them: the eight buffers,
    // the object's arrays, the music block.
    machine_reset(MachineConfig{});
    testing::script_music([](int) { return uint8_t{0}; });
    machine_key(SCAN_ESC);
    run_demo();
    const int allocations = static_cast<int>(machine_heap_requests().size());
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(allocations, 9);
    // Counts from 1. Failure n comes after n - 1 successful allocations, so together the cases
    // check the clean-up from every partly built state.
    for (int n = 1; n <= allocations; ++n) {
        MachineConfig config;
        config.faults = {{MachineCall::HEAP_ALLOCATE, n, 1}};
        cases.push_back({"heap allocation " + std::to_string(n), config, 1, mode_set_and_restored()});
    }
    cases.push_back({"module refused", MachineConfig{}, 0, mode_set_and_restored()});
    return cases;
}

TEST(Driver, StartUpFailuresEndQuietlyInTextMode) {
    const std::vector<StartUpFailure> cases = start_up_failures();
    for (const StartUpFailure& c : cases) {
        SCOPED_TRACE(c.name);
        machine_reset(c.config);
        testing::script_music([](int) { return uint8_t{0}; }, c.load_result);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run_demo();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(machine_display().history, c.history);
        EXPECT_EQ(machine_frames_done(), 0);
        EXPECT_EQ(testing::music_calls().start, 0);  // the timer was never touched
        EXPECT_EQ(testing::music_calls().stop, 0);
        expect_everything_released();
    }
}

TEST(Driver, ScenesRunInOrderAndTwoRunsShowTheSameFrames) {
    ShownFrames runs[2];
    for (ShownFrames& frames : runs) {
        machine_reset(MachineConfig{});
        set_demo_observer(DemoObserver{record_start, record_frame, record_sync, &frames});
        testing::script_music(scene_by_scene);
        run_demo();
        // Removed before the records go out of scope, so that no later run writes through the old
        // pointer.
        set_demo_observer(DemoObserver{});
        // A scene that missed its end value would go on reading and change this count.
        EXPECT_EQ(testing::music_calls().sync, testing::SCENE_COUNT * FRAMES_PER_SCENE);  // each ended on its value
        EXPECT_EQ(testing::music_calls().stop, 1);
        EXPECT_EQ(machine_display().history, mode_set_and_restored());
        expect_everything_released();
    }
    EXPECT_EQ(runs[0].hashes.size(), static_cast<std::size_t>(testing::SCENE_COUNT * FRAMES_PER_SCENE));
    EXPECT_EQ(runs[0].hashes, runs[1].hashes);
    // The observer hears each scene start once, in order, and each of its frames and reads.
    std::vector<int> started, scenes, syncs;
    for (int scene = 1; scene <= testing::SCENE_COUNT; ++scene) {
        started.push_back(scene);
        for (int frame = 0; frame < FRAMES_PER_SCENE; ++frame) {
            scenes.push_back(scene);
            // Scenes count from 1 here and in scene_end_value, but from 0 in SCENE_END_VALUES.
            syncs.push_back(scene * 1000 + (frame == FRAMES_PER_SCENE - 1 ? testing::scene_end_value(scene) : 0));
        }
    }
    EXPECT_EQ(runs[0].started, started);
    EXPECT_EQ(runs[0].scenes, scenes);
    EXPECT_EQ(runs[0].syncs, syncs);
    testing::write_rgb565_png(TESMARAK_BINARY_DIR "/tests/driver/scenes.png", runs[0].sheet.data(), SHEET_WIDTH,
                              SCREEN_HEIGHT * FRAMES_PER_SCENE);
    // The frames differ from one another, so the comparison above compares pictures.
    std::vector<uint64_t> distinct = runs[0].hashes;
    std::sort(distinct.begin(), distinct.end());
    // One unchanging picture per scene would give exactly SCENE_COUNT distinct hashes, so more are
    // required. The sort is needed because unique drops only neighbouring duplicates.
    EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), testing::SCENE_COUNT);
}

TEST(Driver, EscInALaterSceneEndsTheRun) {
    struct Helper {
        static void esc_in_second_frame_of_scene_3(int scene, void* user) {
            int& frames = *static_cast<int*>(user);
            // The counter moves only in scene 3, since the second condition is not evaluated for
            // other scenes.
            if (scene == 3 && ++frames == 2) machine_key(SCAN_ESC);
        }
    };
    int frames_of_scene_3 = 0;
    machine_reset(MachineConfig{});
    set_demo_observer(DemoObserver{nullptr, Helper::esc_in_second_frame_of_scene_3, nullptr, &frames_of_scene_3});
    testing::script_music(scene_by_scene);
    run_demo();
    set_demo_observer(DemoObserver{});
    // Three frames each for scenes 1 and 2, then two of scene 3. The script would end scene 3 only
    // on its third read, so it is the key that stops the run.
    EXPECT_EQ(machine_frames_done(), 8);
    EXPECT_EQ(testing::music_calls().stop, 1);
    expect_everything_released();
}

TEST(Driver, SpriteSheetKeepsOnlyTheGlow) {
    std::vector<uint8_t> glyphs(GLYPH_SHEET_WIDTH * GLYPH_SHEET_HEIGHT);  // exactly the sheet, no slack
    // In the rows that are kept the values run from 61 to 206, so a copied pixel is never 0. The
    // remainder by 7 makes neighbouring columns differ, which shows a sideways shift.
    for (std::size_t i = 0; i < glyphs.size(); ++i) glyphs[i] = uint8_t(i / 320 + i % 7 + 1);
    Overlay8 sheet;
    // The fill shows that the rows outside the glow are written as 0 and not merely left alone.
    std::memset(sheet.pixels, 0xAA, sizeof sheet.pixels);
    build_sprite_sheet(glyphs.data(), sheet);
    // Rows 59 and 60, and 199 and 200, lie on either side of the two edges.
    for (int y : {0, 59, 60, 100, 199, 200, 239}) {
        const bool glow = y >= 60 && y < 200;
        for (int x : {0, 1, 319}) {
            EXPECT_EQ(sheet.pixels[y * 320 + x], glow ? glyphs[y * 320 + x] : 0) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tesmarak
