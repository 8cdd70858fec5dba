// Synthesis of the soundtrack's samples. Each sound is computed in double precision, scaled to
// its peak and rounded (ties to even) to signed 8-bit values.
#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

#include "common/exact.h"

namespace tesmarak::soundtrack {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double XM_C4_RATE = 8363.0;  // playback rate of C-4 with no pitch offset
constexpr double A4_HZ = 440.0;
// The rates the samples are made at. No note may play a sample faster than the player mixes
// (48 kHz), or the linear interpolation folds its top down: the cymbals and the snare are made
// at the output rate and played on C-4 only; the other samples are made slow enough for the
// highest note the song gives them.
constexpr double OUTPUT_RATE = 48000.0;
constexpr double DRUM_RATE = OUTPUT_RATE;  // snare, hats, crash: C-4 plays them at their own rate
constexpr double KICK_RATE = 12000.0;      // the kick, and the toms up to A-5 (40.4 kHz)
constexpr double TONE_RATE = 16726.0;      // 2 x 8363 Hz: bass, pad, pluck (A-4 at 16,726 Hz, D-6 at 44.6 kHz)
constexpr double HIGH_TONE_RATE = 15000.0; // lead and bell: A-4 at 15 kHz, E-6 at 45 kHz
constexpr double SWEEP_RATE = 24000.0;     // C-4 at 24 kHz, A-4 at 40.4 kHz
// The cymbals' air ends here: above it their noise is only harshness (and the squares' aliases).
constexpr double CYMBAL_TOP_HZ = 16000.0;

using Signal = std::vector<double>;

// xorshift32: a fixed-seed white-noise source in [-1, 1).
struct Noise {
    uint32_t state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// A second-order filter in the usual cookbook forms (direct form I).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    enum Kind { lowpass, highpass, bandpass };
    void set(Kind kind, double frequency, double q, double rate) {
        const double w0 = TWO_PI * frequency / rate;
        const double c = std::cos(w0);
        const double alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        switch (kind) {
            case lowpass: b0 = (1.0 - c) / 2.0; b1 = 1.0 - c; b2 = b0; break;
            case highpass: b0 = (1.0 + c) / 2.0; b1 = -(1.0 + c); b2 = b0; break;
            case bandpass: b0 = alpha; b1 = 0.0; b2 = -alpha; break;
        }
        b0 /= a0; b1 /= a0; b2 /= a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

std::size_t samples_for(double seconds, double rate) { return static_cast<std::size_t>(std::lround(seconds * rate)); }

// A linear fade to 0 over the last `seconds`, so a one-shot sample ends without a click.
void fade_tail(Signal& s, double seconds, double rate) {
    const std::size_t n = std::min(s.size(), samples_for(seconds, rate));
    for (std::size_t i = 0; i < n; ++i) s[s.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(n);
}

// Soft saturation: the signal scaled to a largest magnitude of 1, then through tanh(drive x).
// The detuned saws' beating peaks are rounded off, so the sound is as loud at a lower peak.
void saturate(Signal& s, double drive) {
    double largest = 0.0;
    for (double v : s) largest = std::max(largest, std::fabs(v));
    if (largest > 0.0)
        for (double& v : s) v = std::tanh(drive * v / largest);
}

// Scales the signal so its largest magnitude is `peak` x 127 and rounds to 8 bits.
std::vector<int8_t> to_8bit(const Signal& s, double peak) {
    double largest = 0.0;
    for (double v : s) largest = std::max(largest, std::fabs(v));
    const double scale = largest > 0.0 ? peak * 127.0 / largest : 0.0;
    std::vector<int8_t> out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<int8_t>(std::clamp(round_to_int(s[i] * scale), -128, 127));
    return out;
}

ModuleEnvelope envelope(std::initializer_list<EnvelopePoint> points, uint8_t sustain) {
    ModuleEnvelope e;
    e.points = points;
    e.sustain = sustain;
    return e;
}

// A flat envelope held at its sustain point: key off then starts the instrument's fadeout.
ModuleEnvelope held_envelope() { return envelope({{1, 64}, {0, 64}}, 1); }

ModuleInstrument one_sample_instrument(ModuleSample sample) {
    ModuleInstrument in;
    in.samples.push_back(std::move(sample));
    return in;  // sample_map stays all 0: every note plays sample 0
}

ModuleSample one_shot(std::vector<int8_t> data, uint8_t volume, uint8_t panning, int16_t pitch_offset) {
    ModuleSample s;
    s.data8 = std::move(data);
    s.volume = volume;
    s.panning = panning;
    s.pitch_offset = pitch_offset;
    return s;
}

ModuleSample looped(std::vector<int8_t> data, uint32_t loop_start, uint8_t volume, uint8_t panning,
                    int16_t pitch_offset) {
    ModuleSample s = one_shot(std::move(data), volume, panning, pitch_offset);
    s.voice_mode = VOICE_LOOP;
    s.loop_start = loop_start;
    s.loop_end = static_cast<uint32_t>(s.data8.size());
    return s;
}

// Squares at the six inharmonic frequencies of an analogue cymbal circuit, times `ratio`.
double metal(double t, double ratio) {
    static constexpr double freqs[] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    double sum = 0.0;
    for (double f : freqs) sum += std::sin(TWO_PI * f * ratio * t) >= 0.0 ? 1.0 : -1.0;
    return sum / 6.0;
}

// Kick: a sine whose pitch falls from about 340 Hz to 54 Hz with a short body, a click of noise
// around 3 kHz for the beater, soft saturation. Played higher it serves as a tom.
ModuleInstrument make_kick() {
    const double rate = KICK_RATE;
    Signal s(samples_for(0.42, rate));
    Noise noise{0x1234567u};
    Biquad click_filter;
    click_filter.set(Biquad::bandpass, 3000.0, 0.9, rate);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f = 54.0 + 110.0 * std::exp(-t / 0.045) + 180.0 * std::exp(-t / 0.007);
        phase += TWO_PI * f / rate;
        const double body = std::sin(phase) * (1.0 - std::exp(-t / 0.0012)) * std::exp(-t / 0.11);
        const double click = click_filter.run(noise.next()) * std::exp(-t / 0.004) * 1.6;
        s[i] = std::tanh(1.8 * (body + click));
    }
    fade_tail(s, 0.03, rate);
    return one_sample_instrument(one_shot(to_8bit(s, 0.99), 44, 128, natural_pitch_offset(rate)));
}

// Snare: two falling tones for the shell, band-limited noise for the wires and a short crack of
// noise around 1.8 kHz where the stick hits the head.
ModuleInstrument make_snare() {
    const double rate = DRUM_RATE;
    Signal s(samples_for(0.30, rate));
    Noise noise{0x2468ACEu};
    Biquad hp, lp, crack;
    hp.set(Biquad::highpass, 1300.0, 0.7, rate);
    lp.set(Biquad::lowpass, 9500.0, 0.7, rate);
    crack.set(Biquad::bandpass, 1800.0, 1.2, rate);
    double p1 = 0.0, p2 = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        p1 += TWO_PI * (185.0 + 70.0 * std::exp(-t / 0.012)) / rate;
        p2 += TWO_PI * (330.0 + 60.0 * std::exp(-t / 0.010)) / rate;
        const double shell = 0.55 * std::sin(p1) * std::exp(-t / 0.05) + 0.3 * std::sin(p2) * std::exp(-t / 0.03);
        const double n = noise.next();
        const double wires = lp.run(hp.run(n)) * (0.9 * std::exp(-t / 0.085) + 0.25 * std::exp(-t / 0.012));
        const double stick = crack.run(n) * 4.5 * std::exp(-t / 0.015);
        s[i] = std::tanh(1.5 * (shell * (1.0 - std::exp(-t / 0.0008)) + wires + stick));
    }
    fade_tail(s, 0.02, rate);
    return one_sample_instrument(one_shot(to_8bit(s, 0.99), 60, 128, natural_pitch_offset(rate)));
}

// Closed hi-hat: metallic squares and noise above 7 kHz, a 20 ms decay.
ModuleInstrument make_hat() {
    const double rate = DRUM_RATE;
    Signal s(samples_for(0.09, rate));
    Noise noise{0x0BADF00Du};
    Biquad hp1, hp2, top;
    hp1.set(Biquad::highpass, 7000.0, 0.7, rate);
    hp2.set(Biquad::highpass, 7000.0, 0.7, rate);
    top.set(Biquad::lowpass, CYMBAL_TOP_HZ, 0.7, rate);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double raw = 0.6 * metal(t, 2.0) + 0.5 * noise.next();
        s[i] = top.run(hp2.run(hp1.run(raw))) * std::exp(-t / 0.022);
    }
    fade_tail(s, 0.01, rate);
    return one_sample_instrument(one_shot(to_8bit(s, 0.99), 34, 192, natural_pitch_offset(rate)));
}

// Open hi-hat: the closed hat's metal and noise ringing for about a third of a second; key off
// chokes it (fast fadeout), as a foot closing the hats.
ModuleInstrument make_open_hat() {
    const double rate = DRUM_RATE;
    Signal s(samples_for(0.45, rate));
    Noise noise{0x0FE2BA7u};
    Biquad hp1, hp2, bp, top;
    hp1.set(Biquad::highpass, 6000.0, 0.7, rate);
    hp2.set(Biquad::highpass, 6000.0, 0.7, rate);
    bp.set(Biquad::bandpass, 9000.0, 1.2, rate);
    top.set(Biquad::lowpass, CYMBAL_TOP_HZ, 0.7, rate);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double raw = 0.6 * metal(t, 2.0) + 0.5 * noise.next();
        const double env = 0.55 * std::exp(-t / 0.03) + 0.45 * std::exp(-t / 0.14);
        s[i] = top.run(hp2.run(hp1.run(raw)) + 0.4 * bp.run(raw)) * env * (1.0 - std::exp(-t / 0.0004));
    }
    fade_tail(s, 0.05, rate);
    ModuleInstrument in = one_sample_instrument(one_shot(to_8bit(s, 0.99), 30, 64, natural_pitch_offset(rate)));
    in.volume_envelope = held_envelope();
    in.fadeout = 4000;
    return in;
}

// Crash: bright metallic noise with a fast first decay and a long ring; key off cuts it short
// (fast fadeout).
ModuleInstrument make_crash() {
    const double rate = DRUM_RATE;
    Signal s(samples_for(1.25, rate));
    Noise noise{0xC0FFEEu};
    Biquad hp1, hp2, bp, top;
    hp1.set(Biquad::highpass, 3800.0, 0.7, rate);
    hp2.set(Biquad::highpass, 3800.0, 0.7, rate);
    bp.set(Biquad::bandpass, 6500.0, 0.8, rate);
    top.set(Biquad::lowpass, CYMBAL_TOP_HZ, 0.7, rate);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double raw = 0.5 * metal(t, 3.1) + 0.7 * noise.next();
        const double bright = top.run(hp2.run(hp1.run(raw)));
        const double body = bp.run(raw);
        const double env = 0.8 * std::exp(-t / 0.06) + 0.45 * std::exp(-t / 0.42);
        s[i] = (bright + 0.6 * body) * env * (1.0 - std::exp(-t / 0.0005));
    }
    fade_tail(s, 0.08, rate);
    ModuleInstrument in = one_sample_instrument(one_shot(to_8bit(s, 0.99), 36, 100, natural_pitch_offset(rate)));
    in.volume_envelope = held_envelope();
    in.fadeout = 3000;
    return in;
}

// Sum of harmonics k x f (f = cycles x rate / loop_length), each with amplitude amp(k) and a
// fixed starting phase. Every harmonic completes whole cycles in loop_length samples, so any
// stretch of loop_length samples loops without a seam.
template <typename Amplitude>
void add_harmonics(Signal& s, double cycles, double loop_length, double cutoff_hz, double rate, Amplitude amp,
                   Noise& phases) {
    const double f = cycles * rate / loop_length;
    for (int k = 1; k * f < cutoff_hz; ++k) {
        const double a = amp(k);
        const double phase0 = TWO_PI * (phases.next() + 1.0) / 2.0;
        const double step = TWO_PI * f * k / rate;
        for (std::size_t i = 0; i < s.size(); ++i) s[i] += a * std::sin(phase0 + step * static_cast<double>(i));
    }
}

// Bass: a saw whose fundamental is held back, through a fourth-order low-pass whose cutoff falls
// from 3 kHz to 1.1 kHz over the attack: most of its energy lies in the harmonics from 100 Hz to
// 1 kHz, which small speakers play and which carry the line where the fundamental is lost; the
// last 1,216 samples (4 cycles at 55 Hz) loop.
ModuleInstrument make_bass() {
    const double rate = TONE_RATE;
    const std::size_t loop = 1216;
    const double cycles = 4.0;  // per loop: 55.02 Hz
    const std::size_t attack = 6 * loop;
    const double f = cycles * rate / static_cast<double>(loop);
    Signal s(attack + loop, 0.0);
    const double attack_end = static_cast<double>(attack) / rate;
    for (int k = 1; k * f < 6000.0; ++k) {
        const double step = TWO_PI * f * k / rate;
        const double base = (k == 1 ? 0.45 : 1.0) / k;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double fall = t < attack_end ? std::exp(-t / 0.06) - std::exp(-attack_end / 0.06) : 0.0;
            const double cutoff = 1100.0 + 1900.0 * fall;
            const double ratio = k * f / cutoff;
            const double ratio4 = ratio * ratio * ratio * ratio;
            s[i] += base / std::sqrt(1.0 + ratio4 * ratio4) * std::sin(step * static_cast<double>(i));
        }
    }
    saturate(s, 1.5);  // the attack no louder than it has to be: the held note keeps more of the level
    for (std::size_t i = 0; i < 40; ++i) s[i] *= static_cast<double>(i) / 40.0;  // no click at the start
    ModuleInstrument in =
        one_sample_instrument(looped(to_8bit(s, 0.99), static_cast<uint32_t>(attack), 46, 128, tuned_pitch_offset(rate, f)));
    in.volume_envelope = envelope({{2, 64}, {18, 50}, {0, 44}}, 2);
    in.fadeout = 2400;
    return in;
}

// Lead: two saws 8 cents apart and a soft square an octave below, band-limited to 6 kHz, the
// third to ninth harmonics lifted for presence; looped whole. A slow-starting automatic vibrato
// gives long notes life.
ModuleInstrument make_lead() {
    const double rate = HIGH_TONE_RATE;
    const double loop = 7364.0;  // 216 cycles at 440 Hz
    Signal s(static_cast<std::size_t>(loop), 0.0);
    Noise phases{0x5EED01u};
    auto saw = [](int k) { return (k >= 3 && k <= 9 ? 1.25 : 1.0) / k; };
    add_harmonics(s, 216.0, loop, 6000.0, rate, saw, phases);
    add_harmonics(s, 217.0, loop, 6000.0, rate, saw, phases);
    add_harmonics(s, 108.0, loop, 6000.0, rate, [](int k) { return k % 2 ? 0.15 / k : 0.0; }, phases);
    saturate(s, 1.2);
    ModuleInstrument in =
        one_sample_instrument(looped(to_8bit(s, 0.99), 0, 46, 128, tuned_pitch_offset(rate, 216.5 * rate / loop)));
    in.volume_envelope = envelope({{2, 64}, {14, 52}, {0, 48}}, 2);
    in.fadeout = 2800;  // released, a note is gone in 12 ticks: the phrases end before the hits after them
    in.vibrato_type = 0;
    in.vibrato_sweep = 60;
    in.vibrato_depth = 4;
    in.vibrato_rate = 24;
    return in;
}

// Pad: three saws about 6 cents apart and a soft one an octave up, with a steep roll-off;
// looped whole (1.36 s), so the slow beating between them repeats seamlessly.
ModuleInstrument make_pad() {
    const double rate = TONE_RATE;
    const double loop = 22808.0;  // 300 cycles at 220 Hz
    Signal s(static_cast<std::size_t>(loop), 0.0);
    Noise phases{0x9AD0u};
    auto soft = [](int k) { return 1.0 / std::pow(k, 1.45); };
    add_harmonics(s, 299.0, loop, 4000.0, rate, soft, phases);
    add_harmonics(s, 300.0, loop, 4000.0, rate, soft, phases);
    add_harmonics(s, 301.0, loop, 4000.0, rate, soft, phases);
    add_harmonics(s, 600.0, loop, 4000.0, rate, [](int k) { return 0.35 / std::pow(k, 1.6); }, phases);
    saturate(s, 1.2);
    ModuleInstrument in =
        one_sample_instrument(looped(to_8bit(s, 0.99), 0, 25, 128, tuned_pitch_offset(rate, 300.0 * rate / loop)));
    in.volume_envelope = envelope({{36, 0}, {40, 64}, {0, 56}}, 2);
    in.fadeout = 200;  // the song releases its pads only at the end: a long fade of 3.3 s
    return in;
}

// Pluck: harmonics of 440 Hz that die faster the higher they are, like a plucked string; the
// upper ones ring long enough to give the arpeggios an edge from 1 to 4 kHz.
ModuleInstrument make_pluck() {
    const double rate = TONE_RATE;
    Signal s(samples_for(0.6, rate), 0.0);
    for (int k = 1; k * A4_HZ < 7000.0; ++k) {
        const double decay = 5.0 + 0.25 * k * k;
        const double a = (k == 1 ? 1.0 : 0.9 / std::pow(k, 0.8)) * (k % 2 ? 1.0 : 0.7);
        const double step = TWO_PI * A4_HZ * k / rate;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            s[i] += a * std::exp(-decay * t) * std::sin(step * static_cast<double>(i));
        }
    }
    for (std::size_t i = 0; i < s.size(); ++i) s[i] *= 1.0 - std::exp(-static_cast<double>(i) / (0.0007 * rate));
    fade_tail(s, 0.05, rate);
    ModuleInstrument in = one_sample_instrument(one_shot(to_8bit(s, 0.99), 30, 48, tuned_pitch_offset(rate, A4_HZ)));
    in.volume_envelope = held_envelope();
    in.fadeout = 3500;
    return in;
}

// Bell: two frequency-modulated voices on 440 Hz, a 1:1 pair whose brightness fades slowly and
// a 1:3.5 pair for the metallic strike, with a long decay.
ModuleInstrument make_bell() {
    const double rate = HIGH_TONE_RATE;
    Signal s(samples_for(1.8, rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double w = TWO_PI * A4_HZ * t;
        const double tone = std::sin(w + (0.6 + 1.6 * std::exp(-t / 0.4)) * std::sin(w)) * std::exp(-t / 0.65);
        const double strike = std::sin(w + 2.0 * std::exp(-t / 0.12) * std::sin(3.5 * w)) * std::exp(-t / 0.25);
        s[i] = (0.7 * tone + 0.6 * strike) * (1.0 - std::exp(-t / 0.0015));
    }
    fade_tail(s, 0.1, rate);
    ModuleInstrument in = one_sample_instrument(one_shot(to_8bit(s, 0.99), 42, 200, tuned_pitch_offset(rate, A4_HZ)));
    in.volume_envelope = held_envelope();
    in.fadeout = 1000;
    return in;
}

// Sweep: noise through a resonant band-pass rising from 250 Hz to 7 kHz while it swells and
// travels across the stereo field; a riser into the next section. Played lower it is longer and
// darker.
ModuleInstrument make_sweep() {
    const double rate = SWEEP_RATE;
    Signal s(samples_for(2.4, rate));
    Noise noise{0x51CEu};
    Biquad bp1, bp2;
    const double length = static_cast<double>(s.size()) / rate;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double centre = 250.0 * std::pow(7000.0 / 250.0, t / length);
        if (i % 16 == 0) {
            bp1.set(Biquad::bandpass, centre, 3.0, rate);
            bp2.set(Biquad::bandpass, centre, 3.0, rate);
        }
        const double swell = std::pow(t / length, 1.6);
        s[i] = bp2.run(bp1.run(noise.next())) * (0.15 + swell);
    }
    fade_tail(s, 0.06, rate);
    ModuleInstrument in = one_sample_instrument(one_shot(to_8bit(s, 0.99), 36, 128, natural_pitch_offset(rate)));
    in.panning_envelope = envelope({{96, 14}, {0, 50}}, MXM_NO_POINT);  // it travels from left to right
    in.volume_envelope = held_envelope();
    in.fadeout = 8000;  // key off stops a riser within four ticks, a breath before the next downbeat
    return in;
}

}  // namespace

int instrument_number(std::string_view name) {
    for (int i = 0; i < INSTRUMENT_COUNT; ++i)
        if (INSTRUMENT_NAMES[static_cast<std::size_t>(i)] == name) return i + 1;
    return 0;
}

int16_t tuned_pitch_offset(double rate, double fundamental) {
    // A note n sounds at 8363 x 2^((n - C-4 + offset / 256) / 12) samples per second; A-4 is
    // nine semitones above C-4.
    const double semitones = 12.0 * std::log2(rate * A4_HZ / (fundamental * XM_C4_RATE)) - 9.0;
    return static_cast<int16_t>(2 * round_to_int(semitones * 128.0));
}

int16_t natural_pitch_offset(double rate) {
    return static_cast<int16_t>(2 * round_to_int(12.0 * std::log2(rate / XM_C4_RATE) * 128.0));
}

std::vector<ModuleInstrument> make_instruments() {
    std::vector<ModuleInstrument> all;
    all.push_back(make_kick());
    all.push_back(make_snare());
    all.push_back(make_hat());
    all.push_back(make_crash());
    all.push_back(make_bass());
    all.push_back(make_lead());
    all.push_back(make_pad());
    all.push_back(make_pluck());
    all.push_back(make_bell());
    all.push_back(make_sweep());
    all.push_back(make_open_hat());
    return all;
}

}  // namespace tesmarak::soundtrack
