// The host's command line: what each accepted option sets (the refusals are tested on the
// program itself, with their exit status).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/host_options.h"
#include "support/environment.h"

namespace tesmarak {
namespace {

// These tests feed command lines to the option parser and check either the fields it fills in or
// the error text it gives. Accepted lines go through one helper, which supplies the program name
// and expects success; refused lines call the parser directly, because the helper would report
// them as failures. The thread tests also depend on a process-wide environment variable, so they
// set and clear it in a fixed order. The last tests cover the moments at which a run starts and
// ends.
HostOptions parsed(std::vector<const char*> args) {
    args.insert(args.begin(), "tesmarak");
    HostOptions options;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; after a failure the caller still gets the options.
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
    // 1 and 8 are the ends of the accepted range: program_test.cpp has 0 and 9 refused.
    EXPECT_EQ(parsed({"--scale=1"}).scale, 1);
    EXPECT_TRUE(parsed({"--help"}).help);
    EXPECT_TRUE(parsed({"--version"}).version);
}

// The thread count from --threads, else from the environment, else one per core.
TEST(HostOptions, ThreadCount) {
    // A value inherited from the shell running the tests would otherwise replace the 0 expected
    // below when no option is given.
    testing::unset_environment("TESMARAK_THREADS");
    EXPECT_EQ(parsed({"--threads", "4"}).threads, 4);
    EXPECT_EQ(parsed({"--threads=1"}).threads, 1);
    EXPECT_EQ(parsed({}).threads, 0);
    // The core count differs between machines, so only the lower bound can be checked.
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
        // Cleared before the option is tried, so that the second refusal can come only from
        // --threads, and so that no bad value outlives the loop to make later parses fail.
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
        // The last argument is the one at fault in both cases, the value "12" and the unknown
        // "--sound", and the message has to quote it.
        EXPECT_NE(error.find(args.back()), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace tesmarak

namespace tesmarak {
namespace {

// --start and --end: a scene of the table or a time, turned into the refresh it falls in.
TEST(HostOptions, MomentsToStartAndEndAt) {
    // A moment is either a scene or a refresh; the field not used is expected to be 0.
    struct Case {
        const char* value;
        int scene;
        int64_t refresh;
    };
    // Times count 60 refreshes a second: 2:27.4 is 147 s and 0.4 s, so 8820 + 24 = 8844.
    for (const Case& c : {Case{"1", 1, 0}, Case{"7", 7, 0}, Case{"1:09", 0, 69 * 60}, Case{"0:00.5", 0, 30},
                          Case{"2:27.4", 0, 147 * 60 + 24}, Case{"10:00", 0, 600 * 60}}) {
        SCOPED_TRACE(c.value);
        DemoMoment m;
        ASSERT_TRUE(parse_moment(c.value, m));
        EXPECT_EQ(m.scene, c.scene);
        EXPECT_EQ(m.refresh, c.refresh);
    }
    // Scenes run from 1 to 7; a time needs minutes of at most two digits, two-digit seconds below
    // 60 and, after a point, exactly one decimal, with nothing following.
    for (const char* bad : {"0", "8", "", "12", "1:5", "1:60", ":30", "100:00", "1:09.", "1:09.55", "1:0x", "-1", "1:09 "}) {
        DemoMoment m;
        EXPECT_FALSE(parse_moment(bad, m)) << "'" << bad << "'";
    }
    // --end is accepted only along with --capture, while --start also works alone, as the 1:09
    // case shows.
    const HostOptions part = parsed({"--start", "4", "--end=5", "--capture", "x"});
    EXPECT_EQ(part.start.scene, 4);
    EXPECT_EQ(part.end.scene, 5);
    EXPECT_EQ(parsed({"--start=1:09"}).start.refresh, 69 * 60);
    // An end before its start, at the demo's start, twice, or without a capture.
    for (std::vector<const char*> args :
         {std::vector<const char*>{"tesmarak", "--start", "5", "--end", "4", "--capture", "x"},
          {"tesmarak", "--start", "1:10", "--end", "1:09", "--capture", "x"},
          {"tesmarak", "--end", "1", "--capture", "x"},
          {"tesmarak", "--start", "2", "--start", "3"},
          {"tesmarak", "--end", "5"}}) {
        HostOptions options;
        std::string error;
        EXPECT_FALSE(parse_host_options(static_cast<int>(args.size()), args.data(), options, error)) << args[1];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace tesmarak
