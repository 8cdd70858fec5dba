// The page: loads the demo (tesmarak.js, tesmarak.wasm, under the content-hashed names that the
// build writes into index.html), starts it on a click (browsers allow sound only after a
// gesture), paces it, shows its pictures on the canvas in step with the display, plays its sound
// through an AudioWorklet at the viewer's volume, gives the viewer the controls (pause, seek by
// scene and time, restart, the end; see "The viewer's controls" and "The control bar"), and plays
// it out to its end. The host side is src/host/web/web_host.cpp.
//
// Time is the demo's own: 48,000 audio frames a second, one emulated refresh every 800 of them.
// With sound the clock is the audio the worklet has played; silent, the wall clock. The demo
// runs at most LEAD ahead of that clock. Which picture each display refresh shows is locked to
// the display (see "The display" below), so the clock's jitter never repeats or skips a picture.
//
// A seek starts the demo again and runs it unshown up to the moment (the host does that); the page
// meanwhile drops what it holds of the cut run (pictures, queued sound with a short ramp) and, at
// the first picture after it, sets its clocks to that picture's refresh.
'use strict';

const RATE = 48000;
const REFRESH = 800;             // audio frames per emulated refresh
const LEAD = 0.15 * RATE;        // how far the demo may run ahead of the clock
const CATCH_UP = 0.5 * RATE;     // silent: further behind than this, the clock waits for the demo
const MAX_QUEUED = 32;           // pictures waiting for their refresh
const SHIFT_STEP = 5 * 60;        // refreshes of a Shift+Left/Right step

// The site's files, as the build named them (index.html's script element carries them).
const siteFiles = (() => {
    const d = (document.currentScript && document.currentScript.dataset) || {};
    return {
        demo: d.demo || 'tesmarak.js',
        wasm: d.wasm || 'tesmarak.wasm',
        wasmBytes: Number(d.wasmBytes) || 0,
        worklet: d.worklet || 'audio-worklet.js',
        // Each scene's first refresh and the demo's last refresh, from a whole run at build time.
        sceneStarts: (d.sceneStarts || '').split(',').map(Number).filter((n) => Number.isInteger(n) && n >= 0),
        lastRefresh: Number(d.lastRefresh) || 0,
    };
})();

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const screen2d = canvas.getContext('2d');

// What the page reports, for people (the overlays) and for tests (window.tesmarak).
const status = {
    state: 'loading',   // loading, start, starting (the click until the demo runs), playing, ended, failed
    paused: false,      // the viewer paused the demo
    seeking: false,     // a seek runs: the demo runs unshown up to its moment
    volume: 1,          // the page's output, 0 to 1 (never what the demo computes)
    muted: false,
    moment: null,       // the moment the page's address asked for, {scene, refresh}, or null
    note: '',           // the last short note (a moment left aside, a link copied)
    link: '',           // the last link to a moment made
    lastSeekMs: 0,      // how long the last seek took, from the control to its first picture
    sound: false,       // the demo is heard
    message: '',
    loaded: 0,          // bytes of tesmarak.wasm downloaded
    refresh: -1,        // the refresh of the picture on the canvas
    scene: 0,
    presented: 0,       // pictures put on the canvas
    displayFrames: 0,   // display refreshes (animation frames) while playing
    showings: {},       // pictures by the display refreshes each stayed on screen (0: skipped)
    audioPushed: 0,     // audio frames handed to the worklet (or, silent, made)
    audioPlayed: 0,     // the position of the sound the worklet has played
    underruns: 0,       // audio frames the worklet had to fill with silence
    gentleFlashes: false,  // the gentler-flash mode is on
};
window.tesmarak = status;

// ---- What is on screen: the state, the overlays, the size of the picture ----

function setState(state) {
    status.state = state;
    document.body.dataset.state = state;  // the caption gives way while the demo plays (index.html)
    layout();
}

function notice(text) {
    status.message = text;
    $('message').textContent = text;
    $('notice').hidden = false;
    $('start').hidden = true;
    $('loading').hidden = true;
}

// The largest whole factor of device pixels that fits the stage, 4:3 kept.
function layout() {
    const stage = $('stage');
    const ratio = window.devicePixelRatio || 1;
    const width = stage.clientWidth * ratio, height = stage.clientHeight * ratio;
    const scale = Math.max(1, Math.floor(Math.min(width / 320, height / 240)));
    const w = (320 * scale) / ratio, h = (240 * scale) / ratio;
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    // The control bar over the bottom of the picture, as wide as it (on a narrow screen, the
    // stage's width).
    const bar = $('bar');
    const barWidth = Math.min(stage.clientWidth, Math.max(w, 380));
    bar.style.width = `${barWidth}px`;
    bar.style.left = `${(stage.clientWidth - barWidth) / 2}px`;
    bar.style.bottom = `${Math.max(0, (stage.clientHeight - h) / 2)}px`;
}
window.addEventListener('resize', layout);
document.addEventListener('fullscreenchange', layout);

function toggleFullscreen() {
    if (document.fullscreenElement) {
        document.exitFullscreen().catch(() => {});
    } else if ($('stage').requestFullscreen) {
        $('stage').requestFullscreen().catch(() => {});
    }
}
// A double click on the picture toggles full screen; one that began on a button does not (the
// first click may already have hidden the button, so the second lands on the picture).
let buttonPressedAt = -Infinity;
document.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button, input, label, select, a')) buttonPressedAt = e.timeStamp;
}, true);
$('stage').addEventListener('dblclick', (e) => {
    if (e.target.closest('button, input, label, select, a') || e.timeStamp - buttonPressedAt < 1000) return;
    toggleFullscreen();
});

// ---- The viewer's controls: they run inside the host's pump (web_host.cpp), in order ----

// Controls wait here for the demo's pump; from the click on, so one given while the sound opens
// is not lost.
const commands = [];
function command(fn) {
    if (status.state !== 'starting' && !isRunning()) return;
    commands.push(fn);
    Module.HEAP32[Module._web_command_flag() >> 2] = 1;
    wake();
}

function endDemo() {
    if (status.state !== 'starting' && !isRunning()) return;
    playback.escaped = true;
    command(() => Module._web_end_run());
}

// The host's state: {running, seeking, paused, refresh, scene, sceneStarts}.
function hostState() {
    const w = Module.HEAP32.subarray(Module._web_state() >> 2, (Module._web_state() >> 2) + 5 + sceneCount());
    return { running: !!w[0], seeking: !!w[1], paused: !!w[2], refresh: w[3], scene: w[4], sceneStarts: Array.from(w.slice(5)) };
}

// Pause: the sound ramps down and holds where it is, the picture stays, and the demo holds in the
// host's pump; while a seek runs, the seek lands paused.
function setPaused(on) {
    if (!isRunning() || playback.paused === on) return;
    playback.paused = on;
    status.paused = on;
    if (worklet) worklet.port.postMessage({ pause: on });
    if (on) {
        playback.pausedAt = wallClock();
    } else {
        // The clocks go on from where they stood: the silent one from the pause, the display's
        // lock from the sound's next report.
        playback.startedAt = performance.now() - (playback.pausedAt * 1000) / RATE;
        restartLock();
    }
    if (!playback.seeking) command(() => Module._web_pause(on ? 1 : 0));
    showBar();
}
const togglePause = () => setPaused(!playback.paused);

// A seek: what the page holds of the cut run goes (the worklet ramps its queue down and drops it),
// and the first picture that comes is the moment's (see tesmarakPage.picture).
function beginSeek() {
    playback.seekStart = performance.now();
    playback.seeking = true;
    status.seeking = true;
    playback.generation++;
    if (worklet) worklet.port.postMessage({ flush: playback.generation });
    for (const p of pictures) spare.push(p.image);
    pictures = [];
    showBar();
}
function seekTo(moment) {
    if (!isRunning()) return;
    beginSeek();
    command(() => Module._web_seek(moment.scene || 0, moment.refresh || 0));
}
function seekRefresh(refresh) {
    seekTo({ scene: 0, refresh: Math.max(0, Math.min(Math.round(refresh), siteFiles.lastRefresh || Infinity)) });
}
// The chapters, as the host finds them: the next scene past the last ends the demo.
function nextScene() {
    if (!isRunning()) return;
    beginSeek();
    command(() => { if (Module._web_next_scene() > sceneCount()) playback.escaped = true; });
}
function previousScene() {
    if (!isRunning()) return;
    beginSeek();
    command(() => Module._web_previous_scene());
}

const plainKey = (e) => !e.ctrlKey && !e.altKey && !e.metaKey;
window.addEventListener('keydown', (e) => {
    const running = isRunning();
    if (e.key === 'Escape') {
        e.preventDefault();
        if (!e.repeat) endDemo();
        return;
    }
    if ((e.key === 'f' || e.key === 'F') && plainKey(e)) {
        if (!e.repeat) toggleFullscreen();
        return;
    }
    if (e.key === '?' && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (!e.repeat) toggleHelp();
        return;
    }
    if (!running) return;
    // A slider's own arrow keys stay its own; Space pauses even where a button has the focus.
    const own = e.target.closest && e.target.closest('input[type=range]');
    let done = true;
    if (e.key === ' ' || e.key === 'Spacebar') {
        if (!e.repeat) togglePause();
    } else if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && e.shiftKey && plainKey(e)) {
        seekRefresh(currentRefresh() + (e.key === 'ArrowRight' ? SHIFT_STEP : -SHIFT_STEP));
    } else if ((e.key === 'ArrowRight' || e.key === 'PageDown') && !e.shiftKey && plainKey(e) && !own) {
        if (!e.repeat) nextScene();
    } else if ((e.key === 'ArrowLeft' || e.key === 'PageUp') && !e.shiftKey && plainKey(e) && !own) {
        if (!e.repeat) previousScene();
    } else if (e.key === 'Home' && plainKey(e) && !own) {
        if (!e.repeat) seekTo({ scene: 1, refresh: 0 });
    } else if ((e.key === 'm' || e.key === 'M') && plainKey(e)) {
        if (!e.repeat) setMuted(!status.muted, true);
    } else {
        done = false;
    }
    if (done) {
        e.preventDefault();
        showBar();
    }
});

// A button with the focus would take Space's release as a click.
window.addEventListener('keyup', (e) => {
    if ((e.key === ' ' || e.key === 'Spacebar') && isRunning() && e.target.closest && e.target.closest('button')) e.preventDefault();
});

// The refresh the viewer sees: the canvas's, or while seeking the moment sought.
function currentRefresh() {
    return Math.max(0, status.refresh);
}

// ---- Sound ----

let audioContext = null, worklet = null, workletLoaded = false, output = null;
let played = 0, playedAt = 0;  // the worklet's last report, and when it came (performance.now)

// Opens the sound; resolves to null when it plays, else to why it does not.
async function openSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!window.isSecureContext) return 'browsers play sound from a worklet only on https or on this machine\'s own address';
    if (!Context || !window.AudioWorkletNode) return 'this browser has no AudioWorklet';
    try {
        if (!audioContext) {
            try {
                audioContext = new Context({ sampleRate: RATE, latencyHint: 'interactive' });
            } catch (e) {
                audioContext = new Context({ latencyHint: 'interactive' });  // the worklet resamples
            }
        }
        if (!workletLoaded) {
            await audioContext.audioWorklet.addModule(siteFiles.worklet);
            workletLoaded = true;
        }
        worklet = new AudioWorkletNode(audioContext, 'tesmarak-audio', { numberOfInputs: 0, outputChannelCount: [2] });
        worklet.port.onmessage = (e) => {
            if (e.data.generation !== playback.generation) return;  // from before a seek
            played = e.data.played;
            playedAt = performance.now();
            status.audioPlayed = playback.soundFrom + played;
            status.underruns = e.data.underruns;
            followPlayed();
            checkPace();
        };
        worklet.port.postMessage({ flush: playback.generation });
        if (playback.paused) worklet.port.postMessage({ pause: true });
        // The viewer's volume, after the demo's sound.
        if (!output) {
            output = audioContext.createGain();
            output.connect(audioContext.destination);
        }
        applyVolume();
        worklet.connect(output);
        await Promise.race([audioContext.resume(), new Promise((r) => setTimeout(r, 1000))]);
        if (audioContext.state !== 'running') throw new Error(`the browser kept the sound ${audioContext.state}`);
        return null;
    } catch (e) {
        closeSound();
        return e.message || String(e);
    }
}

function closeSound() {
    if (!worklet) return;
    worklet.port.onmessage = null;
    worklet.port.postMessage('stop');
    worklet.disconnect();
    worklet = null;
}

// Sound refused: said over the picture, with a button that tries again (a click is the gesture
// browsers want). The demo plays on silently meanwhile.
function soundRefused(why) {
    $('sound-why').textContent = `No sound: ${why}. The demo plays on silently.`;
    $('sound-again').hidden = !window.isSecureContext || !window.AudioWorkletNode;  // trying again cannot help
    $('sound-refused').hidden = false;
}

async function trySoundAgain() {
    if (status.sound || !isRunning()) return;
    const why = await openSound();
    if (why) return soundRefused(why);
    if (status.sound || !isRunning()) return closeSound();
    // The sound takes over from the wall clock where it stands: the worklet plays silence up to
    // the demo's sound made so far, then the demo's sound as it comes.
    playback.soundFrom = Math.min(status.audioPushed, Math.floor(wallClock()));
    played = 0;
    playedAt = 0;
    heardOffset = null;
    const gap = status.audioPushed - playback.soundFrom;
    if (gap > 0) worklet.port.postMessage(new Float32Array(2 * gap));
    status.sound = true;
    $('sound-refused').hidden = true;
}
$('sound-again').addEventListener('click', trySoundAgain);

// ---- The clocks ----

// One run of the demo: set anew by each start.
const playback = {
    startedAt: 0,        // performance.now at the start, for the silent clock
    soundFrom: 0,        // the clock where the worklet's sound begins (0, or where sound came back)
    escaped: false,      // an Esc was sent: the run ends at once, not played out
    paused: false,       // the viewer paused the demo
    pausedAt: 0,         // the silent clock where it paused
    seeking: false,      // waiting for the first picture of a seek
    generation: 0,       // seeks so far: the worklet's reports carry the number of the last
    lastMade: -1,        // the last picture the demo made
    lastRefresh: -1,     // once the demo has returned, the picture to play out to (-1: none)
};

function wallClock(time = performance.now()) { return ((time - playback.startedAt) * RATE) / 1000; }

// The clock as far as the demo's sound has played (or the wall clock when silent): the worklet's
// last report, carried forward by the wall clock for at most a tenth of a second (a sound that
// stops reporting holds the demo).
function playedClock() {
    if (!status.sound) return wallClock();
    const since = played > 0 ? (Math.min(performance.now() - playedAt, 100) * RATE) / 1000 : 0;
    return Math.min(status.audioPushed, playback.soundFrom + played + since);
}

// The clock of what is heard now, for showing pictures: the wall clock with an offset that follows
// the worklet's reports gently (they come in bursts), less the output's latency.
let heardOffset = null;
function followPlayed() {
    const latency = ((audioContext.baseLatency || 0) + (audioContext.outputLatency || 0)) * RATE;
    const offset = playback.soundFrom + played - latency - wallClock();
    if (heardOffset === null || Math.abs(offset - heardOffset) > 0.1 * RATE) heardOffset = offset;
    else heardOffset += (offset - heardOffset) * 0.05;
}
function heardClock(time) {
    if (!status.sound) return wallClock(time);
    return heardOffset === null ? -Infinity : wallClock(time) + heardOffset;
}

// ---- The display: which picture each display refresh shows ----
//
// The display's position in the demo (in refreshes) advances by whole display periods, measured
// from the animation frames' timestamps, so a 60 Hz display steps one picture a refresh and a
// 120 Hz one shows each picture twice. The heard clock only steers it: when the position has
// drifted more than LOCK_LIMIT from the clock (averaged over some frames), it moves by one
// display refresh, which repeats or skips one picture; a jump (a stall, a sleeping tab) sets it
// to the clock at once.
const LOCK_LIMIT = 0.75;     // refreshes
const LOCK_RESYNC = 4;       // refreshes
const LOCK_SMOOTHING = 0.05; // of the error, each display refresh

let pictures = [];        // {refresh, scene, image} waiting for their refresh
let spare = [];           // ImageData objects to reuse
const lock = {};

function resetDisplay() {
    Object.assign(lock, { position: null, period: 1000 / 60, periods: 0, intervals: [], last: null, error: 0, shown: -1, shownFor: 0 });
    for (const p of pictures) spare.push(p.image);
    pictures = [];
}

// After a pause or a seek the display's position follows the clock afresh, and the heard clock
// the sound's next report.
function restartLock() {
    Object.assign(lock, { position: null, last: null, error: 0 });
    heardOffset = null;
}

function show(image, refresh, scene) {
    screen2d.putImageData(image, 0, 0);
    status.refresh = refresh;
    status.scene = scene;
    status.presented++;
}

// The picture on screen changes: it counts as shown for the display refreshes it stayed, and
// every picture passed over as shown for none.
function countShowings(next) {
    if (lock.shown >= 0) {
        const counts = status.showings;
        counts[lock.shownFor] = (counts[lock.shownFor] || 0) + 1;
        for (let r = lock.shown + 1; r < next; r++) counts[0] = (counts[0] || 0) + 1;
    }
    lock.shown = next;
    lock.shownFor = 0;
}

// Returns the display refreshes since the last animation frame (more than one where the page
// missed some).
function followDisplay(time) {
    let frames = 1;
    if (lock.last !== null && time > lock.last) {
        // The period: the mean of the recent intervals of one refresh, told from those where the
        // page missed some by their median.
        const dt = time - lock.last;
        lock.intervals.push(dt);
        if (lock.intervals.length > 31) lock.intervals.shift();
        const sorted = lock.intervals.slice().sort((a, b) => a - b);
        const median = sorted.length >= 5 ? sorted[sorted.length >> 1] : lock.period;
        frames = Math.max(1, Math.round(dt / median));
        if (frames === 1) {
            lock.periods++;
            lock.period += (dt - lock.period) / Math.min(lock.periods, 60);
        }
    }
    lock.last = time;
    const target = heardClock(time) / REFRESH;
    if (!Number.isFinite(target)) return frames;
    const step = (lock.period * 60) / 1000;
    if (lock.position === null) {
        lock.position = target;
        return frames;
    }
    lock.position += frames * step;
    const error = target - lock.position;
    if (Math.abs(error) > LOCK_RESYNC) {
        lock.position = target;
        lock.error = 0;
        return frames;
    }
    lock.error += (error - lock.error) * LOCK_SMOOTHING;
    if (Math.abs(lock.error) > LOCK_LIMIT) {
        const move = Math.sign(lock.error) * step;
        lock.position += move;
        lock.error -= move;
    }
    return frames;
}

function displayFrame(time) {
    if (!isRunning()) return;
    requestAnimationFrame(displayFrame);
    hideBarWhenIdle();
    if (playback.paused || playback.seeking) return;  // the picture holds
    const frames = followDisplay(time);
    status.displayFrames += frames;
    if (lock.position !== null) {
        const due = Math.floor(lock.position);
        let next = null;
        while (pictures.length > 0 && pictures[0].refresh <= due) {
            if (next) spare.push(next.image);
            next = pictures.shift();
        }
        if (next && next.refresh > lock.shown) {
            countShowings(next.refresh);
            show(next.image, next.refresh, next.scene);
        }
        if (next) spare.push(next.image);
    }
    if (lock.shown >= 0) lock.shownFor += frames;
    checkPace();
    if (playback.lastRefresh >= 0) checkPlayedOut(time);
}

// ---- Pacing the demo ----

let pacer = null;         // {refresh, resolve} while the demo waits
let pauseWait = null;     // resolves the host's wait while paused
let lastYield = 0;

// A control is queued: the demo goes to its pump now, whatever it waits for.
function wake() {
    if (pacer) {
        const resolve = pacer.resolve;
        pacer = null;
        resolve();
    }
    if (pauseWait) pauseWait();
}

function checkPace() {
    if (pacer && (pacer.refresh + 1) * REFRESH - playedClock() <= LEAD) {
        const resolve = pacer.resolve;
        pacer = null;
        resolve();
    }
}

// A macrotask, so that input and timers run between frames even when the demo need not wait.
const yieldChannel = new MessageChannel();
let yieldWaiters = [];
yieldChannel.port1.onmessage = () => { const w = yieldWaiters; yieldWaiters = []; w.forEach((r) => r()); };
function yieldToBrowser() {
    lastYield = performance.now();
    return new Promise((resolve) => { yieldWaiters.push(resolve); yieldChannel.port2.postMessage(0); });
}

// Called by the host (web_host.cpp).
window.tesmarakPage = {
    picture(rgba, refresh, scene) {
        const image = spare.pop() || new ImageData(320, 240);
        image.data.set(rgba);
        playback.lastMade = refresh;
        if (playback.seeking) {
            arrived(refresh);
            show(image, refresh, scene);
            countShowings(refresh);
            spare.push(image);
            return;
        }
        // Pictures nobody shows (the tab is hidden, so no animation frames) are not kept.
        while (pictures.length >= MAX_QUEUED) spare.push(pictures.shift().image);
        pictures.push({ refresh, scene, image });
    },
    async pace(refresh) {
        const behind = playedClock() - (refresh + 1) * REFRESH;
        if (!status.sound && behind > CATCH_UP) playback.startedAt += (behind * 1000) / RATE;  // the tab slept
        if ((refresh + 1) * REFRESH - playedClock() <= LEAD) {
            // Behind the clock: no wait, but the browser still gets its turn now and then.
            if (performance.now() - lastYield > 50) await yieldToBrowser();
            return;
        }
        await new Promise((resolve) => { pacer = { refresh, resolve }; });
        lastYield = performance.now();
    },
    audio(start, samples) {
        if (playback.seeking) return;  // the cut run's last sound
        // After a seek the sound begins within the moment's refresh: silence up to it.
        const gap = start - status.audioPushed;
        if (gap > 0 && status.sound && worklet) worklet.port.postMessage(new Float32Array(2 * gap));
        status.audioPushed = start + samples.length / 2;
        if (!status.sound || !worklet) return;
        const block = new Float32Array(samples.length);
        for (let i = 0; i < samples.length; i++) block[i] = samples[i] / 32768;
        worklet.port.postMessage(block, [block.buffer]);
    },
    commands() {
        while (commands.length > 0) commands.shift()();
    },
    paused() {
        return new Promise((resolve) => {
            const timer = setTimeout(() => { pauseWait = null; resolve(); }, 250);
            pauseWait = () => { clearTimeout(timer); pauseWait = null; resolve(); };
        });
    },
    seeking() {
        updateBar();
        return yieldToBrowser();
    },
};

// The first picture after a seek: the clocks start again from its refresh, and a seek made while
// paused stays paused there.
function arrived(refresh) {
    status.lastSeekMs = performance.now() - playback.seekStart;
    playback.seeking = false;
    status.seeking = false;
    const clock = refresh * REFRESH;
    status.audioPushed = clock;
    status.audioPlayed = clock;
    playback.soundFrom = clock;
    played = 0;
    playedAt = 0;
    playback.startedAt = performance.now() - (clock * 1000) / RATE;
    playback.pausedAt = clock;
    resetDisplay();
    restartLock();
    if (playback.paused) Module._web_pause(1);
    showBar();
}

// ---- Gentler flashes: the host's filter of flashing (web_set_gentle_flashes), off unless chosen
// or the browser asks for reduced motion; a choice made here is remembered ----

const GENTLE_KEY = 'tesmarak.gentleFlashes';
const gentleToggles = Array.from(document.querySelectorAll('.gentle-toggle'));
function setGentle(on, remember) {
    status.gentleFlashes = on;
    gentleToggles.forEach((t) => { t.checked = on; });
    if (remember) {
        try { localStorage.setItem(GENTLE_KEY, on ? '1' : '0'); } catch (e) { /* storage refused: this visit only */ }
    }
    if (window.Module && Module._web_set_gentle_flashes) Module._web_set_gentle_flashes(on ? 1 : 0);
}
{
    let stored = null;
    try { stored = localStorage.getItem(GENTLE_KEY); } catch (e) { /* none */ }
    const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    setGentle(stored !== null ? stored === '1' : reduced, false);
}
gentleToggles.forEach((t) => t.addEventListener('change', () => setGentle(t.checked, true)));
window.addEventListener('keydown', (e) => {
    if ((e.key === 'g' || e.key === 'G') && !e.repeat && !e.ctrlKey && !e.altKey && !e.metaKey) {
        setGentle(!status.gentleFlashes, true);
    }
});

// ---- The control bar: play/pause, the seek bar with the scenes as chapters, the time, mute and
// volume, a link to this moment, help, full screen, and on touch screens stop. It shows on any
// input and hides 3 s after the last, unless paused or seeking; in full screen the cursor hides
// with it ----

const BAR_IDLE_MS = 3000;
const bar = $('bar'), seekBar = $('seek'), volumeBar = $('volume');
let lastInput = -Infinity, barBuilt = false, dragging = false;

const sceneCount = () => (window.Module && Module._web_scene_count ? Module._web_scene_count() : siteFiles.sceneStarts.length);
const sceneName = (n) => Module.UTF8ToString(Module._web_scene_name(n));
const endRefresh = () => siteFiles.lastRefresh || 1;

// m:ss of a refresh (the clock at its start).
function clockText(refresh) {
    const seconds = Math.max(0, Math.floor(refresh / 60));
    return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
// The scene a refresh falls in, by the scenes' first refreshes.
function sceneAt(refresh) {
    let scene = 1;
    siteFiles.sceneStarts.forEach((start, i) => { if (refresh >= start) scene = i + 1; });
    return scene;
}

function buildBar() {
    if (barBuilt || !window.Module || !Module._web_scene_name) return;
    barBuilt = true;
    seekBar.max = String(endRefresh());
    const marks = $('chapters');
    siteFiles.sceneStarts.forEach((start, i) => {
        const mark = document.createElement('span');
        mark.className = 'chapter';
        mark.style.left = `${(100 * start) / endRefresh()}%`;
        mark.title = `${i + 1}: ${sceneName(i + 1)}`;
        mark.dataset.scene = String(i + 1);
        marks.appendChild(mark);
    });
    $('time-total').textContent = clockText(endRefresh() + 1);
}

function updateBar() {
    const refresh = currentRefresh();
    if (!dragging) seekBar.value = String(refresh);
    seekBar.style.setProperty('--done', `${(100 * refresh) / endRefresh()}%`);
    const shown = dragging ? Number(seekBar.value) : refresh;
    $('time-now').textContent = clockText(shown);
    const scene = sceneAt(shown);
    $('chapter-name').textContent = barBuilt ? `${scene} ${sceneName(scene)}` : '';
    const paused = playback.paused;
    $('play-pause').dataset.paused = paused ? '1' : '0';
    $('play-pause').setAttribute('aria-label', paused ? 'Play (Space)' : 'Pause (Space)');
    $('spinner').hidden = !status.seeking;
    bar.dataset.seeking = status.seeking ? '1' : '0';
}

function showBar() {
    lastInput = performance.now();
    if (!isRunning()) return;
    buildBar();
    updateBar();
    bar.hidden = false;
    document.body.classList.remove('idle');
}

function hideBarWhenIdle() {
    if (bar.hidden) return;
    updateBar();
    if (performance.now() - lastInput < BAR_IDLE_MS || playback.paused || playback.seeking || dragging) return;
    // Out of full screen a pointer over the bar or a key's focus in it keeps it.
    if (!document.fullscreenElement && (bar.matches(':hover') || bar.querySelector(':focus-visible'))) return;
    hideBar();
}
function hideBar() {
    bar.hidden = true;
    if (document.fullscreenElement) document.body.classList.add('idle');  // the cursor goes too
}

for (const type of ['pointermove', 'pointerdown', 'touchstart', 'wheel']) $('stage').addEventListener(type, showBar, { passive: true });
window.addEventListener('keydown', showBar);
document.addEventListener('fullscreenchange', showBar);

// A click or tap on the picture pauses or plays on.
canvas.addEventListener('click', () => { if (isRunning()) togglePause(); });
$('play-pause').addEventListener('click', togglePause);
$('fullscreen').addEventListener('click', toggleFullscreen);
$('help-button').addEventListener('click', toggleHelp);
$('stop').addEventListener('click', endDemo);
$('mute').addEventListener('click', () => setMuted(!status.muted, true));

// The seek bar: a drag shows where it would go and seeks where it is let go; near a chapter mark
// it goes to that scene's first picture.
seekBar.addEventListener('input', () => { dragging = true; updateBar(); });
seekBar.addEventListener('change', () => {
    dragging = false;
    const refresh = Number(seekBar.value);
    const near = Math.max(1, endRefresh() / 150);
    const chapter = siteFiles.sceneStarts.findIndex((start) => Math.abs(refresh - start) <= near);
    if (chapter >= 0) seekTo({ scene: chapter + 1, refresh: 0 });
    else seekRefresh(refresh);
});
seekBar.addEventListener('keydown', (e) => {
    // The slider's own arrow keys step 5 s, as Shift+Left/Right do anywhere.
    const step = { ArrowRight: SHIFT_STEP, ArrowUp: SHIFT_STEP, ArrowLeft: -SHIFT_STEP, ArrowDown: -SHIFT_STEP }[e.key];
    if (step === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    showBar();
    seekRefresh(currentRefresh() + step);
});

// Touch screens have no Esc: the bar has a stop button there.
if (navigator.maxTouchPoints > 0 || (window.matchMedia && window.matchMedia('(pointer: coarse)').matches)) {
    $('stop').hidden = false;
}

// ---- Help: the keys, over the picture ----

function toggleHelp() {
    $('help').hidden = !$('help').hidden;
    showBar();
}
$('help-close').addEventListener('click', toggleHelp);

// ---- Volume: the page's output only (a gain after the worklet), remembered ----

const VOLUME_KEY = 'tesmarak.volume', MUTED_KEY = 'tesmarak.muted';
function applyVolume() {
    volumeBar.value = String(Math.round(status.volume * 100));
    $('mute').dataset.muted = status.muted ? '1' : '0';
    $('mute').setAttribute('aria-label', status.muted ? 'Sound on (M)' : 'Mute (M)');
    if (output) output.gain.setTargetAtTime(status.muted ? 0 : status.volume, audioContext.currentTime, 0.01);
}
function remember(key, value) {
    try { localStorage.setItem(key, value); } catch (e) { /* storage refused: this visit only */ }
}
function setMuted(on, keep) {
    status.muted = on;
    if (keep) remember(MUTED_KEY, on ? '1' : '0');
    applyVolume();
}
function setVolume(volume, keep) {
    status.volume = Math.max(0, Math.min(1, volume));
    if (keep) remember(VOLUME_KEY, String(status.volume));
    if (status.muted && status.volume > 0) setMuted(false, keep);
    applyVolume();
}
volumeBar.addEventListener('input', () => setVolume(Number(volumeBar.value) / 100, true));
{
    let volume = null, muted = null;
    try { volume = localStorage.getItem(VOLUME_KEY); muted = localStorage.getItem(MUTED_KEY); } catch (e) { /* none */ }
    if (volume !== null && /^(0(\.\d+)?|1(\.0+)?)$/.test(volume)) status.volume = Number(volume);
    status.muted = muted === '1';
    applyVolume();
}

// ---- A moment to share: #t=1:09, #t=69.1 or #scene=4 in the address ----

// {moment} for a moment, {moment: null} for none, {error} for anything else.
function parseMoment(hash) {
    const text = decodeURIComponent(hash.replace(/^#/, ''));
    if (text === '') return { moment: null };
    let m = /^t=(?:(\d{1,2}):([0-5]\d)|(\d{1,3}))(?:\.(\d{1,3}))?$/.exec(text);
    if (m) {
        const seconds = m[3] !== undefined ? Number(m[3]) : Number(m[1]) * 60 + Number(m[2]);
        const ms = seconds * 1000 + (m[4] ? Number(m[4].padEnd(3, '0')) : 0);
        const refresh = Math.floor((ms * 3) / 50);  // the refresh on screen at that time
        if (refresh <= endRefresh()) return { moment: { scene: 0, refresh } };
        return { error: `the time ${text.slice(2)} is past the demo's end (${clockText(endRefresh() + 1)})` };
    }
    m = /^scene=(\d{1,2})$/.exec(text);
    if (m && Number(m[1]) >= 1 && Number(m[1]) <= sceneCount()) return { moment: { scene: Number(m[1]), refresh: 0 } };
    return { error: `"#${text.slice(0, 40)}" is not a moment of the demo (#t=1:09, #t=69.1 or #scene=1 to #scene=${sceneCount()})` };
}

let noteTimer = null;
function note(text) {
    $('note').textContent = text;
    $('note').hidden = false;
    status.note = text;
    clearTimeout(noteTimer);
    noteTimer = setTimeout(() => { $('note').hidden = true; }, 8000);
}

function readMoment() {
    const { moment, error } = parseMoment(location.hash);
    if (error) {
        note(`The link's moment was left aside: ${error}.`);
        return null;
    }
    return moment;
}
status.moment = readMoment();
window.addEventListener('hashchange', () => {
    const moment = readMoment();
    if (!moment) return;
    if (isRunning()) seekTo(moment);
    else status.moment = moment;
});

// The link to the moment on screen, in the address and on the clipboard.
async function copyLink() {
    const seconds = (Math.floor(currentRefresh() / 6) / 10).toFixed(1);  // no later than the picture
    const link = `${location.origin}${location.pathname}#t=${seconds}`;
    history.replaceState(null, '', `#t=${seconds}`);
    status.link = link;
    try {
        await navigator.clipboard.writeText(link);
        note(`Copied the link to this moment: ${link}`);
    } catch (e) {
        note(`The link to this moment: ${link}`);
    }
}
$('copy-link').addEventListener('click', copyLink);

// ---- Start, the end, play again ----

const isRunning = () => status.state === 'playing';
let endRun = null;  // resolves once the run has played out

async function play() {
    if (status.state !== 'start' && status.state !== 'ended') return;
    commands.length = 0;
    // The start button plays from the address's moment, Play again from the start.
    const moment = status.state === 'start' && status.moment ? status.moment : { scene: 0, refresh: 0 };
    Object.assign(playback, { escaped: false, lastMade: -1, lastRefresh: -1, soundFrom: 0, paused: false, pausedAt: 0 });
    status.paused = false;
    setState('starting');
    $('start').hidden = true;
    $('end').hidden = true;
    $('sound-refused').hidden = true;
    canvas.focus();
    const why = await openSound();
    status.sound = why === null;
    Object.assign(status, { refresh: -1, scene: 0, presented: 0, displayFrames: 0, showings: {}, audioPushed: 0, audioPlayed: 0, underruns: 0 });
    played = 0;
    playedAt = 0;
    heardOffset = null;
    resetDisplay();
    screen2d.fillStyle = '#000';
    screen2d.fillRect(0, 0, 320, 240);
    if (why) soundRefused(why);
    playback.startedAt = performance.now();
    lastYield = playback.startedAt;
    setGentle(status.gentleFlashes, false);
    // A run from a later moment is a seek from the start: the page waits for its first picture.
    playback.seeking = status.seeking = moment.scene > 1 || moment.refresh > 0;
    playback.seekStart = performance.now();
    setState('playing');
    requestAnimationFrame(displayFrame);
    showBar();
    try {
        await Module.ccall('web_play', null, ['number', 'number'], [moment.scene, moment.refresh], { async: true });
    } catch (e) {
        setState('failed');
        notice(`The demo stopped with an error (${e.message || e}). Reload the page to play it again.`);
        throw e;
    }
    // The demo has made its last picture and sound; unless Esc ended it, both play out first.
    playback.seeking = status.seeking = false;
    playback.lastRefresh = playback.escaped ? -1 : playback.lastMade;
    if (playback.lastRefresh >= 0) {
        if (worklet) worklet.port.postMessage('end');
        await new Promise((resolve) => {
            endRun = resolve;
            // Without animation frames (a hidden tab) the run ends when its sound is over.
            const left = (((playback.lastRefresh + 1) * REFRESH - playedClock()) / RATE) * 1000;
            setTimeout(resolve, Math.max(0, left) + 2000);
        });
        endRun = null;
    }
    closeSound();
    status.sound = false;
    setState('ended');
    bar.hidden = true;
    $('help').hidden = true;
    document.body.classList.remove('idle');
    $('sound-refused').hidden = true;
    screen2d.fillStyle = '#000';
    screen2d.fillRect(0, 0, 320, 240);
    $('end').hidden = false;
    $('again-button').focus();
}

// Played out: the last picture is on screen for its whole refresh and the sound is heard to its end.
function checkPlayedOut(time) {
    const end = (playback.lastRefresh + 1) * REFRESH;
    const pictureDone = lock.shown >= playback.lastRefresh && heardClock(time) >= end;
    const soundDone = !status.sound || status.audioPlayed >= status.audioPushed;
    if (pictureDone && soundDone && endRun) endRun();
}

$('start-button').addEventListener('click', play);
$('again-button').addEventListener('click', play);

// ---- Loading, and what stops it ----

// A module of one function that uses 128-bit SIMD: valid only where the demo's module is too.
function hasSimd() {
    try {
        return WebAssembly.validate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0,
                                                    10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11]));
    } catch (e) {
        return false;
    }
}

function failed(text) {
    setState('failed');
    notice(text);
}

class DownloadError extends Error {}

// tesmarak.wasm with its progress on screen.
async function download(name, bytes) {
    const kb = (n) => `${Math.round(n / 1024)} KB`;
    const bar = $('loading-bar');
    let response;
    try {
        response = await fetch(name);
    } catch (e) {
        throw new DownloadError('there is no connection to the site');
    }
    if (!response.ok) throw new DownloadError(`the site answered ${response.status} ${response.statusText} for ${name}`);
    const total = bytes || Number(response.headers.get('Content-Length')) || 0;
    if (total) bar.max = total;
    const parts = [];
    let got = 0;
    const reader = response.body.getReader();
    for (;;) {
        let chunk;
        try {
            chunk = await reader.read();
        } catch (e) {
            throw new DownloadError(`the connection broke after ${kb(got)}`);
        }
        if (chunk.done) break;
        parts.push(chunk.value);
        got += chunk.value.length;
        status.loaded = got;
        if (total) bar.value = Math.min(got, total);
        $('loading-text').textContent = total ? `Loading the demo: ${kb(got)} of ${kb(total)}` : `Loading the demo: ${kb(got)}`;
    }
    const all = new Uint8Array(got);
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    return all;
}

function load() {
    $('loading').hidden = false;
    const wasm = download(siteFiles.wasm, siteFiles.wasmBytes);
    const retry = ' Check the connection and reload the page.';
    window.Module = {
        // The module's bytes come from download(), so the page can show its progress.
        instantiateWasm(imports, receive) {
            wasm.then((bytes) => WebAssembly.instantiate(bytes, imports))
                .then((result) => receive(result.instance, result.module))
                .catch((e) => failed(e instanceof DownloadError
                    ? `The demo could not be downloaded: ${e.message}.${retry}`
                    : `The demo could not be started: this browser refused its WebAssembly (${e.message}). A current Chromium, Firefox or Safari plays it.`));
            return {};
        },
        locateFile: (path) => (path.endsWith('.wasm') ? siteFiles.wasm : path),
        onRuntimeInitialized() {
            buildBar();
            if (status.state !== 'loading') return;
            setState('start');
            $('loading').hidden = true;
            $('start').hidden = false;
            $('start-button').focus();
        },
        // What the toolchain says when it stops ("abort(...)", with advice for its own builds) is
        // no use to a viewer; the page says what failed in its own words.
        onAbort(what) {
            if (status.state === 'failed') return;
            const detail = String(what || '').replace(/\s*Build with -s ASSERTIONS=1 for more info\.?/, '').replace(/^abort\((.*)\)$/s, '$1').trim();
            failed(`The demo stopped inside the browser${detail ? ` (${detail})` : ''}. Reload the page to try again.`);
        },
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
    };
    const script = document.createElement('script');
    script.src = siteFiles.demo;
    script.onerror = () => failed(`The demo could not be downloaded: ${siteFiles.demo} did not load.${retry}`);
    document.body.appendChild(script);
}

layout();
if (location.protocol === 'file:') {
    failed('This page cannot run from a file. Serve it with scripts/web.sh --serve and open the address it prints.');
} else if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    failed('This browser has no WebAssembly, which the demo needs. A current Chromium, Firefox or Safari plays it.');
} else if (!hasSimd()) {
    failed('This browser\'s WebAssembly has no SIMD, which the demo is built with. A current Chromium, Firefox or Safari plays it.');
} else {
    load();
    // After one visit the site plays without the network (sw.js keeps its files).
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
}
