#include "support/scripted_music.h"

#include <utility>

#include "platform/player/music_player.h"

namespace tesmarak::testing {
namespace {
std::function<uint8_t(int)> script = [](int) { return uint8_t{0}; };
uint32_t load_answer = 1;
MusicCalls calls;
}  // namespace

void script_music(std::function<uint8_t(int)> sync_for, uint32_t load_result) {
    script = std::move(sync_for);
    load_answer = load_result;
    calls = {};
}

const MusicCalls& music_calls() { return calls; }

}  // namespace tesmarak::testing

namespace tesmarak {

uint32_t music_load(uint32_t port_request, void*, uint32_t longest_timer_period, uint8_t* module) {
    using testing::calls;
    ++calls.load;
    calls.last_port_request = port_request;
    calls.last_timer_period = longest_timer_period;
    calls.last_module = module;
    return testing::load_answer;
}
void music_start(uint32_t) { ++testing::calls.start; }
void music_stop() { ++testing::calls.stop; }
uint8_t music_sync() { return testing::script(testing::calls.sync++); }
void player_set_output(PlayerOutput) {}

}  // namespace tesmarak
