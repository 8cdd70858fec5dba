// The soundtrack under libopenmpt, as a musician opening the exported .xm hears it. Its top octave
// is the same under libxmp's linear interpolation (what the player mixes with) and libopenmpt's
// windowed-sinc resampler: the 18-24 kHz share of the whole energy within 2 dB. A note played
// faster than the output rate, or a sample whose top reaches its own Nyquist limit, folds energy
// into that band under linear interpolation only. And the mix holds the player's targets there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if SOUNDTRACK_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

#include "analysis.h"
#include "mix_targets.h"
#include "soundtrack.h"

namespace tesmarak::soundtrack {
namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SoundtrackResamplers, TopOctaveAgreesWithLibopenmpt) {
#if !SOUNDTRACK_HAVE_OPENMPT
    FAIL() << "libopenmpt was not found when this test was built: install Debian's libopenmpt-dev";
#else
    const std::vector<uint8_t> xm = read_bytes(std::string(TESMARAK_SOURCE_DIR) + "/assets/soundtrack.xm");
    ASSERT_FALSE(xm.empty());
    Rendering xmp;
    ASSERT_TRUE(render_xm(xm, xmp));

    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(xm.data(), xm.size(), nullptr, nullptr, nullptr, nullptr,
                                                             &error, nullptr, nullptr);
    ASSERT_NE(mod, nullptr) << "libopenmpt cannot load the soundtrack (error " << error << ")";
    std::vector<int16_t> mpt;
    std::vector<int16_t> buffer(2 * 4096);
    for (;;) {  // one pass, libopenmpt's defaults (8-tap interpolation, full stereo separation)
        const std::size_t frames = openmpt_module_read_interleaved_stereo(mod, RENDER_RATE, 4096, buffer.data());
        if (frames == 0) break;
        mpt.insert(mpt.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    }
    openmpt_module_destroy(mod);
    ASSERT_GT(mpt.size(), xmp.pcm.size() * 9 / 10);

    const double under_xmp = band_share_db(xmp.pcm, 18000.0, 24000.0);
    const double under_openmpt = band_share_db(mpt, 18000.0, 24000.0);
    std::printf("18-24 kHz: %.1f dB of the whole energy under libxmp, %.1f dB under libopenmpt\n", under_xmp, under_openmpt);
    EXPECT_NEAR(under_xmp, under_openmpt, 2.0);

    // The mix's targets, measured with libxmp's timing. libopenmpt plays every XM at a lower master
    // gain: most order positions of this song come out 2.4 to 2.6 dB below libxmp (a few where
    // envelopes, slides and fadeouts differ between the two a little more), so its loudness is held
    // 2.5 LU below the player's.
    const std::vector<uint8_t> image = read_bytes(std::string(TESMARAK_SOURCE_DIR) + "/assets/soundtrack.mxm");
    ASSERT_FALSE(image.empty());
    const MixFigures m = mix_figures(mpt, xmp, image);
    std::printf("libopenmpt: below 60 Hz %.1f %%, 1-4 kHz %.1f %%, %.1f LUFS, %.2f dBTP, range %.1f LU\n",
                100 * m.balance.below_60_hz, 100 * m.balance.from_1_to_4_khz, m.loudness.integrated_lufs, m.true_peak_dbtp,
                m.loudness.range_lu);
    const std::vector<FrameRange> positions = position_ranges(xmp);
    std::vector<double> gaps;
    for (std::size_t pos = 0; pos + 1 < positions.size(); ++pos)
        gaps.push_back(rms_dbfs(xmp.pcm, positions[pos]) - rms_dbfs(mpt, positions[pos]));
    std::sort(gaps.begin(), gaps.end());
    const double median_gap = gaps[gaps.size() / 2];
    std::printf("libopenmpt %.1f dB below libxmp in the median order position (%.1f to %.1f)\n", median_gap, gaps.front(),
                gaps.back());
    EXPECT_NEAR(median_gap, 2.5, 0.3);  // a gain of the renderer, not of the song
    expect_mix_targets(m, -17.0 - 2.5);
#endif
}

}  // namespace
}  // namespace tesmarak::soundtrack
