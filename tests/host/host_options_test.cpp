// The host's command line: what each accepted option sets (the refusals are tested on the
// program itself, with their exit status).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/host_options.h"
#include "support/environment.h"

namespace tesmarak {
namespace {

HostOptions parsed(std::vector<const char*> args) {
    args.insert(args.begin(), "tesmarak");
    HostOptions options;
    std::string error;
    EXPECT_TRUE(parse_host_options(static_cast<int>(args.size()), args.data(), options, error)) << error;
    return options;
}

TEST(HostOptions, AcceptedOptions) {
    const HostOptions none = parsed({});
    EXPECT_EQ(none.scale, 3);
    EXPECT_FALSE(none.fullscreen || none.no_sound || none.unthrottled || none.help || none.version ||
                 none.gentle_flashes);
    EXPECT_TRUE(parsed({"--gentle-flashes"}).gentle_flashes);
    EXPECT_TRUE(parsed({"--gentle-flashes", "--capture", "x.mkv"}).gentle_flashes);

    const HostOptions all = parsed({"--fullscreen", "--no-sound", "--unthrottled", "--scale", "8"});
    EXPECT_TRUE(all.fullscreen && all.no_sound && all.unthrottled);
    EXPECT_EQ(all.scale, 8);
    EXPECT_EQ(parsed({"--scale=1"}).scale, 1);
    EXPECT_TRUE(parsed({"--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);
}

// The thread count from --threads, else from the environment, else one per core.
TEST(HostOptions, ThreadCount) {
    testing::unset_environment("TESMARAK_THREADS");
    EXPECT_EQ(parsed({"--threads", "4"}).threads, 4);
    EXPECT_EQ(parsed({"--threads=1"}).threads, 1);
    EXPECT_EQ(parsed({}).threads, 0);
    EXPECT_GE(effective_threads(parsed({})), 1);
    EXPECT_EQ(effective_threads(parsed({"--threads=7"})), 7);
    testing::set_environment("TESMARAK_THREADS", "3");
    EXPECT_EQ(parsed({}).threads, 3);
    EXPECT_EQ(parsed({"--threads", "5"}).threads, 5);  // the option wins
#if defined(_WIN32)
    const auto bad_values = {"0", "65", "x", "-1", "2.5"};  // Windows has no variable set to ""
#else
    const auto bad_values = {"0", "65", "x", "", "-1", "2.5"};
#endif
    for (const char* bad : bad_values) {
        SCOPED_TRACE(bad);
        testing::set_environment("TESMARAK_THREADS", bad);
        std::vector<const char*> args = {"tesmarak"};
        HostOptions options;
        std::string error;
        EXPECT_FALSE(parse_host_options(1, args.data(), options, error));
        EXPECT_NE(error.find("TESMARAK_THREADS"), std::string::npos) << error;
        testing::unset_environment("TESMARAK_THREADS");
        args = {"tesmarak", "--threads", bad};
        EXPECT_FALSE(parse_host_options(3, args.data(), options, error));
        EXPECT_NE(error.find("--threads"), std::string::npos) << error;
    }
}

TEST(HostOptions, RefusalsSayWhy) {
    for (std::vector<const char*> args : {std::vector<const char*>{"tesmarak", "--scale", "12"},
                                          std::vector<const char*>{"tesmarak", "--sound"}}) {
        HostOptions options;
        std::string error;
        EXPECT_FALSE(parse_host_options(static_cast<int>(args.size()), args.data(), options, error));
        EXPECT_NE(error.find(args.back()), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tesmarak
