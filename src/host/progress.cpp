/*
 * Formats and prints how far a capture has come. progress_update turns the frame count into a step
 * and prints only when that differs from the step kept in Progress; progress_end writes the
 * closing line. Both line formats and the time left rest on one fraction held at 0.99 or below, so
 * 100 % appears only from progress_end.
 */
#include "host/progress.h"

#include <algorithm>

namespace tesmarak {
namespace {

constexpr int BAR_WIDTH = 30;

std::string clock_text(double seconds) {
    // Rounds to the nearest second and takes negative times as 0: 59.6 gives 1:00, 3725.4 gives
    // 1:02:05.
    const long s = static_cast<long>(std::max(0.0, seconds) + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

// The share done, below 1 until the end: the expected length is an estimate.
double fraction(int64_t frames, int64_t expected) {
    // An unknown length counts as nothing done and never reaches the division.
    if (expected <= 0) return 0;
    return std::min(0.99, static_cast<double>(frames) / static_cast<double>(expected));
}

double seconds_left(int64_t frames, int64_t expected, double elapsed) {
    const double f = fraction(frames, expected);
    // Assumes the rest runs at the average speed so far: 25 of 100 frames in 10 s leave 10 * 0.75
    // / 0.25 = 30 s. With nothing done there is no speed to go by, and the result is 0.
    return f > 0 ? elapsed * (1 - f) / f : 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string progress_bar_line(int64_t frames, int64_t expected, double elapsed) {
    const double f = fraction(frames, expected);
    // Rounded down: at the cap of 0.99 this is 29 of 30, so the bar keeps a gap until the end.
    const int filled = static_cast<int>(f * BAR_WIDTH);
    char line[160];
    std::snprintf(line, sizeof line, "[%s%s] %3d%%  %lld/%lld frames  %s elapsed  %s left",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(BAR_WIDTH - filled), ' ').c_str(), static_cast<int>(f * 100),
                  static_cast<long long>(frames), static_cast<long long>(std::max(expected, frames)),
                  clock_text(elapsed).c_str(), clock_text(seconds_left(frames, expected, elapsed)).c_str());
    return line;
}

std::string progress_plain_line(int64_t frames, int64_t expected, double elapsed) {
    char line[160];
    std::snprintf(line, sizeof line, "capture: %d%% (%lld of about %lld frames), %s elapsed, about %s left",
                  static_cast<int>(fraction(frames, expected) * 100), static_cast<long long>(frames),
                  static_cast<long long>(std::max(expected, frames)), clock_text(elapsed).c_str(),
                  clock_text(seconds_left(frames, expected, elapsed)).c_str());
    return line;
}

void progress_update(Progress& p, int64_t frames, FILE* out) {
    const double f = fraction(frames, p.expected);
    // A fraction of 0.25 is step 25 on a terminal and step 2 in plain output, which limits plain
    // output to a line per tenth.
    const int step = p.terminal ? static_cast<int>(f * 100) : static_cast<int>(f * 10);
    if (step == p.last_shown) return;
    p.last_shown = step;
    const double elapsed = seconds_since(p.start);
    if (p.terminal) {
        std::fprintf(out, "\r%s", progress_bar_line(frames, p.expected, elapsed).c_str());
    } else if (step > 0) {
        std::fprintf(out, "%s\n", progress_plain_line(frames, p.expected, elapsed).c_str());
    }
    // The bar's line has no newline yet, so a buffered stream could hold it back.
    std::fflush(out);
}

void progress_end(Progress& p, int64_t frames, bool finished, FILE* out) {
    const double elapsed = seconds_since(p.start);
    if (!finished) {
        // The newline first leaves the bar's line, which exists only if a step was shown.
        std::fprintf(out, "%scapture: stopped after %lld frames in %s\n", p.terminal && p.last_shown >= 0 ? "\n" : "",
                     static_cast<long long>(frames), clock_text(elapsed).c_str());
    } else if (p.terminal) {
        // Even with equal counts the share stops at 99 %, so the text up to the first percent sign
        // is replaced below.
        std::string line = progress_bar_line(frames, frames, elapsed);
        // Done: a full bar at 100 %.
        line = "[" + std::string(BAR_WIDTH, '#') + "] 100%" + line.substr(line.find('%') + 1);
        std::fprintf(out, "\r%s\n", line.c_str());
    } else {
        std::fprintf(out, "capture: 100%% (%lld frames) in %s\n", static_cast<long long>(frames), clock_text(elapsed).c_str());
    }
    std::fflush(out);
}

}  // namespace tesmarak
