// The progress of an offline capture on stderr: a bar redrawn in place on a terminal, a plain line
// at every tenth otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tesmarak {

// "[##########          ]  50%  4421/8842 frames  0:03 elapsed  0:03 left"
std::string progress_bar_line(int64_t frames, int64_t expected, double elapsed_seconds);
// "capture: 50% (4421 of about 8842 frames), 0:03 elapsed, about 0:03 left"
std::string progress_plain_line(int64_t frames, int64_t expected, double elapsed_seconds);

struct Progress {
    bool terminal = false;
    int64_t expected = 0;  // the frames the capture is expected to have (0: not known yet)
    int last_shown = -1;   // the last percent (terminal) or tenth (plain) written
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

void progress_update(Progress& progress, int64_t frames, FILE* out);
// The final state, and the end of the bar's line: 100 % for a finished capture, only the frames
// written for one that failed.
void progress_end(Progress& progress, int64_t frames, bool finished, FILE* out);

}  // namespace tesmarak
