// The module player: a module engine (player/module_engine.h) plays the module image one tick at
// a time, and the sync byte follows the sync commands of the image's own rows, set on the first
// tick of each row. Ticks are driven by the host's sound device pulling audio (with sound), by a
// timer thread in real time (silent), or by the emulated clock when music_sync is called
// (deterministic). On the emulated clock the player's own music thread may render the ticks ahead
// into a bounded queue, which music_sync then takes them from at the same moments; before that,
// the same thread can convert and load a module while the caller builds other things
// (music_prepare).
//
// The host has no interval timer or interrupt vector to reprogram, so the longest timer period
// and the PlayerState block are not needed: the player's state lives here, and after loading it
// no longer reads the module copy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "music/module_reader.h"
#include "common/processors.h"
#include "pc/clock.h"
#include "player/module_engine.h"
#include "player/player.h"
#include "player/ultrasnd.h"

namespace tesmarak {
namespace {

constexpr int16_t NO_SYNC = -1;
// After the ramp, how many pulls of silence music_stop waits for, so the device has taken the
// ramp before it is closed, and how long at most (a device may have stopped pulling).
constexpr int SILENT_PULLS_BEFORE_CLOSE = 2;
constexpr auto FADE_WAIT = std::chrono::milliseconds(200);

// The queue of ticks rendered ahead of the emulated clock: 64 ticks are about 1.3 s of song at
// tempo 125. A full queue wakes its thread again once half of it has been taken, so the two
// threads meet about once every 32 ticks rather than at every tick.
constexpr uint64_t AHEAD_TICKS = 64;
constexpr uint64_t AHEAD_REFILL = AHEAD_TICKS / 2;

// One tick as the engine rendered it; the audio stays valid until the next tick.
struct Tick {
    const int16_t* audio;
    std::size_t frames;
    int sync;  // the value the tick sets, or NO_SYNC
    int order, row;
};

// A tick in the queue, its audio copied out of the engine's buffer.
struct AheadSlot {
    std::vector<int16_t> audio;
    std::size_t frames = 0;
    int sync = NO_SYNC;
    int order = 0, row = 0;
};

// Slots written - AHEAD_TICKS .. written - 1 that are not yet read belong to music_sync's side,
// every other slot to the thread; the counters only grow.
struct Ahead {
    std::mutex mutex;
    std::condition_variable filled, emptied;
    uint64_t written = 0, read = 0;  // under mutex
    bool stop = false;               // under mutex
    bool failed = false;             // under mutex: the thread had no memory to go on
    bool reader_waiting = false, writer_waiting = false;
    AheadSlot slots[AHEAD_TICKS];
};

// A module image converted and loaded on the music thread (music_prepare) while the caller
// does other work; the next music_load takes it when its copy holds the same bytes.
struct Prepared {
    bool pending = false;           // handed to the music thread, not yet taken
    std::vector<uint8_t> original;  // the image as handed over, not yet decoded
    std::unique_ptr<ModuleEngine> engine;  // after the thread: the loaded module, or null if refused
    double song_seconds = 0;
    std::vector<std::vector<int16_t>> row_sync;
};

// What the music thread is doing.
enum class MusicTask { IDLE, PREPARE, AHEAD };

struct Player {
    std::mutex mutex;  // the engine and the tick state below
    ModuleEngineMaker make_engine = make_module_engine;
    std::unique_ptr<ModuleEngine> engine;  // the loaded module, or null
    bool running = false;  // between music_start and music_stop
    bool sound = false;    // the card's setting was usable
    PlayerOutput requested = PlayerOutput::AUDIO_DEVICE;
    std::atomic<PlayerOutput> active{PlayerOutput::VIRTUAL_CLOCK};

    // Per pattern, the sync value each row sets (NO_SYNC: none): the higher channel wins.
    std::vector<std::vector<int16_t>> row_sync;
    std::atomic<uint8_t> sync{0};

    int64_t start_time = 0;     // the virtual clock at music_start
    int64_t frames_played = 0;  // audio frames of the ticks played since music_start
    // On the virtual clock, a copy of the last tick played while the queue was in use (its slot
    // goes back to the thread), for a hand-over that begins inside it.
    std::vector<int16_t> last_tick;
    // After a hand-over from the virtual clock: ticks rendered ahead into the queue come before
    // the engine's next ones.
    bool drain_ahead = false;

    // The tick whose audio the device is pulling.
    const int16_t* tick_audio = nullptr;
    std::size_t tick_frames = 0, tick_sent = 0;
    PlayerAudioDevice device;
    // music_stop's ramp to silence on the device: frames of the ramp still to go (while fading),
    // and the pulls of silence since it ended.
    bool fading = false;
    std::size_t fade_left = 0;
    int silent_pulls = 0;
    std::condition_variable faded;

    std::thread timer;
    std::condition_variable timer_wake;
    bool timer_stop = false;
    int64_t timer_from = 0;  // the song's frame at the timer thread's start

    // player_pause: the live output holds. The gain goes from PLAYER_FADE_FRAMES (full) down to 0
    // and back one step a frame, so pausing and resuming ramp instead of clicking.
    bool paused = false;
    std::size_t pause_gain = PLAYER_FADE_FRAMES;
    std::chrono::steady_clock::time_point paused_since;

    PlayerAudioSink sink = nullptr;
    void* sink_user = nullptr;
    std::vector<int16_t> silence;

    PlayerPosition position, sync_position;  // under mutex
    double song_seconds = 0;

    bool render_ahead = TESMARAK_HAVE_THREADS;  // requested for the next music_start
    bool ahead_running = false;                 // the thread owns the engine while this is set
    Ahead ahead;

    Prepared prepared;  // under mutex; the music thread touches only its own fields

    // The music thread, made when it is first needed and kept, so that making a thread is not
    // part of each music_start.
    std::thread music_thread;
    std::mutex task_mutex;
    std::condition_variable task_changed;
    MusicTask task = MusicTask::IDLE;  // under task_mutex
    bool quit = false;                 // under task_mutex
};

void stop_at_exit();

// Never destroyed: the process may end (exit from a library's error handler, a lost X server)
// while an audio thread still runs, and that thread must not find the player freed. The exit
// handler stops and joins every thread of the player first.
Player& player() {
    static Player* p = [] {
        Player* created = new Player;
        std::atexit(stop_at_exit);
        return created;
    }();
    return *p;
}

// Whether the process may run on more than one processor. On a single one the music thread only
// takes turns with the caller: the first frame would wait while the queue fills ahead of it.
bool spare_processor() { return usable_processors() > 1; }

// Renders the next tick; touches nothing but the engine, so the thread of the queue can call it
// while music_sync holds the player's mutex.
Tick render_tick(const Player& p) {
    const EngineTick e = p.engine->play_tick();
    int sync = NO_SYNC;
    if (e.row_start && e.pattern >= 0 && static_cast<std::size_t>(e.pattern) < p.row_sync.size()) {
        const std::vector<int16_t>& rows = p.row_sync[static_cast<std::size_t>(e.pattern)];
        if (e.row >= 0 && static_cast<std::size_t>(e.row) < rows.size()) sync = rows[static_cast<std::size_t>(e.row)];
    }
    return {e.audio, e.frames, sync, e.order, e.row};
}

// The next tick for the device or the timer thread: after a hand-over, those the queue still
// holds (its thread stopped, so their slots stay as they are), then the engine's.
Tick play_tick(Player& p) {
    Tick t;
    Ahead& a = p.ahead;
    if (p.drain_ahead && a.read != a.written) {
        const AheadSlot& slot = a.slots[a.read++ % AHEAD_TICKS];
        t = {slot.audio.data(), slot.frames, slot.sync, slot.order, slot.row};
    } else {
        p.drain_ahead = false;
        t = render_tick(p);
    }
    p.position = {t.order, t.row, p.frames_played};
    return t;
}

// The queue's thread: renders ticks into free slots until stopped.
void render_ahead(Player& p) {
    Ahead& a = p.ahead;
    for (uint64_t at = 0;; ++at) {
        {
            std::unique_lock lock(a.mutex);
            if (at - a.read == AHEAD_TICKS) {
                a.writer_waiting = true;
                a.emptied.wait(lock, [&] { return a.stop || at - a.read <= AHEAD_TICKS - AHEAD_REFILL; });
                a.writer_waiting = false;
            }
            if (a.stop) return;
        }
        const Tick t = render_tick(p);
        AheadSlot& slot = a.slots[at % AHEAD_TICKS];
        slot.audio.assign(t.audio, t.audio + t.frames * PLAYER_CHANNELS);
        slot.frames = t.frames;
        slot.sync = t.sync;
        slot.order = t.order;
        slot.row = t.row;
        std::lock_guard lock(a.mutex);
        a.written = at + 1;
        if (a.reader_waiting) a.filled.notify_one();
    }
}

void prepare(ModuleEngineMaker make_engine, Prepared& prepared);

void music_thread_loop(Player& p) {
    std::unique_lock lock(p.task_mutex);
    for (;;) {
        p.task_changed.wait(lock, [&p] { return p.quit || p.task != MusicTask::IDLE; });
        if (p.quit) return;
        const MusicTask task = p.task;
        lock.unlock();
        try {
            if (task == MusicTask::PREPARE) {
                prepare(p.make_engine, p.prepared);
            } else {
                render_ahead(p);
            }
        } catch (const std::exception&) {
            // No memory for the task here. A module not prepared is loaded by music_load (its
            // copy no longer matches); a queue that stops makes the caller's next tick report it.
            if (task == MusicTask::PREPARE) {
                p.prepared.original.clear();
            } else {
                std::lock_guard ahead_lock(p.ahead.mutex);
                p.ahead.failed = true;
                p.ahead.filled.notify_all();
            }
        }
        lock.lock();
        p.task = MusicTask::IDLE;
        p.task_changed.notify_all();
    }
}

void wait_music_thread(Player& p) {
    std::unique_lock lock(p.task_mutex);
    p.task_changed.wait(lock, [&p] { return p.task == MusicTask::IDLE; });
}

// Hands the idle music thread a task, making the thread first if there is none. False when the
// system gives no thread: the caller then does the work itself.
bool give_music_thread(Player& p, MusicTask task) {
    std::lock_guard lock(p.task_mutex);
    if (!p.music_thread.joinable()) {
        try {
            p.music_thread = std::thread(music_thread_loop, std::ref(p));
        } catch (const std::system_error&) {
            return false;
        }
    }
    p.task = task;
    p.task_changed.notify_all();
    return true;
}

void start_ahead(Player& p) {
    wait_music_thread(p);  // a preparation no load has taken yet stays for the next one
    Ahead& a = p.ahead;
    a.written = a.read = 0;
    a.stop = false;
    a.failed = false;
    a.reader_waiting = a.writer_waiting = false;
    p.ahead_running = give_music_thread(p, MusicTask::AHEAD);
}

// Returns once the music thread has left the queue; it may be waiting for free slots or rendering.
void stop_ahead(Player& p) {
    if (!p.ahead_running) return;
    Ahead& a = p.ahead;
    {
        std::lock_guard lock(a.mutex);
        a.stop = true;
        a.emptied.notify_all();
    }
    wait_music_thread(p);
    p.ahead_running = false;
}

// The oldest tick of the queue, waiting for the thread when it has not rendered it yet; its
// audio stays valid until take_next_ahead.
Tick next_ahead(Player& p) {
    Ahead& a = p.ahead;
    std::unique_lock lock(a.mutex);
    if (a.read == a.written) {
        a.reader_waiting = true;
        a.filled.wait(lock, [&] { return a.read != a.written || a.failed; });
        a.reader_waiting = false;
        if (a.read == a.written) throw std::bad_alloc();  // the thread could not render it
    }
    const AheadSlot& slot = a.slots[a.read % AHEAD_TICKS];
    return {slot.audio.data(), slot.frames, slot.sync, slot.order, slot.row};
}

void take_next_ahead(Player& p) {
    Ahead& a = p.ahead;
    std::lock_guard lock(a.mutex);
    ++a.read;
    if (a.writer_waiting && a.written - a.read <= AHEAD_TICKS - AHEAD_REFILL) a.emptied.notify_one();
}

void publish(Player& p, int sync) {
    if (sync == NO_SYNC) return;
    if (sync != p.sync.load(std::memory_order_relaxed)) p.sync_position = p.position;
    p.sync.store(static_cast<uint8_t>(sync), std::memory_order_release);
}

// The ramp of music_stop over the block just pulled: each frame's samples scaled by the frames of
// the ramp left after it, so the last frame of the ramp is 0; silence afterwards.
void fade_block(Player& p, int16_t* stream, std::size_t frames) {
    if (p.fade_left == 0) {
        std::memset(stream, 0, frames * PLAYER_FRAME_BYTES);
        ++p.silent_pulls;
        p.faded.notify_all();
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        if (p.fade_left > 0) --p.fade_left;
        for (int c = 0; c < PLAYER_CHANNELS; ++c) {
            int16_t& sample = stream[i * PLAYER_CHANNELS + static_cast<std::size_t>(c)];
            sample = static_cast<int16_t>(sample * static_cast<int>(p.fade_left) / static_cast<int>(PLAYER_FADE_FRAMES));
        }
    }
}

// Copies the next `frames` frames of the ticks' audio into stream (silence past the song's end),
// playing ticks as they are needed; `publish_sync` publishes each new tick's sync value.
void copy_ticks(Player& p, int16_t* stream, std::size_t frames, bool publish_sync) {
    while (frames > 0) {
        if (p.tick_sent == p.tick_frames) {
            const Tick t = play_tick(p);
            if (publish_sync) publish(p, t.sync);
            p.tick_audio = t.audio;
            p.tick_frames = t.frames;
            p.tick_sent = 0;
            p.frames_played += static_cast<int64_t>(t.frames);
            if (t.frames == 0) break;
        }
        const std::size_t n = std::min(frames, p.tick_frames - p.tick_sent);
        std::memcpy(stream, p.tick_audio + p.tick_sent * PLAYER_CHANNELS, n * PLAYER_FRAME_BYTES);
        stream += n * PLAYER_CHANNELS;
        p.tick_sent += n;
        frames -= n;
    }
    if (frames > 0) std::memset(stream, 0, frames * PLAYER_FRAME_BYTES);
}

void pull_audio(Player& p, int16_t* stream, std::size_t frames) {
    std::lock_guard lock(p.mutex);
    if (p.fading) {
        // The song goes on under the ramp, its sync values no longer published.
        if (p.fade_left > 0) copy_ticks(p, stream, frames, false);
        fade_block(p, stream, frames);
        return;
    }
    if (!p.running) {
        std::memset(stream, 0, frames * PLAYER_FRAME_BYTES);
    } else if (!p.paused && p.pause_gain == PLAYER_FADE_FRAMES) {
        copy_ticks(p, stream, frames, true);
    } else {
        // Pausing plays on until the gain is down to 0 and then takes nothing more of the song (its
        // time and sync byte stand); resuming goes on from there while the gain comes back up.
        const std::size_t n = p.paused ? std::min(frames, p.pause_gain) : frames;
        copy_ticks(p, stream, n, true);
        std::memset(stream + n * PLAYER_CHANNELS, 0, (frames - n) * PLAYER_FRAME_BYTES);
        for (std::size_t i = 0; i < n; ++i) {
            if (p.paused) --p.pause_gain;
            const int gain = static_cast<int>(p.pause_gain);
            if (!p.paused && p.pause_gain < PLAYER_FADE_FRAMES) ++p.pause_gain;
            for (int c = 0; c < PLAYER_CHANNELS; ++c) {
                int16_t& sample = stream[i * PLAYER_CHANNELS + static_cast<std::size_t>(c)];
                sample = static_cast<int16_t>(sample * gain / static_cast<int>(PLAYER_FADE_FRAMES));
            }
        }
    }
}

// Silent real-time playback: each tick is played when its start time comes, counted from the
// song's frame timer_from now. Ticks already played (after a lost audio device, or on the virtual
// clock before a hand-over) keep their times. While paused the song's time stands.
void timer_loop(Player& p) {
    using namespace std::chrono;
    std::unique_lock lock(p.mutex);
    steady_clock::time_point origin = steady_clock::now() - microseconds(p.timer_from * 1000000 / PLAYER_RATE);
    while (!p.timer_stop) {
        if (p.paused) {
            const steady_clock::time_point since = p.paused_since;
            p.timer_wake.wait(lock, [&p] { return !p.paused || p.timer_stop; });
            origin += steady_clock::now() - since;
            continue;
        }
        const steady_clock::time_point due = origin + microseconds(p.frames_played * 1000000 / PLAYER_RATE);
        if (steady_clock::now() < due) {
            p.timer_wake.wait_until(lock, due);
            continue;
        }
        const Tick t = play_tick(p);
        publish(p, t.sync);
        p.frames_played += static_cast<int64_t>(t.frames);
        if (t.frames == 0) break;
    }
}

// The emulated clock: plays every tick whose start time has come by `now`.
void advance_virtual(Player& p, int64_t now) {
    while (p.start_time + p.frames_played <= now) {
        const Tick t = p.ahead_running ? next_ahead(p) : render_tick(p);
        p.position = {t.order, t.row, p.frames_played};
        publish(p, t.sync);
        if (p.ahead_running) {
            p.last_tick.assign(t.audio, t.audio + t.frames * PLAYER_CHANNELS);
            p.tick_audio = p.last_tick.data();
        } else {
            p.tick_audio = t.audio;  // the engine's buffer, valid until its next tick
        }
        p.tick_frames = t.frames;
        if (p.sink) {
            if (p.sound) {
                p.sink(t.audio, t.frames, p.sink_user);
            } else {
                p.silence.assign(t.frames * PLAYER_CHANNELS, 0);
                p.sink(p.silence.data(), t.frames, p.sink_user);
            }
        }
        p.frames_played += static_cast<int64_t>(t.frames);
        if (p.ahead_running) take_next_ahead(p);
        if (t.frames == 0) break;
    }
}

bool open_audio_device(Player& p) { return p.device.open && p.device.open(p.device.user); }

void close_audio_device(Player& p) {
    if (p.device.close) p.device.close(p.device.user);
}

void release_module(Player& p) {
    if (!p.engine) return;
    p.engine->release();
    p.engine.reset();
    p.row_sync.clear();
}

// The sync value of each row, from the image's rows.
std::vector<std::vector<int16_t>> scan_rows(const uint8_t* image) {
    std::vector<std::vector<int16_t>> row_sync;
    const ModuleHeader h = read_module_header(image);
    uint32_t patterns = std::min<uint32_t>(h.patterns, MXM_MAX_PATTERNS);
    for (uint32_t o = 0; o < std::min<uint32_t>(h.song_length, MXM_MAX_ORDERS); ++o)
        patterns = std::max<uint32_t>(patterns, module_order(image, o) + 1u);
    row_sync.assign(patterns, {});
    for (uint32_t n = 0; n < patterns; ++n) {
        const uint32_t at = module_pattern_offset(image, n);
        if (at == 0) continue;
        const uint32_t stored_rows = image[at] | image[at + 1] << 8 | image[at + 2] << 16 |
                                     static_cast<uint32_t>(image[at + 3]) << 24;
        const uint32_t rows = std::min<uint32_t>(stored_rows, 256);  // as many as the XM pattern holds
        row_sync[n].assign(rows, NO_SYNC);
        const uint8_t* cursor = image + at + 4;
        ModuleEntry e;
        for (uint32_t r = 0; r < rows; ++r) {
            while (next_packed_entry(cursor, e)) {
                const int v = sync_value(e.effect, e.parameter);
                if (v >= 0) row_sync[n][r] = static_cast<int16_t>(v);  // entries ascend by channel
            }
        }
    }
    return row_sync;
}

// An engine that has loaded the decoded image, or null when it refuses it.
std::unique_ptr<ModuleEngine> load_engine(ModuleEngineMaker make_engine, const uint8_t* decoded_image) {
    std::unique_ptr<ModuleEngine> engine = make_engine();
    if (!engine->load(decoded_image)) return nullptr;
    return engine;
}

// The module is also started here, at order 0 as music_start starts it: starting may take an
// engine a while, which the music thread spends ahead of time.
void prepare(ModuleEngineMaker make_engine, Prepared& prepared) {
    std::vector<uint8_t> decoded = prepared.original;
    decode_module_samples(decoded.data());
    prepared.engine = load_engine(make_engine, decoded.data());
    prepared.row_sync = scan_rows(decoded.data());
    if (prepared.engine == nullptr) return;
    prepared.song_seconds = prepared.engine->song_seconds();
    prepared.engine->start(PLAYER_RATE, 0);
}

// Waits for a preparation and hands over its module when the image is still `module`'s (the
// same header, so the same layout, and the same bytes); null otherwise. Nothing is left prepared.
std::unique_ptr<ModuleEngine> take_prepared(Player& p, const uint8_t* module) {
    Prepared& prepared = p.prepared;
    if (!prepared.pending) return nullptr;
    wait_music_thread(p);
    const std::vector<uint8_t>& o = prepared.original;
    const bool same = module != nullptr && o.size() >= MXM_HEADER_SIZE &&
                      std::memcmp(module, o.data(), MXM_HEADER_SIZE) == 0 &&
                      std::memcmp(module + MXM_HEADER_SIZE, o.data() + MXM_HEADER_SIZE, o.size() - MXM_HEADER_SIZE) == 0;
    std::unique_ptr<ModuleEngine> engine = std::move(prepared.engine);
    if (!same && engine != nullptr) {
        engine->release();
        engine.reset();
    }
    if (engine != nullptr) {
        p.row_sync = std::move(prepared.row_sync);
        p.song_seconds = prepared.song_seconds;
    }
    prepared = Prepared{};
    return engine;
}

}  // namespace

void player_set_output(PlayerOutput output) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.requested = output;
}

void player_set_render_ahead(bool ahead) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.render_ahead = ahead && TESMARAK_HAVE_THREADS;
}

void player_set_audio_device(const PlayerAudioDevice& device) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.device = device;
}

void player_set_engine_maker(ModuleEngineMaker maker) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.make_engine = maker != nullptr ? maker : make_module_engine;
}

void player_pull_audio(int16_t* samples, std::size_t frames) { pull_audio(player(), samples, frames); }

void player_set_audio_sink(PlayerAudioSink sink, void* user) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.sink = sink;
    p.sink_user = user;
}

PlayerOutput player_active_output() { return player().active; }

PlayerPosition player_position() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.position;
}

PlayerPosition player_sync_position() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.sync_position;
}

double player_song_seconds() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.song_seconds;
}

bool player_sound_enabled() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.engine && p.sound;
}

void music_prepare(const uint8_t* image, std::size_t size) {
    if (!TESMARAK_HAVE_THREADS || image == nullptr || size < MXM_HEADER_SIZE || !has_module_magic(image) ||
        !spare_processor())
        return;
    Player& p = player();
    std::lock_guard lock(p.mutex);
    if (p.ahead_running) return;  // the music thread is busy with the song playing
    take_prepared(p, nullptr);
    p.prepared.original.assign(image, image + size);
    p.prepared.pending = give_music_thread(p, MusicTask::PREPARE);
    if (!p.prepared.pending) p.prepared = Prepared{};  // loaded by music_load instead
}

uint32_t music_load(uint32_t port_request, void* /*player_state*/, uint32_t /*longest_timer_period*/, uint8_t* module) {
    Player& p = player();
    if (!module || !has_module_magic(module)) {
        std::lock_guard lock(p.mutex);
        take_prepared(p, nullptr);
        return 0;
    }
    if (p.running) music_stop();
    std::lock_guard lock(p.mutex);
    release_module(p);
    p.sound = card_setting_usable(port_request);
    p.engine = take_prepared(p, module);
    decode_module_samples(module);
    if (p.engine == nullptr) {
        p.engine = load_engine(p.make_engine, module);
        if (p.engine == nullptr) return 0;
        p.row_sync = scan_rows(module);
        p.song_seconds = p.engine->song_seconds();
    }
    return 1;
}

void music_start(uint32_t order_position) {
    Player& p = player();
    if (p.running) music_stop();
    std::unique_lock lock(p.mutex);
    p.sync.store(0);
    if (!p.engine || !p.engine->start(PLAYER_RATE, static_cast<int>(order_position))) return;
    p.frames_played = 0;
    p.position = p.sync_position = PlayerPosition{};
    p.start_time = clock_now();
    p.tick_audio = nullptr;
    p.tick_frames = p.tick_sent = 0;
    p.drain_ahead = false;
    p.timer_from = 0;
    p.paused = false;
    p.pause_gain = PLAYER_FADE_FRAMES;
    p.running = true;

    p.active = p.requested;
    if (p.active == PlayerOutput::AUDIO_DEVICE && !p.sound) p.active = PlayerOutput::TIMER_THREAD;
    if (p.active == PlayerOutput::AUDIO_DEVICE) {
        // The device's pull takes the lock, and opening may wait on the device's own lock, under
        // which a pull already waits for ours.
        lock.unlock();
        if (!open_audio_device(p)) {
            lock.lock();
            p.active = PlayerOutput::TIMER_THREAD;
        }
    }
    if (p.active == PlayerOutput::TIMER_THREAD) {
        p.timer_stop = false;
        p.timer = std::thread(timer_loop, std::ref(p));
    } else if (p.active == PlayerOutput::VIRTUAL_CLOCK) {
        // The tick due now on this thread, without waiting for the music thread to be scheduled;
        // the music thread renders on from the next one.
        advance_virtual(p, clock_now());
        if (p.render_ahead && spare_processor()) start_ahead(p);
    }
}

void music_stop() {
    Player& p = player();
    std::unique_lock lock(p.mutex);
    take_prepared(p, nullptr);
    if (!p.running) {
        release_module(p);
        return;
    }
    if (p.active == PlayerOutput::AUDIO_DEVICE) {
        // The device's output ramps to silence before it closes: a stop in one sample clicks.
        p.fading = true;
        p.fade_left = p.pause_gain;  // from where a pause's ramp has got to: silence stays silent
        p.silent_pulls = 0;
        p.faded.wait_for(lock, FADE_WAIT, [&p] { return p.silent_pulls >= SILENT_PULLS_BEFORE_CLOSE; });
    }
    p.running = false;
    p.fading = false;
    if (p.active == PlayerOutput::AUDIO_DEVICE) {
        lock.unlock();  // a pull takes the lock
        close_audio_device(p);
        lock.lock();
    } else if (p.active == PlayerOutput::TIMER_THREAD) {
        p.timer_stop = true;
        p.timer_wake.notify_all();
        lock.unlock();
        if (p.timer.joinable()) p.timer.join();  // none when the system gave no thread for it
        lock.lock();
    } else if (p.active == PlayerOutput::VIRTUAL_CLOCK) {
        stop_ahead(p);  // the thread never takes the player's mutex
    }
    release_module(p);
}

namespace {
void stop_at_exit() {
    music_stop();
    Player& p = player();
    {
        std::lock_guard lock(p.task_mutex);
        p.quit = true;
        p.task_changed.notify_all();
    }
    if (p.music_thread.joinable()) p.music_thread.join();
}
}  // namespace

// An audio device that went away (unplugged, its server gone) no longer calls back: a timer
// thread takes over silently from where the audio stopped, so the timeline keeps its pace.
void take_over_from_lost_device(Player& p) {
    close_audio_device(p);
    std::lock_guard lock(p.mutex);
    p.active = PlayerOutput::TIMER_THREAD;
    p.timer_stop = false;
    p.timer_from = p.frames_played;
    p.timer = std::thread(timer_loop, std::ref(p));
}

void player_hand_over(int64_t at) {
    Player& p = player();
    std::unique_lock lock(p.mutex);
    if (!p.running || p.active != PlayerOutput::VIRTUAL_CLOCK) return;
    advance_virtual(p, at);
    p.drain_ahead = p.ahead_running;
    stop_ahead(p);
    // The device begins inside the last tick played, at the frame of `at`.
    const int64_t song_now = std::max<int64_t>(at - p.start_time, 0);
    const int64_t left = std::clamp<int64_t>(p.frames_played - song_now, 0, static_cast<int64_t>(p.tick_frames));
    p.tick_sent = p.tick_frames - static_cast<std::size_t>(left);
    p.active = p.requested;
    if (p.active == PlayerOutput::VIRTUAL_CLOCK) return;
    if (p.active == PlayerOutput::AUDIO_DEVICE && !p.sound) p.active = PlayerOutput::TIMER_THREAD;
    if (p.active == PlayerOutput::AUDIO_DEVICE) {
        lock.unlock();  // as in music_start
        if (!open_audio_device(p)) {
            lock.lock();
            p.active = PlayerOutput::TIMER_THREAD;
        }
    }
    if (p.active == PlayerOutput::TIMER_THREAD) {
        p.timer_stop = false;
        p.timer_from = song_now;
        p.timer = std::thread(timer_loop, std::ref(p));
    }
}

void player_pause(bool paused) {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    if (paused == p.paused) return;
    p.paused = paused;
    if (paused) {
        p.paused_since = std::chrono::steady_clock::now();
        if (p.active == PlayerOutput::TIMER_THREAD) p.pause_gain = 0;  // nothing to ramp
    } else if (p.active == PlayerOutput::TIMER_THREAD) {
        p.pause_gain = PLAYER_FADE_FRAMES;
    }
    p.timer_wake.notify_all();
}

bool player_paused() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.paused;
}

uint8_t music_sync() {
    Player& p = player();
    if (p.active == PlayerOutput::VIRTUAL_CLOCK) {
        std::lock_guard lock(p.mutex);
        if (p.running) advance_virtual(p, clock_now());
    } else if (p.active == PlayerOutput::AUDIO_DEVICE && p.running &&
               p.device.lost && p.device.lost(p.device.user)) {
        take_over_from_lost_device(p);
    }
    return p.sync.load(std::memory_order_acquire);
}

}  // namespace tesmarak
