// Meters for a rendered soundtrack (see analysis.h).
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <set>
#include <tuple>
#include <utility>

#include "music/module_reader.h"

namespace tesmarak::soundtrack {
namespace {

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr double FULL_SCALE = 32768.0;
constexpr double SILENCE_DB = -999.0;

double left(const std::vector<int16_t>& pcm, std::size_t frame) { return pcm[2 * frame] / FULL_SCALE; }
double right(const std::vector<int16_t>& pcm, std::size_t frame) { return pcm[2 * frame + 1] / FULL_SCALE; }

// The end is cut first and the start then held to it, so a range past the end comes back empty and
// last - first cannot wrap around. An odd trailing sample belongs to no frame and is left out.
FrameRange clamped(const std::vector<int16_t>& pcm, FrameRange r) {
    const std::size_t frames = pcm.size() / 2;
    r.last = std::min(r.last, frames);
    r.first = std::min(r.first, r.last);
    return r;
}

// Expects a ratio of powers, hence the factor 10: half the power gives -3.01. The peak meters hold
// amplitudes and use a factor of 20 themselves.
double db(double power_ratio) { return power_ratio > 0 ? 10.0 * std::log10(power_ratio) : SILENCE_DB; }

// A second-order section, direct form I: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Section {
    // KWeighting fills these five by position, so their order matters. The defaults pass the input
    // through unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The last two inputs and outputs. Starting at zero, the filter behaves as if silence came
    // before the first sample, and each signal needs a Section of its own.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Advances the state, so it must be called once per sample, in order.
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other way round, the newest sample would land in both
        // places.
        x2 = x1; x1 = x;
        y2 = y1; y1 = y;
        return y;
    }
};

// Butterworth sections (Q = 1/sqrt 2) in the cookbook forms.
Section butterworth(bool high, double frequency) {
    const double w0 = 2.0 * std::numbers::pi * frequency / RENDER_RATE;
    // The general form is sin(w0) / (2 Q); with Q = 1/sqrt 2 the divisor becomes sqrt 2.
    const double c = std::cos(w0), alpha = std::sin(w0) / std::numbers::sqrt2;
    // Every coefficient is divided by a0, which is why Section stores none.
    const double a0 = 1.0 + alpha;
    Section s;
    if (high) {
        // With b2 equal to b0 the three sum to zero, so a constant input dies away completely.
        s.b0 = (1.0 + c) / 2.0 / a0; s.b1 = -(1.0 + c) / a0;
    } else {
        s.b0 = (1.0 - c) / 2.0 / a0; s.b1 = (1.0 - c) / a0;
    }
    // Holds for both kinds, but needs the b0 chosen in the branch above.
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// ITU-R BS.1770 K-weighting at 48 kHz: the head's high shelf, then the RLB high-pass.
struct KWeighting {
    // These numbers fit one sample rate, unlike butterworth(), which derives its own from
    // RENDER_RATE. A change of the rate needs new ones here.
    Section shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Section rlb{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    double run(double x) { return rlb.run(shelf.run(x)); }
};

// Mean-square K-weighted power of both channels (summed, weight 1 each) per 100 ms step.
std::vector<double> k_weighted_steps(const std::vector<int16_t>& pcm, FrameRange range) {
    // Expects a range that is already clamped. The filters start from rest at its first frame, so
    // whatever sounded before it has no influence.
    constexpr std::size_t STEP = RENDER_RATE / 10;
    KWeighting kl, kr;
    std::vector<double> steps;
    double sum = 0;
    for (std::size_t i = range.first; i < range.last; ++i) {
        const double l = kl.run(left(pcm, i)), r = kr.run(right(pcm, i));
        sum += l * l + r * r;
        // Steps are counted from the start of the range, not of the file. A remainder shorter than
        // one step is dropped.
        if ((i + 1 - range.first) % STEP == 0) {
            steps.push_back(sum / STEP);
            sum = 0;
        }
    }
    return steps;
}

// The offset is the one BS.1770 defines for K-weighted power. Silence maps to -999, which the -70
// gate then rejects.
double lufs(double power) { return power > 0 ? -0.691 + 10.0 * std::log10(power) : SILENCE_DB; }

// The mean power of blocks `width` steps long, one starting at every step.
std::vector<double> blocks(const std::vector<double>& steps, std::size_t width) {
    // Averaging the steps is exact because they are equally long. Ten steps with width 4 give 7
    // blocks; fewer steps than the width give none.
    std::vector<double> out;
    for (std::size_t i = 0; i + width <= steps.size(); ++i) {
        double sum = 0;
        for (std::size_t k = 0; k < width; ++k) sum += steps[i + k];
        out.push_back(sum / static_cast<double>(width));
    }
    return out;
}

// Blocks above -70 LUFS and above (their mean power's loudness - relative_lu).
std::vector<double> gated(const std::vector<double>& powers, double relative_lu) {
    // Two passes: the absolute gate removes silence first, as otherwise it would pull down the
    // mean on which the relative gate rests.
    std::vector<double> loud;
    for (double p : powers)
        if (lufs(p) > -70.0) loud.push_back(p);
    // Without this the mean would divide by zero.
    if (loud.empty()) return loud;
    double mean = 0;
    for (double p : loud) mean += p;
    mean /= static_cast<double>(loud.size());
    // The mean is taken over powers and only then turned into a level; averaging the levels
    // themselves would give a different gate.
    const double gate = lufs(mean) - relative_lu;
    std::vector<double> kept;
    for (double p : loud)
        if (lufs(p) > gate) kept.push_back(p);
    return kept;
}

// In-place radix-2 transform without scaling. The size must be a power of two, or the reordering
// and the doubling lengths below do not fit.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Puts the input in bit-reversed order, j counting with its bits mirrored: for n = 8 and i =
    // 1, 2, 3, 4 it runs 4, 2, 6, 1. Swapping only when i < j exchanges each pair once, as at i =
    // 1 but not again at i = 4.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into longer ones, from pairs up to the whole array.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> w_len(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1.0);
            for (std::size_t k = 0; k < len / 2; ++k) {
                // Both inputs are read before either is overwritten, since the results go back
                // into the same two places.
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= w_len;
            }
        }
    }
}

// Welch's average of 8,192-point Hann-windowed spectra with half overlap over both channels (bins
// of 5.9 Hz, fine enough to tell 50 Hz from 70 Hz): the energy of each band [low, high) against
// the whole energy, DC left out.
std::vector<double> band_shares(const std::vector<int16_t>& pcm, FrameRange range,
                                const std::vector<std::pair<double, double>>& bands) {
    // A power of two, as fft() requires.
    constexpr std::size_t N = 8192;
    range = clamped(pcm, range);
    std::vector<double> window(N);
    for (std::size_t i = 0; i < N; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / N);
    std::vector<double> band(bands.size(), 0.0);
    double all = 0;
    std::vector<std::complex<double>> a(N);
    // Only whole windows are measured. A range shorter than 8,192 frames gives no spectrum, and
    // every share is then 0.
    for (std::size_t start = range.first; start + N <= range.last; start += N / 2) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
            for (std::size_t i = 0; i < N; ++i) a[i] = window[i] * pcm[2 * (start + i) + ch] / FULL_SCALE;
            fft(a);
            // The input is real, so the upper half of the spectrum mirrors the lower; leaving it
            // out does not disturb the ratios.
            for (std::size_t k = 1; k < N / 2; ++k) {
                const double p = std::norm(a[k]);
                const double hz = static_cast<double>(k) * RENDER_RATE / N;
                all += p;
                // Bands are tested independently: where they overlap, a bin counts in each, and
                // where they leave gaps it counts in the total alone.
                for (std::size_t b = 0; b < bands.size(); ++b)
                    if (hz >= bands[b].first && hz < bands[b].second) band[b] += p;
            }
        }
    }
    for (double& b : band) b = all > 0 ? b / all : 0.0;
    return band;
}

// The 4x oversampling interpolator of the true-peak meter: for each of the three points between
// two samples, TRUE_PEAK_TAPS samples on either side weighted by a Blackman-windowed sinc, the
// weights of each point summing to 1.
constexpr int TRUE_PEAK_TAPS = 16;
struct Interpolator {
    // Indexed by point p - 1 and by m + TRUE_PEAK_TAPS - 1, so m = -15 to 16 lands in 0 to 31.
    double weight[3][2 * TRUE_PEAK_TAPS] = {};
    double largest_gain = 0;  // the largest sum of the weights' magnitudes: what a point can reach
    Interpolator() {
        for (int p = 1; p <= 3; ++p) {
            double sum = 0, magnitude = 0;
            for (int m = -TRUE_PEAK_TAPS + 1; m <= TRUE_PEAK_TAPS; ++m) {
                // With p from 1 to 3, x is never a whole number, so the sinc below cannot divide
                // by zero. It stays within 15.75 either way, inside the window, which reaches zero
                // at 16.
                const double x = p / 4.0 - m;  // from sample i + m to the point i + p / 4
                const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / TRUE_PEAK_TAPS) +
                                 0.08 * std::cos(2.0 * std::numbers::pi * x / TRUE_PEAK_TAPS);
                weight[p - 1][m + TRUE_PEAK_TAPS - 1] = sinc * w;
                sum += sinc * w;
            }
            // The magnitudes are added up after the scaling, because true_peak_dbtp() needs the
            // gain of the weights it really applies.
            for (double& c : weight[p - 1]) {
                c /= sum;
                magnitude += std::fabs(c);
            }
            largest_gain = std::max(largest_gain, magnitude);
        }
    }
};

}  // namespace

StereoFigures stereo_figures(const std::vector<int16_t>& pcm, FrameRange range) {
    range = clamped(pcm, range);
    double ll = 0, rr = 0, lr = 0;
    for (std::size_t i = range.first; i < range.last; ++i) {
        const double l = left(pcm, i), r = right(pcm, i);
        ll += l * l; rr += r * r; lr += l * r;
    }
    StereoFigures f;
    // With a silent channel there is nothing to correlate, and the result is 1, as for mono.
    f.correlation = ll > 0 && rr > 0 ? lr / std::sqrt(ll * rr) : 1.0;
    // The energies of (l + r) / 2 and (l - r) / 2, expanded so that one pass over the samples is
    // enough. Equal but uncorrelated channels, ll = rr = 1 and lr = 0, give 0.5 each: side_db is 0
    // and mono_db -3.01.
    const double mid = (ll + rr + 2 * lr) / 4, side = (ll + rr - 2 * lr) / 4;
    f.side_db = mid > 0 ? db(side / mid) : 0.0;
    f.mono_db = ll + rr > 0 ? db(mid / ((ll + rr) / 2)) : 0.0;
    return f;
}

double rms_dbfs(const std::vector<int16_t>& pcm, FrameRange range) {
    range = clamped(pcm, range);
    double sum = 0;
    for (std::size_t i = range.first; i < range.last; ++i) sum += left(pcm, i) * left(pcm, i) + right(pcm, i) * right(pcm, i);
    // Counts the samples of both channels, so the mean is per sample: a full-scale square wave
    // reads about 0 dBFS, a sine about -3.
    const std::size_t n = 2 * (range.last - range.first);
    return n ? db(sum / static_cast<double>(n)) : SILENCE_DB;
}

double peak_dbfs(const std::vector<int16_t>& pcm, FrameRange range) {
    range = clamped(pcm, range);
    int peak = 0;
    // As an int, -32768 has a positive counterpart, which a 16-bit value could not hold.
    for (std::size_t i = 2 * range.first; i < 2 * range.last; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    return peak ? 20.0 * std::log10(peak / FULL_SCALE) : SILENCE_DB;
}

std::size_t clipped_samples(const std::vector<int16_t>& pcm) {
    // Counts single samples at either end of the 16-bit range, not frames: a frame with both
    // channels at the limit counts twice.
    return static_cast<std::size_t>(std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v == 32767 || v == -32768; }));
}

double true_peak_dbtp(const std::vector<int16_t>& pcm, FrameRange range) {
    // The weights do not depend on the input, so they are built once, on the first call.
    static const Interpolator in;
    range = clamped(pcm, range);
    constexpr std::size_t CHUNK = 256;
    constexpr std::size_t TAPS = TRUE_PEAK_TAPS;
    // The interpolation reads the samples on either side of the range too, zeros beyond the ends.
    const std::ptrdiff_t frames = static_cast<std::ptrdiff_t>(pcm.size() / 2);
    // The position is computed signed, because a negative offset near the start would wrap around
    // in an unsigned type.
    auto sample = [&](std::size_t frame, std::size_t ch, std::ptrdiff_t offset) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(frame) + offset;
        if (at < 0 || at >= frames) return 0.0;
        return pcm[2 * static_cast<std::size_t>(at) + ch] / FULL_SCALE;
    };
    // Starting from the sample peak means the result cannot fall below it, and lets the skip below
    // work from the first chunk. Silence starts at 10^-49.95, which the last line turns back into
    // about -999.
    double peak = std::pow(10.0, peak_dbfs(pcm, range) / 20.0);
    for (std::size_t start = range.first; start < range.last; start += CHUNK) {
        const std::size_t end = std::min(range.last, start + CHUNK);
        // A chunk whose samples and neighbours cannot interpolate above the peak so far is skipped.
        const std::size_t from = start >= TAPS ? start - TAPS : 0;
        const std::size_t to = std::min(pcm.size() / 2, end + TAPS);
        int near = 0;
        for (std::size_t i = 2 * from; i < 2 * to; ++i) near = std::max(near, std::abs(static_cast<int>(pcm[i])));
        // No interpolated point can exceed the loudest sample in reach times the largest gain, so
        // this saves time without changing the result.
        if (near / FULL_SCALE * in.largest_gain <= peak) continue;
        for (std::size_t i = start; i < end; ++i)
            for (std::size_t ch = 0; ch < 2; ++ch)
                for (int p = 0; p < 3; ++p) {
                    double v = 0;
                    for (int m = -TRUE_PEAK_TAPS + 1; m <= TRUE_PEAK_TAPS; ++m)
                        v += in.weight[p][m + TRUE_PEAK_TAPS - 1] * sample(i, ch, m);
                    peak = std::max(peak, std::fabs(v));
                }
    }
    return peak > 0 ? 20.0 * std::log10(peak) : SILENCE_DB;
}

Loudness loudness(const std::vector<int16_t>& pcm) { return loudness(pcm, {0, pcm.size() / 2}); }

Loudness loudness(const std::vector<int16_t>& pcm, FrameRange range) {
    // Both measures are built from the same steps, so the filters run once.
    const std::vector<double> steps = k_weighted_steps(pcm, clamped(pcm, range));
    Loudness out;
    // Four steps make the 400 ms blocks of integrated loudness, a new one every 100 ms. If none
    // passes the gates, the field keeps its default.
    const std::vector<double> momentary = gated(blocks(steps, 4), 10.0);
    if (!momentary.empty()) {
        double mean = 0;
        for (double p : momentary) mean += p;
        out.integrated_lufs = lufs(mean / static_cast<double>(momentary.size()));
    }
    std::vector<double> short_term;
    // Thirty steps make the 3 s blocks of the loudness range, with a gate 20 LU below the mean
    // instead of 10. Less than 3 s of sound leaves the range at its default.
    for (double p : gated(blocks(steps, 30), 20.0)) short_term.push_back(lufs(p));
    if (!short_term.empty()) {
        std::sort(short_term.begin(), short_term.end());
        auto percentile = [&](double q) {
            // Picks the nearest entry without interpolating, so the list must be sorted: of 21
            // values, 0.95 takes index 19 and 0.10 takes index 2.
            const std::size_t at = static_cast<std::size_t>(std::lround(q * static_cast<double>(short_term.size() - 1)));
            return short_term[at];
        };
        out.range_lu = percentile(0.95) - percentile(0.10);
    }
    return out;
}

double band_share_db(const std::vector<int16_t>& pcm, double low_hz, double high_hz) {
    const double share = band_share(pcm, {0, pcm.size() / 2}, low_hz, high_hz);
    return share > 0 ? db(share) : SILENCE_DB;
}

double band_share(const std::vector<int16_t>& pcm, FrameRange range, double low_hz, double high_hz) {
    const std::vector<double> shares = band_shares(pcm, range, {{low_hz, high_hz}});
    return shares[0];
}

SpectralBalance spectral_balance(const std::vector<int16_t>& pcm, FrameRange range) {
    // Both bands are asked for in one call, so the spectra are computed once. They do not add up
    // to 1, as the rest of the spectrum belongs to neither.
    const std::vector<double> shares = band_shares(pcm, range, {{0.0, 60.0}, {1000.0, 4000.0}});
    return {shares[0], shares[1]};
}

// Tries every frame within the window around the given one and keeps the one where the level jumps
// most in all bands at once.
Onset onset_near(const std::vector<int16_t>& pcm, std::size_t frame, double window_ms) {
    constexpr std::size_t SETTLE = RENDER_RATE / 5;                 // 200 ms for the filters to settle
    constexpr std::size_t AFTER = RENDER_RATE / 100;                // 10 ms
    constexpr std::size_t BEFORE = RENDER_RATE / 50;                // 20 ms
    constexpr std::size_t GAP = RENDER_RATE / 500;                  // 2 ms
    // Keeps the ratio finite after digital silence, and stops tiny noise from counting as a huge
    // rise.
    constexpr double FLOOR = 1e-10;                                 // per sample, about -100 dBFS
    const std::size_t window = static_cast<std::size_t>(std::lround(window_ms * RENDER_RATE / 1000.0));
    const std::size_t frames = pcm.size() / 2;
    Onset best;
    best.rise_db.fill(SILENCE_DB);
    // The earliest candidate needs 222 ms before it and the latest 10 ms after it. Cues nearer to
    // the ends return with every rise at -999.
    if (frame < window + BEFORE + GAP + SETTLE || frame + window + AFTER > frames) return best;
    // The first 200 ms feed the filters but are never measured: the earliest reference window
    // starts exactly SETTLE frames after this point.
    const std::size_t from = frame - window - BEFORE - GAP - SETTLE, to = frame + window + AFTER;

    // Prefix sums of the energy in each band of the mono sum (two second-order high-passes and two
    // low-passes at the band's edges).
    std::array<std::vector<double>, ONSET_BANDS> energy;
    for (int b = 0; b < ONSET_BANDS; ++b) {
        // Built anew for each band, so no filter state carries over from the band before.
        std::vector<Section> chain = {butterworth(true, ONSET_BAND_EDGES_HZ[b]), butterworth(true, ONSET_BAND_EDGES_HZ[b]),
                                      butterworth(false, ONSET_BAND_EDGES_HZ[b + 1]), butterworth(false, ONSET_BAND_EDGES_HZ[b + 1])};
        std::vector<double>& e = energy[static_cast<std::size_t>(b)];
        // One entry more than there are frames, the first being 0: the energy of frames a up to
        // but not including z is then e[z - from] - e[a - from].
        e.assign(to - from + 1, 0.0);
        for (std::size_t i = from; i < to; ++i) {
            double v = (left(pcm, i) + right(pcm, i)) / 2.0;
            for (Section& s : chain) v = s.run(v);
            e[i - from + 1] = e[i - from] + v * v;
        }
    }
    // Two lookups whatever the length, which makes testing every frame of the window affordable.
    auto mean = [&](int b, std::size_t a, std::size_t z) {
        const std::vector<double>& e = energy[static_cast<std::size_t>(b)];
        return (e[z - from] - e[a - from]) / static_cast<double>(z - a) + FLOOR;
    };
    double best_strength = -1e9;
    for (std::size_t t = frame - window; t <= frame + window; ++t) {
        std::array<double, ONSET_BANDS> rise{};
        double strength = 1e9;
        for (int b = 0; b < ONSET_BANDS; ++b) {
            // Compares the 10 ms from t with 20 ms that end 2 ms earlier; the gap keeps the very
            // start of an attack out of the reference. Means of 1e-4 against 1e-6 give a rise of
            // 20 dB.
            rise[static_cast<std::size_t>(b)] = db(mean(b, t, t + AFTER) / mean(b, t - GAP - BEFORE, t - GAP));
            // The weakest band decides: rises of 20, 15 and 3 dB count as 3, so a sound in one
            // band alone does not pass for an onset.
            strength = std::min(strength, rise[static_cast<std::size_t>(b)]);
        }
        // The strict comparison keeps the earliest of equally strong frames.
        if (strength > best_strength) {
            best_strength = strength;
            best.rise_db = rise;
            // Converted before subtracting, because t can lie before the cue and the unsigned
            // difference would wrap around.
            best.offset_ms = (static_cast<double>(t) - static_cast<double>(frame)) * 1000.0 / RENDER_RATE;
        }
    }
    best.strength_db = best_strength;
    best.found = best_strength >= ONSET_RISE_DB;
    return best;
}

std::vector<FrameRange> position_ranges(const Rendering& rendering) {
    std::vector<FrameRange> ranges;
    std::size_t frame = 0;
    for (const RenderedTick& t : rendering.ticks) {
        // New entries start empty at the current frame, so a position that is skipped over keeps
        // an empty range.
        if (t.position >= static_cast<int>(ranges.size())) ranges.resize(static_cast<std::size_t>(t.position) + 1, {frame, frame});
        // A position played again later keeps its first frame and moves its end, so its range then
        // covers what was played in between as well.
        ranges[static_cast<std::size_t>(t.position)].last = frame + static_cast<std::size_t>(t.frames);
        frame += static_cast<std::size_t>(t.frames);
    }
    return ranges;
}

// Returns the start of the row's first tick the first time it is played, or the length of the
// whole rendering if it never is. end_cue_frame() relies on the latter.
std::size_t row_frame(const Rendering& rendering, int position, int row) {
    std::size_t frame = 0;
    for (const RenderedTick& t : rendering.ticks) {
        if (t.position == position && t.row == row) return frame;
        frame += static_cast<std::size_t>(t.frames);
    }
    return frame;
}

std::size_t end_cue_frame(const Rendering& rendering, const std::vector<uint8_t>& image) {
    const ModuleDescription d = read_module_image(image.data());
    // Each cue found replaces the one before, so the last in playing order remains. Position -1
    // means there was none, and the end of the rendering is used.
    int position = -1, row = 0;
    for (std::size_t pos = 0; pos < d.orders.size(); ++pos) {
        const ModulePattern& p = d.patterns[d.orders[pos]];
        for (std::size_t r = 0; r < p.rows.size(); ++r)
            for (const ModuleEntry& e : p.rows[r])
                if (sync_value(e.effect, e.parameter) >= 0) position = static_cast<int>(pos), row = static_cast<int>(r);
    }
    return position < 0 ? row_frame(rendering, -1, 0) : row_frame(rendering, position, row);
}

MixFigures mix_figures(const std::vector<int16_t>& pcm, const Rendering& rendering, const std::vector<uint8_t>& image) {
    const std::size_t end = std::min(end_cue_frame(rendering, image), pcm.size() / 2);
    const FrameRange demo{0, end};
    // A copy cut at the end cue, because clipped_samples() takes no range.
    const std::vector<int16_t> played(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(2 * end));
    MixFigures f;
    f.balance = spectral_balance(pcm, demo);
    f.loudness = loudness(played);
    f.true_peak_dbtp = true_peak_dbtp(pcm, demo);
    f.clipped = clipped_samples(played);
    const std::vector<FrameRange> positions = position_ranges(rendering);
    for (std::size_t s = 0; s < MIDDLE_SECTIONS.size(); ++s) {
        const std::size_t first = static_cast<std::size_t>(MIDDLE_SECTIONS[s].first);
        const std::size_t last = static_cast<std::size_t>(MIDDLE_SECTIONS[s].last);
        // A section whose last position was not rendered reports 0.
        f.section_range_lu[s] = last < positions.size() ? loudness(pcm, {positions[first].first, positions[last].last}).range_lu : 0.0;
    }
    // The last 200 ms before the end cue. The test keeps the unsigned subtraction from wrapping
    // when the music is shorter than that.
    f.end_rms_dbfs = rms_dbfs(pcm, {end >= RENDER_RATE / 5 ? end - RENDER_RATE / 5 : 0, end});
    return f;
}

std::vector<VisibleCue> visible_cues(const Rendering& rendering, const std::vector<uint8_t>& image) {
    const ModuleDescription d = read_module_image(image.data());
    std::vector<VisibleCue> cues;
    for (std::size_t pos = 0; pos < d.orders.size(); ++pos) {
        const ModulePattern& p = d.patterns[d.orders[pos]];
        for (std::size_t row = 0; row < p.rows.size(); ++row) {
            int value = -1;
            for (const ModuleEntry& e : p.rows[row])
                if (const int v = sync_value(e.effect, e.parameter); v >= 0) value = v;  // the higher channel's stays
            // At most one cue per row, whatever the number of channels that carry one.
            if (value >= 0) cues.push_back({static_cast<int>(pos), static_cast<int>(row), value, 0});
        }
    }
    if (!cues.empty()) cues.pop_back();  // the end of the demo
    std::vector<VisibleCue> shown;
    int last_flash = 0;  // the quadrant scene starts with no flash handled
    for (VisibleCue c : cues) {
        if (c.position >= 14 && c.position <= 17 && c.value >= 1 && c.value <= 5) {
            // A flash equal to the one before is dropped: 3, 3, 5, 3 shows as 3, 5, 3. Cues
            // outside these positions and values pass through without changing last_flash.
            if (c.value == last_flash) continue;
            last_flash = c.value;
        }
        c.frame = row_frame(rendering, c.position, c.row);
        shown.push_back(c);
    }
    return shown;
}

double playback_rate(int note, int16_t pitch_offset) {
    // Note 49 without offset plays at 8363 Hz and every 12 notes double it, so note 61 gives 16726
    // Hz. The offset counts in 256ths of a semitone.
    return 8363.0 * std::pow(2.0, (note - 49 + pitch_offset / 256.0) / 12.0);
}

std::vector<FastestNote> fastest_notes(const ModuleDescription& d) {
    std::vector<FastestNote> out(d.instruments.size());
    // Instruments are numbered from 1 and the list from 0. One that is never played keeps its
    // number and the default values.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].instrument = static_cast<int>(i) + 1;
    for (std::size_t pos = 0; pos < d.orders.size(); ++pos) {
        const ModulePattern& p = d.patterns[d.orders[pos]];
        for (std::size_t row = 0; row < p.rows.size(); ++row)
            for (const ModuleEntry& e : p.rows[row]) {
                if (e.note < 1 || e.note > MXM_NOTES || e.instrument < 1 || e.instrument > out.size()) continue;
                const ModuleInstrument& in = d.instruments[e.instrument - 1u];
                const std::size_t s = in.sample_map[e.note - 1u];
                if (s >= in.samples.size()) continue;
                const double rate = playback_rate(e.note, in.samples[s].pitch_offset);
                FastestNote& f = out[e.instrument - 1u];
                // The strict comparison keeps the first place where the highest rate occurs.
                if (rate > f.rate_hz) f = {e.instrument, static_cast<int>(pos), static_cast<int>(row), e.note, rate};
            }
    }
    return out;
}

// Works out the time from the patterns alone, walking the orders from front to back; speed changes
// are the only effect it follows.
std::vector<DrumBar> drum_bars(const ModuleDescription& d, const std::vector<int>& drums) {
    const std::set<int> drum(drums.begin(), drums.end());
    std::vector<DrumBar> bars;
    int speed = d.initial_speed;
    long tick = 0;
    for (std::size_t pos = 0; pos < d.orders.size(); ++pos) {
        const ModulePattern& p = d.patterns[d.orders[pos]];
        for (std::size_t row = 0; row < p.rows.size(); ++row) {
            // Read before the row's length is added, so a speed change already counts for its own
            // row. Parameters from 32 up leave the speed alone.
            for (const ModuleEntry& e : p.rows[row])
                if (e.effect == EFFECT_SPEED_TEMPO && e.parameter >= 1 && e.parameter < 32) speed = e.parameter;
            const std::size_t bar = static_cast<std::size_t>(tick / BAR_TICKS);
            while (bars.size() <= bar) bars.push_back({static_cast<int>(pos), static_cast<int>(row), {}});
            for (const ModuleEntry& e : p.rows[row]) {
                if (e.note < 1 || e.note > MXM_NOTES || !drum.count(e.instrument)) continue;
                // Other values of the volume column do not set a volume and are stored as 0.
                const int volume = e.volume >= 0x10 && e.volume <= 0x50 ? e.volume : 0;
                // The tick is taken relative to the bar, so that hits of different bars can be
                // compared.
                bars[bar].hits.push_back({e.channel, static_cast<int>(tick % BAR_TICKS), e.note, e.instrument, volume});
            }
            tick += speed;
        }
    }
    // A fixed order within each bar, so equal bars compare equal.
    for (DrumBar& b : bars) std::sort(b.hits.begin(), b.hits.end());
    return bars;
}

RepeatedBars longest_repeated_drum_bar(const std::vector<DrumBar>& bars) {
    std::set<int> channels;
    for (const DrumBar& b : bars)
        for (const DrumHit& h : b.hits) channels.insert(h.channel);
    RepeatedBars longest;
    for (int channel : channels) {
        auto of = [channel](const DrumBar& b) {
            std::vector<DrumHit> hits;
            for (const DrumHit& h : b.hits)
                if (h.channel == channel) hits.push_back(h);
            return hits;
        };
        std::vector<DrumHit> previous;
        int run = 0;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            std::vector<DrumHit> hits = of(bars[i]);
            // A bar without hits on this channel ends the run and counts for nothing: bars A A - A
            // A A give 1, 2, 0, 1, 2, 3.
            run = hits.empty() ? 0 : hits == previous ? run + 1 : 1;
            // The run started at i + 1 - run, so a run of 3 ending at bar 5 began at bar 3. On a
            // tie the lower channel, then the earlier run, stays.
            if (run > longest.count) longest = {run, channel, i + 1 - static_cast<std::size_t>(run)};
            previous = std::move(hits);
        }
    }
    return longest;
}

int longest_stretch_without_fill(const std::vector<DrumBar>& bars, int first, int last) {
    using Shape = std::set<std::tuple<int, int, int, int>>;  // channel, tick, note, instrument
    std::vector<Shape> shapes;
    for (const DrumBar& b : bars) {
        // A bar belongs to the position in which it starts, even if it ends in the next.
        if (b.position < first || b.position > last) continue;
        Shape s;
        // Volume is left out, so bars that differ in accents alone share one shape.
        for (const DrumHit& h : b.hits) s.insert({h.channel, h.tick, h.note, h.instrument});
        shapes.push_back(std::move(s));
    }
    std::map<Shape, int> count;
    for (const Shape& s : shapes) ++count[s];
    // Counts the hits found in one bar but not in the other. A hit moved by one tick therefore
    // counts twice, once at its old place and once at its new one.
    auto difference = [](const Shape& a, const Shape& b) {
        int n = 0;
        for (const auto& h : a) n += !b.count(h);
        for (const auto& h : b) n += !a.count(h);
        return n;
    };
    // The groove: every shape the section plays more than once. A bar far from all of them is a fill.
    int longest = 0, run = 0;
    for (const Shape& s : shapes) {
        // Assumed until a repeated shape proves close enough. If the section repeats no shape at
        // all, every bar stays a fill and the result is 0.
        bool fill = true;
        for (const auto& [groove, n] : count)
            if (n > 1 && difference(s, groove) < FILL_HITS) fill = false;
        run = fill ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace tesmarak::soundtrack
