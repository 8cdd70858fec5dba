// The site in Debian's Chromium, headless, served as scripts/web.sh --serve serves it: the title
// scene's pixels against the native program's picture, sound and picture rates in live play, Esc
// and the end screen, and what the page says when it cannot play. Fails when Chromium is missing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { nativeBuildDir, siteDir } from './paths.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const HOLD_REFRESH = 240;  // four seconds into the title scene
const RATE = 48000;

let server, baseUrl, browser, profile, scratch;

function startServer() {
    return new Promise((resolve, reject) => {
        server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', siteDir],
                       { stdio: ['ignore', 'pipe', 'pipe'] });
        let text = '';
        server.stdout.on('data', (chunk) => {
            text += chunk;
            const m = text.match(/port (\d+)/);
            if (m) resolve(`http://127.0.0.1:${m[1]}/`);
        });
        server.stderr.resume();
        server.on('exit', (code) => reject(new Error(`the web server stopped (${code})`)));
    });
}

before(async () => {
    assert.ok(existsSync(CHROMIUM), `no browser at ${CHROMIUM}: install the Debian package chromium`);
    assert.ok(existsSync(join(siteDir, 'tesmarak.wasm')), `no site in ${siteDir}: run scripts/web.sh`);
    baseUrl = await startServer();
    profile = mkdtempSync(join(tmpdir(), 'tesmarak-chromium-'));
    scratch = mkdtempSync(join(tmpdir(), 'tesmarak-web-test-'));
    const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    // A fresh profile (--user-data-dir) each run.
    browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, userDataDir: profile });
});

after(async () => {
    await browser?.close();
    server?.kill();
    for (const dir of [profile, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// A page with the console's errors and uncaught exceptions collected; `setup` runs before the
// page's own scripts.
async function open(url, setup) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 850 });
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    if (setup) await page.evaluateOnNewDocument(setup);
    await page.goto(url);
    return { page, errors };
}

const status = (page) => page.evaluate(() => ({ ...window.tesmarak, now: performance.now() }));
const waitFor = (page, fn, arg, timeout = 20000) => page.waitForFunction(fn, { timeout, polling: 50 }, arg);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startDemo(url, setup) {
    const opened = await open(url, setup);
    await waitFor(opened.page, () => window.tesmarak.state === 'start');
    assert.equal(await opened.page.$eval('#start', (e) => e.hidden), false, 'no start button');
    await opened.page.click('#start-button');
    await waitFor(opened.page, () => window.tesmarak.state !== 'start');
    return opened;
}

test('the canvas shows the native picture of the title scene at a fixed refresh', async () => {
    const reference = join(scratch, 'frame.rgb565');
    execFileSync(`${nativeBuildDir}/tests/web/demo_hashes`, ['--frame', String(HOLD_REFRESH), reference]);
    const native = readFileSync(reference);

    const { page, errors } = await startDemo(`${baseUrl}?hold=${HOLD_REFRESH}`);
    await waitFor(page, () => window.tesmarak.state === 'held');
    const s = await status(page);
    assert.equal(s.refresh, HOLD_REFRESH);
    assert.equal(s.scene, 1, 'not the title scene');
    const pixels = await page.evaluate(() =>
        Array.from(document.getElementById('screen').getContext('2d').getImageData(0, 0, 320, 240).data));
    let differing = 0, first = -1, lit = 0;
    for (let i = 0; i < 320 * 240; i++) {
        const p = native.readUInt16LE(2 * i);
        const r = p >> 11, g = (p >> 5) & 63, b = p & 31;
        const want = [(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2), 255];
        if (p !== 0) lit++;
        if (want.some((v, k) => pixels[4 * i + k] !== v)) {
            differing++;
            if (first < 0) first = i;
        }
    }
    assert.ok(lit > 320 * 240 / 10, 'the native picture is nearly black: not a useful reference');
    assert.equal(differing, 0, `${differing} pixels differ, the first at x ${first % 320}, y ${Math.floor(first / 320)}`);
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.tesmarak.state === 'ended');
    assert.deepEqual(errors, []);
    await page.close();
});

// A display of the given rate: the page's animation frames come from a timer instead.
function displayAt(hz) {
    if (!hz) return undefined;
    return new Function(`
        let queue = [];
        setInterval(() => { const q = queue; queue = []; const t = performance.now(); q.forEach((f) => f(t)); }, 1000 / ${hz});
        window.requestAnimationFrame = (f) => { queue.push(f); return queue.length; };`);
}

for (const { name, hz } of [{ name: 'the display', hz: 0 }, { name: 'a 120 Hz display', hz: 120 }]) {
    test(`live on ${name}: sound at 48 kHz of real time, the demo at 60 refreshes a second, one picture per display refresh at most`, async () => {
        const { page, errors } = await startDemo(baseUrl, displayAt(hz));
        await waitFor(page, () => window.tesmarak.audioPlayed > 0 && window.tesmarak.refresh > 0);
        await sleep(500);
        const a = await status(page);
        await sleep(3000);
        const b = await status(page);
        const seconds = (b.now - a.now) / 1000;
        assert.equal(b.state, 'playing');
        assert.equal(b.sound, true);
        const audioRate = (b.audioPlayed - a.audioPlayed) / seconds;
        assert.ok(Math.abs(audioRate - RATE) < RATE * 0.1, `audio played at ${audioRate.toFixed(0)} frames a second`);
        const refreshRate = (b.refresh - a.refresh) / seconds;
        assert.ok(Math.abs(refreshRate - 60) < 6, `the demo ran at ${refreshRate.toFixed(1)} refreshes a second`);
        const shown = b.presented - a.presented, display = b.displayFrames - a.displayFrames;
        assert.ok(shown <= display, `${shown} pictures in ${display} display refreshes`);
        assert.ok(shown / seconds > 50, `${(shown / seconds).toFixed(1)} pictures a second`);
        if (hz) assert.ok(display / seconds > 100, `the display ran at ${(display / seconds).toFixed(1)} Hz`);
        assert.deepEqual(errors, []);
        await page.close();
    });
}

test('the demo waits while the sound is held, and goes on with it', async () => {
    const { page, errors } = await startDemo(baseUrl);
    await waitFor(page, () => window.tesmarak.audioPlayed > 0 && window.tesmarak.refresh > 30);
    await page.evaluate(() => audioContext.suspend());
    await sleep(300);
    const a = await status(page);
    await sleep(1000);
    const b = await status(page);
    assert.ok(b.refresh - a.refresh <= 2, `the demo ran on ${b.refresh - a.refresh} refreshes without its sound`);
    await page.evaluate(() => audioContext.resume());
    await sleep(1000);
    const c = await status(page);
    assert.ok(c.refresh - b.refresh > 40, `only ${c.refresh - b.refresh} refreshes after the sound came back`);
    assert.deepEqual(errors, []);
    await page.close();
});

test('Esc ends the demo and shows the end screen, which plays it again', async () => {
    const { page, errors } = await startDemo(baseUrl);
    await waitFor(page, () => window.tesmarak.refresh > 30);
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 5000);
    assert.equal(await page.$eval('#end', (e) => e.hidden), false, 'no end screen');
    assert.match(await page.$eval('#end', (e) => e.textContent), /play again/i);
    await page.click('#again-button');
    await waitFor(page, () => window.tesmarak.state === 'playing' && window.tesmarak.refresh > 30);
    assert.equal(await page.$eval('#end', (e) => e.hidden), true);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the picture takes the largest whole scale that fits, 4:3 kept; F and a double click toggle full screen', async () => {
    const { page, errors } = await open(baseUrl);
    await waitFor(page, () => window.tesmarak.state === 'start');
    const size = () => page.$eval('#screen', (c) => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]);
    // The scale counts device pixels: 1.5 device pixels a pixel at 1000 x 850 makes 4x, not 3x.
    for (const { width, height, ratio, scale } of [
        { width: 1000, height: 850, ratio: 1, scale: 3 },
        { width: 700, height: 600, ratio: 1, scale: 2 },
        { width: 1400, height: 700, ratio: 1, scale: 2 },   // the height decides
        { width: 1000, height: 850, ratio: 1.5, scale: 4 },
        { width: 300, height: 200, ratio: 1, scale: 1 },    // never below 1x
    ]) {
        await page.setViewport({ width, height, deviceScaleFactor: ratio });
        await waitFor(page, ([w, r]) => window.innerWidth === w && window.devicePixelRatio === r, [width, ratio]);
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        const [w, h] = (await size()).map((v) => Math.round(v * ratio));
        assert.deepEqual([w, h], [320 * scale, 240 * scale], `at ${width} x ${height}, ${ratio} device pixels a pixel`);
    }
    await page.keyboard.press('f');
    await waitFor(page, () => document.fullscreenElement?.id === 'stage', undefined, 5000);
    await page.keyboard.press('f');
    await waitFor(page, () => document.fullscreenElement === null, undefined, 5000);
    await page.click('#screen', { clickCount: 2, offset: { x: 5, y: 5 } });  // beside the start button
    await waitFor(page, () => document.fullscreenElement?.id === 'stage', undefined, 5000);
    assert.deepEqual(errors, []);
    await page.close();
});

test('what the page says when it cannot play', async (t) => {
    await t.test('no WebAssembly: a message, no start button', async () => {
        const { page } = await open(baseUrl, () => { delete window.WebAssembly; });
        await waitFor(page, () => window.tesmarak.state === 'failed');
        assert.match(await page.$eval('#message', (e) => e.textContent), /WebAssembly/);
        assert.equal(await page.$eval('#start', (e) => e.hidden), true);
        await page.close();
    });
    await t.test('WebAssembly without SIMD: a message, no start button', async () => {
        // Such a browser refuses the page's SIMD probe.
        const { page } = await open(baseUrl, () => { WebAssembly.validate = () => false; });
        await waitFor(page, () => window.tesmarak.state === 'failed');
        assert.match(await page.$eval('#message', (e) => e.textContent), /SIMD/);
        assert.equal(await page.$eval('#start', (e) => e.hidden), true);
        await page.close();
    });
    await t.test('no AudioWorklet: says so and plays silently at the same pace', async () => {
        const { page, errors } = await startDemo(baseUrl, () => { delete window.AudioWorkletNode; });
        await waitFor(page, () => window.tesmarak.refresh > 30);
        const a = await status(page);
        await sleep(2000);
        const b = await status(page);
        assert.equal(b.sound, false);
        assert.match(await page.$eval('#sound-refused', (e) => (e.hidden ? '' : e.textContent)), /no AudioWorklet.*silently/s);
        const refreshRate = (b.refresh - a.refresh) / ((b.now - a.now) / 1000);
        assert.ok(Math.abs(refreshRate - 60) < 6, `the silent demo ran at ${refreshRate.toFixed(1)} refreshes a second`);
        assert.deepEqual(errors, []);
        await page.close();
    });
    await t.test('opened as a file: says to serve it', async () => {
        const { page } = await open(`file://${siteDir}/index.html`);
        await waitFor(page, () => window.tesmarak.state === 'failed');
        assert.match(await page.$eval('#message', (e) => e.textContent), /scripts\/web\.sh --serve/);
        await page.close();
    });
});
