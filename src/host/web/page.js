// The page: loads the demo (tesmarak.js, tesmarak.wasm, under the content-hashed names that the
// build writes into index.html), starts it on a click (browsers allow sound only after a
// gesture), paces it, shows its pictures on the canvas in step with the display, plays its sound
// through an AudioWorklet, hands it Esc, and plays it out to its end. The host side is
// src/host/web/web_host.cpp.
//
// Time is the demo's own: 48,000 audio frames a second, one emulated refresh every 800 of them.
// With sound the clock is the audio the worklet has played; silent, the wall clock. The demo
// runs at most LEAD ahead of that clock. Which picture each display refresh shows is locked to
// the display (see "The display" below), so the clock's jitter never repeats or skips a picture.
//
// ?hold=N (for tests): the demo runs unpaced and silent, every picture drawn at once, and stops at
// refresh N with its picture on the canvas until Esc.
'use strict';

const RATE = 48000;
const REFRESH = 800;             // audio frames per emulated refresh
const LEAD = 0.15 * RATE;        // how far the demo may run ahead of the clock
const CATCH_UP = 0.5 * RATE;     // silent: further behind than this, the clock waits for the demo
const MAX_QUEUED = 32;           // pictures waiting for their refresh
const SCAN_ESC = 0x01, SCAN_RELEASE = 0x80;

// The site's files, as the build named them (index.html's script element carries them).
const siteFiles = (() => {
    const d = (document.currentScript && document.currentScript.dataset) || {};
    return {
        demo: d.demo || 'tesmarak.js',
        wasm: d.wasm || 'tesmarak.wasm',
        wasmBytes: Number(d.wasmBytes) || 0,
        worklet: d.worklet || 'audio-worklet.js',
    };
})();

const params = new URLSearchParams(location.search);
const holdRefresh = params.has('hold') ? Number(params.get('hold')) : -1;

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const screen2d = canvas.getContext('2d');

// What the page reports, for people (the overlays) and for tests (window.tesmarak).
const status = {
    state: 'loading',   // loading, start, starting (the click until the demo runs), playing, held, ended, failed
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
    canvas.style.width = `${(320 * scale) / ratio}px`;
    canvas.style.height = `${(240 * scale) / ratio}px`;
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

// ---- Keys: Esc goes to the demo (through the pump), F toggles full screen ----

// Keys wait here for the demo's pump; from the click on, so a key pressed while the sound opens
// is not lost.
const keyQueue = [];
function sendKey(code) {
    if (status.state !== 'starting' && status.state !== 'playing' && status.state !== 'held') return;
    keyQueue.push(code);
    if (code === SCAN_ESC) playback.escaped = true;
    Module.HEAP32[Module._web_key_flag() >> 2] = 1;
}
window.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
        e.preventDefault();
        if (!e.repeat) sendKey(SCAN_ESC);
        if (held) held();
    } else if ((e.key === 'f' || e.key === 'F') && !e.ctrlKey && !e.altKey && !e.metaKey) {
        if (!e.repeat) toggleFullscreen();
    }
});
window.addEventListener('keyup', (e) => {
    if (e.key === 'Escape') sendKey(SCAN_ESC | SCAN_RELEASE);
});

// ---- Sound ----

let audioContext = null, worklet = null, workletLoaded = false;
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
            played = e.data.played;
            playedAt = performance.now();
            status.audioPlayed = playback.soundFrom + played;
            status.underruns = e.data.underruns;
            followPlayed();
            checkPace();
        };
        worklet.connect(audioContext.destination);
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
    pictures = [];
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
let held = null;          // resolves the hold on Esc
let lastYield = 0;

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
        if (holdRefresh >= 0) {
            show(image, refresh, scene);
            spare.push(image);
            return;
        }
        // Pictures nobody shows (the tab is hidden, so no animation frames) are not kept.
        while (pictures.length >= MAX_QUEUED) spare.push(pictures.shift().image);
        pictures.push({ refresh, scene, image });
    },
    async pace(refresh) {
        if (holdRefresh >= 0) {
            if (refresh !== holdRefresh) return yieldToBrowser();
            setState('held');
            return new Promise((resolve) => { held = () => { held = null; setState('playing'); resolve(); }; });
        }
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
    audio(samples) {
        status.audioPushed += samples.length / 2;
        if (!status.sound || !worklet) return;
        const block = new Float32Array(samples.length);
        for (let i = 0; i < samples.length; i++) block[i] = samples[i] / 32768;
        worklet.port.postMessage(block, [block.buffer]);
    },
    nextKey() {
        return keyQueue.length > 0 ? keyQueue.shift() : -1;
    },
};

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

// ---- Start, the end, play again ----

const isRunning = () => status.state === 'playing' || status.state === 'held';
let endRun = null;  // resolves once the run has played out

async function play() {
    if (status.state !== 'start' && status.state !== 'ended') return;
    keyQueue.length = 0;
    Object.assign(playback, { escaped: false, lastMade: -1, lastRefresh: -1, soundFrom: 0 });
    setState('starting');
    $('start').hidden = true;
    $('end').hidden = true;
    $('sound-refused').hidden = true;
    canvas.focus();
    const why = holdRefresh >= 0 ? 'held for a test' : await openSound();
    status.sound = why === null;
    Object.assign(status, { refresh: -1, scene: 0, presented: 0, displayFrames: 0, showings: {}, audioPushed: 0, audioPlayed: 0, underruns: 0 });
    played = 0;
    playedAt = 0;
    heardOffset = null;
    resetDisplay();
    screen2d.fillStyle = '#000';
    screen2d.fillRect(0, 0, 320, 240);
    if (why && holdRefresh < 0) soundRefused(why);
    playback.startedAt = performance.now();
    lastYield = playback.startedAt;
    setGentle(status.gentleFlashes, false);
    setState('playing');
    if (holdRefresh < 0) requestAnimationFrame(displayFrame);
    try {
        await Module.ccall('web_play', null, [], [], { async: true });
    } catch (e) {
        setState('failed');
        notice(`The demo stopped with an error (${e.message || e}). Reload the page to play it again.`);
        throw e;
    }
    // The demo has made its last picture and sound; unless Esc ended it, both play out first.
    playback.lastRefresh = playback.escaped || holdRefresh >= 0 ? -1 : playback.lastMade;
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
