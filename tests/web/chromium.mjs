// What the browser tests share: the site served as scripts/web.sh --serve serves it, Debian's
// Chromium headless with a fresh profile, pages with their console errors collected, and a display
// of a chosen refresh rate.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { siteDir } from './paths.mjs';

export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

// python3's static server on a free port of 127.0.0.1; resolves to { url, stop }.
export function serveSite(directory = siteDir) {
    return new Promise((resolve, reject) => {
        const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', directory],
                             { stdio: ['ignore', 'pipe', 'pipe'] });
        let text = '';
        server.stdout.on('data', (chunk) => {
            text += chunk;
            const m = text.match(/port (\d+)/);
            if (m) resolve({ url: `http://127.0.0.1:${m[1]}/`, stop: () => server.kill() });
        });
        server.stderr.resume();
        server.on('exit', (code) => reject(new Error(`the web server stopped (${code})`)));
    });
}

export async function launchChromium() {
    assert.ok(existsSync(CHROMIUM), `no browser at ${CHROMIUM}: install the Debian package chromium`);
    const profile = mkdtempSync(join(tmpdir(), 'tesmarak-chromium-'));
    const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, userDataDir: profile });
    return {
        browser,
        async close() {
            await browser.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// A page with the console's errors and uncaught exceptions collected; `setup` runs before the
// page's own scripts.
export async function open(browser, url, setup, viewport = { width: 1000, height: 850 }) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    if (setup) await page.evaluateOnNewDocument(setup);
    await page.goto(url);
    return { page, errors };
}

export const status = (page) => page.evaluate(() => ({ ...window.tesmarak, now: performance.now() }));
export const waitFor = (page, fn, arg, timeout = 20000) => page.waitForFunction(fn, { timeout, polling: 50 }, arg);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startDemo(browser, url, setup, viewport) {
    const opened = await open(browser, url, setup, viewport);
    await waitFor(opened.page, () => window.tesmarak.state === 'start');
    assert.equal(await opened.page.$eval('#start', (e) => e.hidden), false, 'no start button');
    await opened.page.click('#start-button');
    await waitFor(opened.page, () => window.tesmarak.state !== 'start');
    return opened;
}

// A display of the given rate, as a page sees one: its animation frames come at whole periods
// from the first, each with the time of its period as the timestamp, however late a busy page
// runs them. After each frame's callbacks it notes the refresh on the canvas (while playing) in
// window.displayLog, so a test can see what was on screen at every display refresh.
export function displayAt(hz) {
    if (!hz) return undefined;
    return new Function(`
        const period = 1000 / ${hz};
        let queue = [], start = null, frame = 0;
        window.displayLog = [];
        function vsync() {
            const now = performance.now();
            if (start === null) start = now;
            while (start + frame * period <= now) {
                const time = start + frame * period;
                frame++;
                const q = queue;
                queue = [];
                q.forEach((f) => f(time));
                if (window.tesmarak && window.tesmarak.state === 'playing') window.displayLog.push(window.tesmarak.refresh);
            }
            setTimeout(vsync, Math.max(0, start + frame * period - performance.now()));
        }
        vsync();
        window.requestAnimationFrame = (f) => { queue.push(f); return queue.length; };`);
}

// How a display log shows the pictures: for each picture in order, the display refreshes it
// stayed on screen (0 for one never shown), the last picture left out (it stays until the end
// screen).
export function showings(log) {
    const counts = [];
    let previous = null;
    for (const refresh of log) {
        if (refresh < 0) continue;
        if (previous !== null && refresh !== previous) for (let r = previous + 1; r < refresh; r++) counts.push([r, 0]);
        if (refresh !== previous) counts.push([refresh, 0]);
        counts[counts.length - 1][1]++;
        previous = refresh;
    }
    counts.pop();
    return counts;
}

// The page's address for the picture of refresh R: a time inside that refresh.
export const momentOf = (refresh) => `#t=${((refresh + 0.5) / 60).toFixed(3)}`;

// Pauses the playing demo and seeks it to refresh R through the page's address: it lands paused
// with that refresh's picture on the canvas.
export async function holdAt(page, refresh, timeout = 20000) {
    if (!(await page.evaluate(() => window.tesmarak.paused))) await page.keyboard.press('Space');
    await page.evaluate((hash) => { location.hash = hash; }, momentOf(refresh));
    await waitFor(page, (r) => !window.tesmarak.seeking && window.tesmarak.paused && window.tesmarak.refresh === r, refresh, timeout);
}

// The pixels of the canvas that differ from a native RGB565 picture (little-endian), and the first.
export async function canvasDiffers(page, native) {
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
    return { differing, lit, where: first < 0 ? '' : `x ${first % 320}, y ${Math.floor(first / 320)}` };
}

export function histogram(counts) {
    const h = {};
    for (const [, n] of counts) h[n] = (h[n] ?? 0) + 1;
    return h;
}
