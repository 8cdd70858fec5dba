// The XM translation, checked through what libxmp loads from it.
#include <gtest/gtest.h>
#include <xmp.h>

#include <memory>

#include "music/module_writer.h"
#include "music/module_xm.h"
#include "small_module.h"

namespace tesmarak {
namespace {

using testing::small_module;

// A libxmp context holding the translated module.
struct LoadedXm {
    xmp_context ctx = xmp_create_context();
    xmp_module* mod = nullptr;
    explicit LoadedXm(const std::vector<uint8_t>& xm) {
        if (xmp_load_module_from_memory(ctx, xm.data(), static_cast<long>(xm.size())) != 0) return;
        xmp_module_info info;
        xmp_get_module_info(ctx, &info);
        mod = info.mod;
    }
    ~LoadedXm() {
        if (mod) xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    const xmp_event& event(int pattern, int channel, int row) const {
        return mod->xxt[mod->xxp[pattern]->index[channel]]->event[row];
    }
};

TEST(MxmToXm, HeaderAndOrders) {
    const std::vector<uint8_t> img = write_module_image(small_module());
    const std::vector<uint8_t> xm = mxm_to_xm(img.data());
    LoadedXm x(xm);
    ASSERT_NE(nullptr, x.mod);
    EXPECT_EQ(8, x.mod->chn);
    EXPECT_EQ(3, x.mod->len);
    EXPECT_EQ(1, x.mod->rst);
    EXPECT_EQ(2, x.mod->ins);
    EXPECT_EQ(3, x.mod->spd);
    EXPECT_EQ(140, x.mod->bpm);
    EXPECT_EQ(1, x.mod->xxo[0]);
    EXPECT_EQ(0, x.mod->xxo[1]);
    EXPECT_EQ(1, xm[74] & 1);  // linear frequency table
    EXPECT_TRUE(mxm_to_xm(std::vector<uint8_t>(64, 0).data()).empty());
}

TEST(MxmToXm, EffectsBecomeXmCommandsOrVanish) {
    struct Case {
        uint8_t effect, parameter;
        uint8_t xm_type, xm_parameter;  // 0, 0: no effect
    };
    const Case cases[] = {
        {EFFECT_SYNC, 5, 0, 0},
        {EFFECT_SYNC_EXTENDED, 5, 0, 0},
        {EFFECT_NOTE_CUT, 0x32, 14, 0xC2},       // only the low nibble goes with the sub-command
        {EFFECT_PATTERN_DELAY, 0x12, 14, 0xE2},
        {EFFECT_FINE_PORTA_UP, 0x04, 14, 0x14},
        {EFFECT_EXTENDED_BASE, 1, 0, 0},         // E0y filter does nothing
        {EFFECT_EXTENDED_BASE + 5, 3, 0, 0},     // nor does E5y fine tune
        {14, 0x12, 0, 0},                        // the bare E number
        {18, 0x11, 0, 0},
        {30, 0x11, 0, 0},
        {52, 1, 0, 0},
        {200, 1, 0, 0},
        {EFFECT_SPEED_TEMPO, 0, 0, 0},           // ignored, not "stop the song"
        {EFFECT_SPEED_TEMPO, 0x7D, 15, 0x7D},
        {EFFECT_SET_VOLUME, 0x70, 12, 0x40},     // above 64 taken as 64
        {EFFECT_EXTRA_FINE_PORTA, 0x25, 33, 0x25},
        {EFFECT_EXTRA_FINE_PORTA, 0x35, 0, 0},
        {EFFECT_ARPEGGIO, 0x37, 0, 0x37},
        {EFFECT_KEY_OFF, 4, 20, 4},
        {EFFECT_MULTI_RETRIGGER, 0x83, 27, 0x83},
        {EFFECT_PATTERN_BREAK, 0x12, 13, 0x12},
    };
    ModuleDescription d = small_module();
    ModulePattern p;
    for (const Case& c : cases) p.rows.push_back({{5, 0, 0, 0, c.effect, c.parameter}});
    d.patterns.push_back(p);
    const std::vector<uint8_t> img = write_module_image(d);
    ASSERT_FALSE(img.empty());
    LoadedXm x(mxm_to_xm(img.data()));
    ASSERT_NE(nullptr, x.mod);
    int row = 0;
    for (const Case& c : cases) {
        const xmp_event& e = x.event(2, 5, row++);
        EXPECT_EQ(c.xm_type, e.fxt) << "effect " << int(c.effect) << " parameter " << int(c.parameter);
        EXPECT_EQ(c.xm_parameter, e.fxp) << "effect " << int(c.effect) << " parameter " << int(c.parameter);
    }
}

TEST(MxmToXm, NotesVolumesAndInstruments) {
    ModuleDescription d = small_module();
    d.patterns[1].rows[1] = {{1, 49, 2, 0x55, 0, 0}, {2, MXM_KEY_OFF, 0, 0xC4, 0, 0}, {4, 12, 3, 0x10, 0, 0}};
    LoadedXm x(mxm_to_xm(write_module_image(d).data()));
    ASSERT_NE(nullptr, x.mod);
    // libxmp counts notes from C-0 = 12 and volumes from 1.
    EXPECT_EQ(49 + 12, x.event(1, 1, 1).note);
    EXPECT_EQ(2, x.event(1, 1, 1).ins);
    EXPECT_EQ(64 + 1, x.event(1, 1, 1).vol);  // 0x55 holds as 0x50
    EXPECT_EQ(XMP_KEY_OFF, x.event(1, 2, 1).note);
    EXPECT_EQ(0, x.event(1, 4, 1).ins);       // instrument 3 of 2 is ignored
    EXPECT_EQ(12 + 12, x.event(1, 4, 1).note);
    EXPECT_EQ(0 + 1, x.event(1, 4, 1).vol);
    EXPECT_EQ(14, x.event(1, 0, 2).fxt);      // note cut at tick 2
    EXPECT_EQ(0xC2, x.event(1, 0, 2).fxp);
    EXPECT_EQ(XMP_KEY_OFF, x.event(1, 0, 2).note);
    EXPECT_EQ(0, x.event(0, 7, 0).fxt);       // the sync command is gone
    EXPECT_EQ(0, x.event(0, 7, 0).fxp);
}

TEST(MxmToXm, EnvelopesSamplesAndPitch) {
    ModuleDescription d = small_module();
    d.instruments[0].vibrato_type = 1;  // sawtooth: XM's ramp (2)
    d.instruments[1].samples[0].pitch_offset = 3 * 256 + 101;  // odd: 50.5/128 rounds to even 50
    LoadedXm x(mxm_to_xm(write_module_image(d).data()));
    ASSERT_NE(nullptr, x.mod);
    const xmp_instrument& a = x.mod->xxi[0];
    // Durations 10, 20 become tick positions 0, 10, 30.
    EXPECT_EQ(XMP_ENVELOPE_ON | XMP_ENVELOPE_SUS | XMP_ENVELOPE_LOOP, a.aei.flg);
    ASSERT_EQ(3, a.aei.npt);
    EXPECT_EQ((std::vector<int>{0, 64, 10, 32, 30, 0}),
              (std::vector<int>{a.aei.data[0], a.aei.data[1], a.aei.data[2], a.aei.data[3], a.aei.data[4], a.aei.data[5]}));
    EXPECT_EQ(1, a.aei.sus);
    EXPECT_EQ(0, a.aei.lps);
    EXPECT_EQ(1, a.aei.lpe);
    EXPECT_EQ(0, a.pei.flg & XMP_ENVELOPE_ON);  // the neutral panning envelope is off
    // Without an envelope the volume envelope is on and flat, so key off fades.
    const xmp_instrument& b = x.mod->xxi[1];
    EXPECT_EQ(XMP_ENVELOPE_ON, b.aei.flg);
    ASSERT_EQ(2, b.aei.npt);
    EXPECT_EQ(64, b.aei.data[1]);
    EXPECT_EQ(64, b.aei.data[3]);
    EXPECT_EQ(2, a.sub[0].vwf);
    EXPECT_EQ(4 * 4, a.sub[0].vde);  // libxmp keeps the depth x 4

    const xmp_sample& s8 = x.mod->xxs[a.sub[0].sid];
    EXPECT_EQ(4, s8.len);
    EXPECT_EQ(1, s8.lps);
    EXPECT_EQ(4, s8.lpe);
    EXPECT_EQ(XMP_SAMPLE_LOOP | XMP_SAMPLE_LOOP_BIDIR, s8.flg & (XMP_SAMPLE_LOOP | XMP_SAMPLE_LOOP_BIDIR | XMP_SAMPLE_16BIT));
    EXPECT_EQ((std::vector<int8_t>{5, 8, 2, -1}),
              (std::vector<int8_t>(reinterpret_cast<const int8_t*>(s8.data), reinterpret_cast<const int8_t*>(s8.data) + 4)));
    EXPECT_EQ(40, a.sub[0].vol);
    EXPECT_EQ(128, a.sub[0].pan);  // the module keeps the channel's panning: samples are centred
    // -300/256 semitone: relative note -2, fine tune 106/128.
    EXPECT_EQ(-2, a.sub[0].xpo);
    EXPECT_EQ(106, a.sub[0].fin);

    const xmp_sample& s16 = x.mod->xxs[b.sub[0].sid];
    EXPECT_TRUE(s16.flg & XMP_SAMPLE_16BIT);
    EXPECT_EQ(0, s16.flg & XMP_SAMPLE_LOOP);
    ASSERT_EQ(3, s16.len);
    const int16_t* w = reinterpret_cast<const int16_t*>(s16.data);
    EXPECT_EQ((std::vector<int16_t>{1000, -1000, 32767}), (std::vector<int16_t>(w, w + 3)));
    EXPECT_EQ(3, b.sub[0].xpo);
    EXPECT_EQ(50, b.sub[0].fin);
}

}  // namespace
}  // namespace tesmarak
