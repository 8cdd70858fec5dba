// The page: loads the demo (tesmarak.js, tesmarak.wasm), starts it on a click (browsers allow
// sound only after a gesture), paces it, shows its pictures on the canvas, plays its sound through
// an AudioWorklet and hands it Esc. The host side is src/host/web/web_host.cpp.
//
// Time is the demo's own: 48,000 audio frames a second, one emulated refresh every 800 of them.
// With sound the clock is the audio the worklet has played; silent, the wall clock. The demo
// runs at most LEAD ahead of that clock; a picture is shown when its refresh comes, so a faster
// display shows the same picture twice and never speeds the demo up.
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

const params = new URLSearchParams(location.search);
const holdRefresh = params.has('hold') ? Number(params.get('hold')) : -1;

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const screen2d = canvas.getContext('2d');

// What the page reports, for people (the overlays) and for tests (window.tesmarak).
const status = {
    state: 'loading',   // loading, start, playing, held, ended, failed
    sound: false,       // the demo is heard
    message: '',
    refresh: -1,        // the refresh of the picture on the canvas
    scene: 0,
    presented: 0,       // pictures put on the canvas
    displayFrames: 0,   // display refreshes (animation frames) while playing
    audioPushed: 0,     // audio frames handed to the worklet
    audioPlayed: 0,     // audio frames the worklet has played
    underruns: 0,       // audio frames the worklet had to fill with silence
    gentleFlashes: false,  // the gentler-flash mode is on
};
window.tesmarak = status;

function notice(text) {
    status.message = text;
    $('message').textContent = text;
    $('notice').hidden = false;
    $('start').hidden = true;
}

// ---- Scaling: the largest whole factor of device pixels that fits, 4:3 kept ----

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
$('stage').addEventListener('dblclick', toggleFullscreen);

// ---- Keys: Esc goes to the demo (through the pump), F toggles full screen ----

const keys = [];
function sendKey(code) {
    if (status.state !== 'playing' && status.state !== 'held') return;
    keys.push(code);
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

async function openSound() {
    if (holdRefresh >= 0) return false;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || !window.AudioWorkletNode) {
        $('sound-note').textContent = 'This browser cannot play the sound here (no AudioWorklet): the demo plays silently.';
        return false;
    }
    try {
        if (!audioContext) {
            try {
                audioContext = new Context({ sampleRate: RATE, latencyHint: 'interactive' });
            } catch (e) {
                audioContext = new Context({ latencyHint: 'interactive' });  // the worklet resamples
            }
        }
        if (!workletLoaded) {
            await audioContext.audioWorklet.addModule('audio-worklet.js');
            workletLoaded = true;
        }
        worklet = new AudioWorkletNode(audioContext, 'tesmarak-audio', { numberOfInputs: 0, outputChannelCount: [2] });
        worklet.port.onmessage = (e) => {
            played = e.data.played;
            playedAt = performance.now();
            status.audioPlayed = played;
            status.underruns = e.data.underruns;
            followPlayed();
            checkPace();
        };
        worklet.connect(audioContext.destination);
        await Promise.race([audioContext.resume(), new Promise((r) => setTimeout(r, 1000))]);
        if (audioContext.state !== 'running') throw new Error(`the audio context is ${audioContext.state}`);
        $('sound-note').textContent = '';
        return true;
    } catch (e) {
        closeSound();
        $('sound-note').textContent = `No sound (${e.message || e}): the demo plays silently.`;
        return false;
    }
}

function closeSound() {
    if (!worklet) return;
    worklet.port.onmessage = null;
    worklet.port.postMessage('stop');
    worklet.disconnect();
    worklet = null;
}

// ---- The clock, the queue of pictures and the pacing ----

let startedAt = 0;        // performance.now at the start, for the silent clock
let pictures = [];        // {refresh, scene, image} waiting for their refresh
let spare = [];           // ImageData objects to reuse
let pacer = null;         // {refresh, resolve} while the demo waits
let held = null;          // resolves the hold on Esc
let lastYield = 0;

// The clock as far as the demo's sound has played (or the wall clock when silent): the worklet's
// last report, carried forward by the wall clock for at most a tenth of a second (a sound that
// stops reporting holds the demo).
function playedClock() {
    if (!status.sound) return wallClock();
    const since = played > 0 ? (Math.min(performance.now() - playedAt, 100) * RATE) / 1000 : 0;
    return Math.min(status.audioPushed, played + since);
}

// The clock of what is heard now, for showing pictures: the wall clock with an offset that follows
// the worklet's reports gently (they come in bursts), less the output's latency.
let heardOffset = null;
function wallClock() { return ((performance.now() - startedAt) * RATE) / 1000; }
function followPlayed() {
    const latency = ((audioContext.baseLatency || 0) + (audioContext.outputLatency || 0)) * RATE;
    const offset = played - latency - wallClock();
    if (heardOffset === null || Math.abs(offset - heardOffset) > 0.1 * RATE) heardOffset = offset;
    else heardOffset += (offset - heardOffset) * 0.05;
}
function heardClock() {
    if (!status.sound) return wallClock();
    return heardOffset === null ? -Infinity : wallClock() + heardOffset;
}

function show(image, refresh, scene) {
    screen2d.putImageData(image, 0, 0);
    status.refresh = refresh;
    status.scene = scene;
    status.presented++;
}

function frameTick() {
    if (status.state !== 'playing') return;
    status.displayFrames++;
    const now = heardClock();
    let due = null;
    while (pictures.length > 0 && pictures[0].refresh * REFRESH <= now) {
        if (due) spare.push(due.image);
        due = pictures.shift();
    }
    if (due) {
        show(due.image, due.refresh, due.scene);
        spare.push(due.image);
    }
    checkPace();
    requestAnimationFrame(frameTick);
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
            status.state = 'held';
            return new Promise((resolve) => { held = () => { held = null; status.state = 'playing'; resolve(); }; });
        }
        const behind = playedClock() - (refresh + 1) * REFRESH;
        if (!status.sound && behind > CATCH_UP) startedAt += (behind * 1000) / RATE;  // the tab slept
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
        return keys.length > 0 ? keys.shift() : -1;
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

// ---- Start, end, play again ----

async function play() {
    $('start').hidden = true;
    $('end').hidden = true;
    canvas.focus();
    status.sound = await openSound();
    Object.assign(status, { refresh: -1, scene: 0, presented: 0, displayFrames: 0, audioPushed: 0, audioPlayed: 0, underruns: 0 });
    played = 0;
    playedAt = 0;
    heardOffset = null;
    pictures = [];
    keys.length = 0;
    screen2d.fillStyle = '#000';
    screen2d.fillRect(0, 0, 320, 240);
    status.state = 'playing';
    startedAt = performance.now();
    lastYield = startedAt;
    if (holdRefresh < 0) requestAnimationFrame(frameTick);
    setGentle(status.gentleFlashes, false);
    try {
        await Module.ccall('web_play', null, [], [], { async: true });
    } catch (e) {
        status.state = 'failed';
        notice(`The demo stopped with an error: ${e.message || e}`);
        throw e;
    }
    closeSound();
    status.state = 'ended';
    screen2d.fillStyle = '#000';
    screen2d.fillRect(0, 0, 320, 240);
    $('end').hidden = false;
    $('again-button').focus();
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

layout();
if (location.protocol === 'file:') {
    status.state = 'failed';
    notice('This page cannot run from a file. Serve it with scripts/web.sh --serve and open the address it prints.');
} else if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    status.state = 'failed';
    notice('This browser has no WebAssembly, which the demo needs. A current Chromium, Firefox or Safari plays it.');
} else if (!hasSimd()) {
    status.state = 'failed';
    notice('This browser\'s WebAssembly has no SIMD, which the demo is built with. A current Chromium, Firefox or Safari plays it.');
} else {
    window.Module = {
        onRuntimeInitialized() {
            status.state = 'start';
            $('start').hidden = false;
            $('start-button').focus();
        },
        onAbort(what) {
            status.state = 'failed';
            notice(`The demo could not start: ${what}`);
        },
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
    };
    const script = document.createElement('script');
    script.src = 'tesmarak.js';
    script.onerror = () => { status.state = 'failed'; notice('tesmarak.js could not be loaded.'); };
    document.body.appendChild(script);
}
