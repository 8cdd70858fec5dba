// A video capture against its encoder alone on the same input, side by side in one run. The
// capture's own input is recorded first, through a stand-in encoder that only copies what it is
// fed into a memory-backed file; the encoder then reads that file with the capture's arguments.
// Each iteration runs both, in turn (the order alternates), so that the other work on a shared
// machine weighs on both alike; `ratio` is the median of capture time over encoder time.
// Arguments: the processors used (0: all the process may run on; 3: the first three of them).
// Last, the video made for video sites, timed against real time.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/capture/capture.h"
#include "host/capture/ffmpeg_pipe.h"
#include "host/host_options.h"

extern char** environ;

namespace tesmarak {
namespace {

namespace fs = std::filesystem;

constexpr double SONG_SECONDS = 8843 / 60.0;  // the whole capture's length

const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::path("/dev/shm") / ("tesmarak-capture-bench-" + std::to_string(getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(fs::path("/dev/shm") / ("tesmarak-capture-bench-" + std::to_string(getpid()))); });
        return d;
    }();
    return dir;
}

// Runs a program to its end in the scratch folder, its output and errors discarded; wall seconds.
double run(const std::vector<std::string>& args, const std::vector<std::string>& extra_environment = {}) {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        const std::string name = std::string(*e).substr(0, std::string(*e).find('=') + 1);
        if (std::none_of(extra_environment.begin(), extra_environment.end(),
                         [&name](const std::string& x) { return x.rfind(name, 0) == 0; })) {
            envp.push_back(*e);
        }
    }
    for (const std::string& e : extra_environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const fs::path& folder = scratch();  // made here, not in the child
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen((folder / "stderr.txt").c_str(), "w", stderr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream errors(scratch() / "stderr.txt");
        std::fprintf(stderr, "%s failed (status %d): %s\n", args[0].c_str(), status,
                     std::string(std::istreambuf_iterator<char>(errors), {}).c_str());
        std::exit(1);
    }
    return seconds;
}

// The capture's input for `file` with `options`, recorded once.
fs::path recorded_input(const std::string& file, const std::vector<std::string>& options) {
    const fs::path stand_in = scratch() / "stand-in";
    const fs::path input = scratch() / (file + ".input");
    if (fs::exists(input)) return input;
    fs::create_directories(stand_in);
    std::ofstream(stand_in / ENCODER_PROGRAM) << "#!/bin/sh\nexec cat > \"$TESMARAK_BENCH_INPUT\"\n";
    fs::permissions(stand_in / ENCODER_PROGRAM, fs::perms::owner_all);
    std::vector<std::string> args = {TESMARAK_PROGRAM, "--force", "--capture", file};
    args.insert(args.end(), options.begin(), options.end());
    const char* path = std::getenv("PATH");
    run(args, {"PATH=" + stand_in.string() + ":" + (path ? path : "/usr/bin:/bin"), "TESMARAK_BENCH_INPUT=" + input.string()});
    return input;
}

// Narrows this process (and so the programs it starts) to the first `count` of its processors;
// restores the whole set when destroyed.
struct Processors {
    cpu_set_t all{};
    explicit Processors(int count) {
        sched_getaffinity(0, sizeof all, &all);
        if (count <= 0) return;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < count; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++n;
            }
        }
        sched_setaffinity(0, sizeof some, &some);
    }
    ~Processors() { sched_setaffinity(0, sizeof all, &all); }
};

void capture_against_encoder(benchmark::State& state, const std::string& file, CaptureFormat format, int scale,
                             const std::vector<std::string>& options) {
    const fs::path input = recorded_input(file, options);
    const Processors processors(static_cast<int>(state.range(0)));
    const int threads = effective_threads(HostOptions{});
    std::vector<std::string> encoder = {find_program(ENCODER_PROGRAM)};
    for (std::string a : encoder_arguments(format, scale, threads, (scratch() / ("alone-" + file)).string())) {
        encoder.push_back(a == "pipe:0" ? input.string() : a);
    }
    std::vector<std::string> capture = {TESMARAK_PROGRAM, "--force", "--capture", file};
    capture.insert(capture.end(), options.begin(), options.end());
    std::vector<double> ratios;
    double capture_total = 0, encoder_total = 0;
    for (auto _ : state) {
        const bool capture_first = ratios.size() % 2 == 0;
        const double first = run(capture_first ? capture : encoder);
        const double second = run(capture_first ? encoder : capture);
        const double capture_seconds = capture_first ? first : second, encoder_seconds = capture_first ? second : first;
        state.SetIterationTime(capture_seconds);
        capture_total += capture_seconds;
        encoder_total += encoder_seconds;
        ratios.push_back(capture_seconds / encoder_seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    const double n = static_cast<double>(ratios.size());
    state.counters["capture_s"] = capture_total / n;
    state.counters["encoder_s"] = encoder_total / n;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["x_realtime"] = SONG_SECONDS / (capture_total / n);
}

void mp4_capture_against_encoder(benchmark::State& state) {
    capture_against_encoder(state, "bench.mp4", CaptureFormat::MP4, MP4_DEFAULT_SCALE, {});
}
BENCHMARK(mp4_capture_against_encoder)->Arg(0)->Arg(3)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void mkv_capture_against_encoder(benchmark::State& state) {
    capture_against_encoder(state, "bench.mkv", CaptureFormat::MKV, 1, {});
}
BENCHMARK(mkv_capture_against_encoder)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The video made for video sites, whole: its speed against real time (its input, 110 GB, is not
// recorded).
void upload_capture(benchmark::State& state) {
    const Processors processors(static_cast<int>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        seconds = run({TESMARAK_PROGRAM, "--force", "--capture", "bench-upload.mp4", "--for-upload"});
        state.SetIterationTime(seconds);
    }
    state.counters["x_realtime"] = SONG_SECONDS / seconds;
    state.counters["MB_per_minute"] = static_cast<double>(fs::file_size(scratch() / "bench-upload.mp4")) / 1e6 /
                                      (SONG_SECONDS / 60);
}
BENCHMARK(upload_capture)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tesmarak
