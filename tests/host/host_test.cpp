// The SDL host on a real X server: the display memory appears in the window, scaled; F12 saves
// it; Esc and closing the window reach port 0x60.
#include <gtest/gtest.h>

#include <png.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "host/sdl/sdl_audio.h"
#include "host/sdl/sdl_host.h"
#include "support/picture_png.h"
#include "video/vbe.h"
#include "xvfb.h"

// SDL's X11 video loads the system's GL and D-Bus libraries, which keep (and, once unloaded,
// leave unattributable) a few allocations to process exit. The leak check is left to the
// headless tests of our own code; the sanitizers' other checks stay on here.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tesmarak {
namespace {

using Clock = std::chrono::steady_clock;

// Distinct in every channel, asymmetric in x and y, so a flip, an offset or a channel swap shows.
struct Channels {
    int r5, g6, b5;
};
Channels pattern(int x, int y) { return {x % 32, y % 64, (x / 32 + y / 24 * 3) % 32}; }

// The pattern in the display memory of `mode`.
void show_pattern(const VideoMode& mode) {
    auto* pixels = reinterpret_cast<uint16_t*>(mode.frame_buffer);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const Channels c = pattern(x, y);
            pixels[y * SCREEN_WIDTH + x] = static_cast<uint16_t>(c.r5 << 11 | c.g6 << 5 | c.b5);
        }
    }
}

class SdlHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.running());
        std::string error;
        ASSERT_TRUE(sdl_host_open(SdlHostOptions{2, false}, error)) << error;
        window = sdl_host_x11_window();
        ASSERT_NE(window, 0ul);
        MachineConfig config;
        config.host.show = [](const Frame16& picture, void*) { sdl_host_show(picture); };
        config.host.pump = [](void*) { sdl_host_pump(); };
        machine_reset(config);
        vbe_reset_state();
    }
    void TearDown() override { sdl_host_close(); }

    // Reads port 0x60 (which lets the host take its events) until it gives `code`, for 5 seconds.
    bool port_sees(uint8_t code) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (port_in(KEYBOARD_DATA_PORT) == code) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Pixels of the window that do not show the pattern at `factor` from (x0, y0), black around it.
    long mismatches(int width, int height, int x0, int y0, int factor) {
        const std::vector<unsigned char> rgb = testing::window_pixels(window, width, height);
        if (rgb.empty()) return -1;
        long wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                const int sx = (x - x0) / factor, sy = (y - y0) / factor;
                const bool inside = x >= x0 && y >= y0 && sx < SCREEN_WIDTH && sy < SCREEN_HEIGHT;
                const Channels c = inside ? pattern(sx, sy) : Channels{0, 0, 0};
                wrong += (p[0] >> 3) != c.r5 || (p[1] >> 2) != c.g6 || (p[2] >> 3) != c.b5;
            }
        }
        return wrong;
    }

    // Shows the frame again until the window holds it (the server may take a moment).
    long settled_mismatches(int width, int height, int x0, int y0, int factor) {
        long wrong = -1;
        for (int attempt = 0; attempt < 50 && wrong != 0; ++attempt) {
            display_frame_done();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            wrong = mismatches(width, height, x0, y0, factor);
        }
        return wrong;
    }

    testing::Xvfb xvfb;
    unsigned long window = 0;
};

TEST_F(SdlHostTest, FrameBufferAppearsScaledInTheWindow) {
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    show_pattern(*mode);
    EXPECT_EQ(settled_mismatches(640, 480, 0, 0, 2), 0);

    // 1000 x 700 fits 2x (3x would need 960 x 720): centred, black around it. Moved to the
    // corner first, so that all of it stays on the server's screen and can be read.
    const std::string id = std::to_string(window);
    ASSERT_EQ(testing::run_command("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1000 700"), 0);
    EXPECT_EQ(settled_mismatches(1000, 700, 180, 110, 2), 0);
    testing::write_rgb_png(TESMARAK_BINARY_DIR "/tests/host/window_1000x700.png", testing::window_pixels(window, 1000, 700),
                           1000, 700);
    vbe_restore(mode);
}

// F12 writes the picture on the display, pixel for pixel, into the first free name of the
// current directory.
TEST_F(SdlHostTest, F12SavesThePictureOnTheDisplay) {
    const std::filesystem::path dir = std::filesystem::path(TESMARAK_BINARY_DIR) / "tests" / "host" / "f12";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const VideoMode* mode = vbe_set_mode(320, 240, 16);
    ASSERT_NE(mode, nullptr);
    show_pattern(*mode);
    display_frame_done();
    ASSERT_EQ(testing::run_command("xdotool windowfocus --sync " + std::to_string(window) + " key F12"), 0);
    const std::filesystem::path shot = dir / "tesmarak-screenshot-001.png";
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(shot) && Clock::now() < deadline) {
        port_in(VGA_STATUS_PORT);  // lets the host take its events
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::current_path(before);
    vbe_restore(mode);
    ASSERT_TRUE(std::filesystem::exists(shot));

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, 320u);
    ASSERT_EQ(image.height, 240u);
    long wrong = 0;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * SCREEN_WIDTH + x) * 3];
            const Channels c = pattern(x, y);
            wrong += (p[0] >> 3) != c.r5 || (p[1] >> 2) != c.g6 || (p[2] >> 3) != c.b5;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(SdlHostTest, EscKeyReachesTheKeyboardPort) {
    ASSERT_EQ(testing::run_command("xdotool windowfocus --sync " + std::to_string(window) + " key Escape"), 0);
    EXPECT_TRUE(port_sees(SCAN_ESC));
    EXPECT_TRUE(port_sees(SCAN_ESC | SCAN_RELEASE));
}

// F11 and Alt+Enter switch full screen and are not passed on (Alt alone is a key of the PC).
// Without a window manager the X server does not resize the window, so only the switch is seen.
TEST_F(SdlHostTest, F11AndAltEnterToggleFullScreen) {
    const std::string focus = "xdotool windowfocus --sync " + std::to_string(window);
    auto toggled_to = [&](bool fullscreen) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline && sdl_host_fullscreen() != fullscreen) {
            port_in(VGA_STATUS_PORT);  // lets the host take its events
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sdl_host_fullscreen() == fullscreen;
    };
    ASSERT_EQ(testing::run_command(focus + " key F11"), 0);
    EXPECT_TRUE(toggled_to(true));
    ASSERT_EQ(testing::run_command(focus + " key alt+Return"), 0);
    EXPECT_TRUE(toggled_to(false));
    for (int read = 0; read < 8; ++read) {
        const uint8_t code = port_in(KEYBOARD_DATA_PORT) & 0x7F;
        EXPECT_TRUE(code == 0 || code == 0x38) << "scan code " << int(code);  // Alt, nothing else
    }
}

TEST_F(SdlHostTest, ClosingTheWindowActsAsEsc) {
    ASSERT_TRUE(testing::ask_window_to_close(window));
    EXPECT_TRUE(port_sees(SCAN_ESC));
}

TEST(SdlScanCodes, SetOneCodes) {
    EXPECT_EQ(set1_scan_code(41), 0x01u);     // SDL_SCANCODE_ESCAPE
    EXPECT_EQ(set1_scan_code(4), 0x1Eu);      // A
    EXPECT_EQ(set1_scan_code(44), 0x39u);     // space
    EXPECT_EQ(set1_scan_code(82), 0xE048u);   // up: extended
    EXPECT_EQ(set1_scan_code(0), 0u);
}

// The output's volume: steady gains scale every sample, a change ramps across the block, and the
// setting stays within 0 to 100 %.
TEST(SdlAudioVolume, GainsAndRamps) {
    std::vector<int16_t> block(8, 1000);  // four stereo frames
    apply_volume(block.data(), 4, 80, 80);
    EXPECT_EQ(block, std::vector<int16_t>(8, 800));
    std::vector<int16_t> ramp(8, 1000);
    apply_volume(ramp.data(), 4, 100, 0);
    EXPECT_EQ(ramp, (std::vector<int16_t>{1000, 1000, 750, 750, 500, 500, 250, 250}));
    std::vector<int16_t> loud(2, -32768);
    apply_volume(loud.data(), 1, 100, 100);
    EXPECT_EQ(loud[0], -32768);
    sdl_audio_set_volume(130);
    EXPECT_EQ(sdl_audio_volume(), 100);
    sdl_audio_set_volume(-10);
    EXPECT_EQ(sdl_audio_volume(), 0);
    sdl_audio_set_volume(100);
}

}  // namespace
}  // namespace tesmarak
