// Measurements of a rendered soundtrack, as a listener's meters take them: stereo width, the
// loudness and its range, sample and true peaks, the spectral balance and the onsets at the sync
// cues. They work on interleaved 16-bit stereo at RENDER_RATE, from any renderer; the render tool
// prints them and the soundtrack's tests hold them to their targets. The drum-bar meters read the
// song itself: how often a drum bar repeats and how long a section goes without a fill.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "music/module_description.h"
#include "soundtrack.h"

namespace tesmarak::soundtrack {

// A stretch of a rendering, in stereo frames [first, last).
struct FrameRange {
    std::size_t first = 0, last = 0;
};

struct StereoFigures {
    double correlation = 0;  // Pearson correlation of left and right: 1 mono, 0 unrelated
    double side_db = 0;      // level of the side (L - R) / 2 against the mid (L + R) / 2, dB
    double mono_db = 0;      // level of the mono sum (L + R) / 2 against the stereo level
                             // sqrt((L^2 + R^2) / 2), dB: 0 for mono, -3 for two unrelated sides
};
StereoFigures stereo_figures(const std::vector<int16_t>& pcm, FrameRange range);

// RMS level of both channels together, dBFS (full scale 32768); -999 for silence.
double rms_dbfs(const std::vector<int16_t>& pcm, FrameRange range);
// The largest magnitude of any sample in the range, dBFS; -999 for silence.
double peak_dbfs(const std::vector<int16_t>& pcm, FrameRange range);
// Samples at the ends of the 16-bit range (32767 or -32768): what a renderer clipped.
std::size_t clipped_samples(const std::vector<int16_t>& pcm);
// The true peak (ITU-R BS.1770 Annex 2): the largest magnitude of the signal four times
// oversampled, dBTP; -999 for silence. Between samples a waveform can rise above them, and a
// converter or a lossy encoder reproduces those peaks.
double true_peak_dbtp(const std::vector<int16_t>& pcm, FrameRange range);

// EBU R 128 loudness (ITU-R BS.1770 K-weighting, both channels weighted 1): the integrated
// loudness in LUFS (400 ms blocks, 75 % overlap, absolute gate -70 LUFS, relative gate -10 LU)
// and the loudness range in LU (EBU Tech 3342: 3 s short-term blocks every 100 ms, absolute gate
// -70 LUFS, relative gate -20 LU, the spread from the 10th to the 95th percentile).
struct Loudness {
    double integrated_lufs = 0;
    double range_lu = 0;
};
Loudness loudness(const std::vector<int16_t>& pcm);
// The same for a stretch of the rendering on its own (a section's loudness range).
Loudness loudness(const std::vector<int16_t>& pcm, FrameRange range);

// Energy of both channels between `low_hz` and `high_hz` against the whole energy, dB (Welch's
// average of 8,192-point Hann-windowed spectra with half overlap).
double band_share_db(const std::vector<int16_t>& pcm, double low_hz, double high_hz);
// The same as a fraction of the whole energy (0 to 1), over a range of frames.
double band_share(const std::vector<int16_t>& pcm, FrameRange range, double low_hz, double high_hz);

// The balance that decides how a mix carries on small speakers: the share of the energy below
// 60 Hz (what a laptop or a phone cannot play) and from 1 to 4 kHz (where the ear is most
// sensitive and small speakers are at their best), both fractions of the whole.
struct SpectralBalance {
    double below_60_hz = 0;
    double from_1_to_4_khz = 0;
};
SpectralBalance spectral_balance(const std::vector<int16_t>& pcm, FrameRange range);

// Onset bands: the body of a hit, 500 Hz to 4 kHz, and its edge, 4 to 20 kHz. (Below 500 Hz the
// bass, its first harmonics and the kick's ring sustain through the hits that follow them.)
inline constexpr int ONSET_BANDS = 2;
inline constexpr double ONSET_BAND_EDGES_HZ[ONSET_BANDS + 1] = {500.0, 4000.0, 20000.0};
// A broadband onset at frame t: in both bands the energy of the 10 ms after t is at least this
// much above the energy of the 20 ms that end 2 ms before t (a clear drum hit: a snare, a tom
// with a snare, a kick's click with a cymbal; a hat alone or a bass note does not make one).
inline constexpr double ONSET_RISE_DB = 6.0;

struct Onset {
    bool found = false;
    double strength_db = 0;  // the smaller of the two rises at the strongest instant
    double offset_ms = 0;    // where that instant lies, from the asked frame
    std::array<double, ONSET_BANDS> rise_db{};  // its rise in each band
};
// The strongest broadband onset within `window_ms` of `frame`, in the mono sum of the channels:
// the instant where the smaller of the two bands' rises is largest.
Onset onset_near(const std::vector<int16_t>& pcm, std::size_t frame, double window_ms);

// The sync cues of one rendered pass that change the picture, with the frame each row starts at:
// every sync command except a quadrant cue that repeats the flash handled last (order positions
// 14 to 17, which the scene does not show again) and the last cue, which ends the demo.
struct VisibleCue {
    int position = 0, row = 0, value = 0;
    std::size_t frame = 0;
};
std::vector<VisibleCue> visible_cues(const Rendering& rendering, const std::vector<uint8_t>& image);

// The frame of the last sync command, which ends the demo; the rendering's end without one.
std::size_t end_cue_frame(const Rendering& rendering, const std::vector<uint8_t>& image);

// The sections between the credits and the outro, by order positions, each under one scene.
struct SongSection {
    const char* name;
    int first, last;
};
inline constexpr std::array<SongSection, 4> MIDDLE_SECTIONS = {
    {{"particles", 10, 13}, {"quadrants", 14, 17}, {"greetings", 18, 21}, {"object", 22, 25}}};

// The figures of a mix as the demo plays it: from the start to the end cue (after it the demo has
// stopped). `pcm` is any renderer's audio of one pass, `rendering` gives its timing.
struct MixFigures {
    SpectralBalance balance;
    Loudness loudness;
    double true_peak_dbtp = 0;
    std::size_t clipped = 0;
    std::array<double, MIDDLE_SECTIONS.size()> section_range_lu{};
    double end_rms_dbfs = 0;  // the last 200 ms before the end cue
};
MixFigures mix_figures(const std::vector<int16_t>& pcm, const Rendering& rendering, const std::vector<uint8_t>& image);

// The frames of each order position in a rendering (index = order position).
std::vector<FrameRange> position_ranges(const Rendering& rendering);
// The frame at which the first tick of (position, row) starts; the rendering's end when absent.
std::size_t row_frame(const Rendering& rendering, int position, int row);

// The sample rate a note plays its sample at: 8,363 Hz on C-4 (note 49) without a pitch offset,
// a semitone per note and the offset in 1/256 semitone (the linear frequency table).
double playback_rate(int note, int16_t pitch_offset);

// The fastest note of each instrument in a song: where it is played and at what rate.
struct FastestNote {
    int instrument = 0;  // 1-based
    int position = -1, row = 0, note = 0;
    double rate_hz = 0;
};
std::vector<FastestNote> fastest_notes(const ModuleDescription& description);

// The song cut into bars of BAR_TICKS ticks in play order (speed commands followed; a 4/4 bar of
// 16th notes at six ticks a 16th), each with the drum hits that start in it.
inline constexpr int BAR_TICKS = 96;
struct DrumHit {
    int channel = 0;
    int tick = 0;  // from the bar's first tick
    int note = 0, instrument = 0, volume = 0;  // volume: the volume column's 0x10-0x50, else 0
    auto operator<=>(const DrumHit&) const = default;
};
struct DrumBar {
    int position = 0, row = 0;  // where the bar starts
    std::vector<DrumHit> hits;  // in channel, then tick order
};
// `drums`: the instrument numbers (1-based) that count as drums.
std::vector<DrumBar> drum_bars(const ModuleDescription& description, const std::vector<int>& drums);

// The most times in a row that one channel plays the same drum bar, hit for hit with the same
// velocities (bars where the channel plays no drum do not count), and where that run starts.
struct RepeatedBars {
    int count = 0;
    int channel = -1;
    std::size_t first_bar = 0;
};
RepeatedBars longest_repeated_drum_bar(const std::vector<DrumBar>& bars);

// A fill or a break: a bar whose hits (channel, tick, note and instrument; velocities aside) differ
// from the section's groove, its most common bar, by at least FILL_HITS hits added or left out.
// The most bars in a row without a fill or a break among the bars that start in order positions
// `first` to `last`.
inline constexpr int FILL_HITS = 3;
int longest_stretch_without_fill(const std::vector<DrumBar>& bars, int first, int last);

}  // namespace tesmarak::soundtrack
