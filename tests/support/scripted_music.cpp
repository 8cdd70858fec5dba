/*
 * Answers the player's calls from a script instead of playing a module. script_music installs the
 * script and the load result and clears the counters and the stop hook, so a hook must be set
 * after it. The state is shared by the whole program and lasts until the next script_music.
 */
#include "support/scripted_music.h"

#include <utility>

#include "player/player.h"

namespace tesmarak::testing {
namespace {
std::function<uint8_t(int)> script = [](int) { return uint8_t{0}; };
uint32_t load_answer = 1;
MusicCalls calls;
std::function<void()> stop_hook;
}  // namespace

void script_music(std::function<uint8_t(int)> sync_for, uint32_t load_result) {
    script = std::move(sync_for);
    load_answer = load_result;
    calls = {};
    stop_hook = nullptr;
}

void on_music_stop(std::function<void()> hook) { stop_hook = std::move(hook); }

const MusicCalls& music_calls() { return calls; }

}  // namespace tesmarak::testing

namespace tesmarak {

void music_prepare(const uint8_t*, std::size_t) {}  // a hint only: the script loads nothing
uint32_t music_load(uint32_t port_request, void* player_state, uint32_t longest_timer_period, uint8_t* module) {
    using testing::calls;
    ++calls.load;
    calls.last_port_request = port_request;
    calls.last_timer_period = longest_timer_period;
    calls.last_state = player_state;
    calls.last_module = module;
    return testing::load_answer;
}
void music_start(uint32_t order_position) {
    ++testing::calls.start;
    testing::calls.last_start_position = order_position;
}
void music_stop() {
    ++testing::calls.stop;
    // An empty std::function would throw when called. The stop is counted before the hook runs, so
    // the hook sees it in music_calls.
    if (testing::stop_hook) testing::stop_hook();
}
// The script gets the count before this call, so the first call asks for value 0 and leaves sync
// at 1.
uint8_t music_sync() { return testing::script(testing::calls.sync++); }
void player_set_output(PlayerOutput) {}

}  // namespace tesmarak
