// The site in Debian's Chromium, headless, served as scripts/web.sh --serve serves it: the title
// scene's pixels against the native program's picture, sound and picture rates in live play, Esc
// and the end screen, keys pressed while the sound opens, the page's size on screen, loading and
// what the page says when it cannot play, the sound refused, the page's head and file names, and
// the site offline after one visit. Fails when Chromium is missing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { canvasDiffers, displayAt, holdAt, launchChromium, open as openIn, serveSite, sleep, startDemo as startIn, status, waitFor } from './chromium.mjs';
import { nativeBuildDir, siteDir } from './paths.mjs';

const HOLD_REFRESH = 240;  // four seconds into the title scene
const RATE = 48000;
const REFRESH = 800;  // audio frames per refresh

let server, baseUrl, chromium, browser, scratch;

before(async () => {
    assert.ok(existsSync(join(siteDir, 'index.html')), `no site in ${siteDir}: run scripts/web.sh`);
    server = await serveSite();
    baseUrl = server.url;
    chromium = await launchChromium();
    browser = chromium.browser;
    scratch = mkdtempSync(join(tmpdir(), 'tesmarak-web-test-'));
});

after(async () => {
    await chromium?.close();
    server?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const open = (url, setup, viewport) => openIn(browser, url, setup, viewport);
const startDemo = (url, setup, viewport) => startIn(browser, url, setup, viewport);

test('paused, the picture and the sound hold; a seek made paused lands on the native picture of its refresh and stays paused', async () => {
    const reference = join(scratch, 'frame.rgb565');
    execFileSync(`${nativeBuildDir}/tests/web/demo_hashes`, ['--frame', String(HOLD_REFRESH), reference]);
    const native = readFileSync(reference);

    const { page, errors } = await startDemo(baseUrl);
    await waitFor(page, () => window.tesmarak.audioPlayed > 0 && window.tesmarak.refresh > 30);
    await page.keyboard.press('Space');
    await waitFor(page, () => window.tesmarak.paused);
    await sleep(300);
    const a = await status(page);
    await sleep(700);
    const b = await status(page);
    assert.equal(b.refresh, a.refresh, 'the picture went on while paused');
    assert.ok(b.audioPlayed - a.audioPlayed < 480, `${b.audioPlayed - a.audioPlayed} audio frames played while paused`);

    await holdAt(page, HOLD_REFRESH);
    assert.equal((await status(page)).scene, 1, 'not the title scene');
    const { differing, lit, where } = await canvasDiffers(page, native);
    assert.ok(lit > 320 * 240 / 10, 'the native picture is nearly black: not a useful reference');
    assert.equal(differing, 0, `${differing} pixels differ, the first at ${where}`);
    await sleep(500);
    assert.equal((await status(page)).refresh, HOLD_REFRESH, 'the seek did not stay paused');

    // Played on from there: the picture and the sound go on together at their rates.
    await page.keyboard.press('Space');
    await waitFor(page, (r) => window.tesmarak.refresh > r + 30, HOLD_REFRESH, 5000);
    const c = await status(page);
    await sleep(1000);
    const d = await status(page);
    const seconds = (d.now - c.now) / 1000;
    assert.ok(Math.abs((d.refresh - c.refresh) / seconds - 60) < 8, `${((d.refresh - c.refresh) / seconds).toFixed(1)} refreshes a second after the pause`);
    assert.ok(Math.abs((d.audioPlayed - c.audioPlayed) / seconds - RATE) < RATE * 0.15, 'the sound did not go on');
    assert.ok(Math.abs(d.audioPlayed / REFRESH - d.refresh) < 20, `the sound at refresh ${(d.audioPlayed / REFRESH).toFixed(0)}, the picture at ${d.refresh}`);
    await page.keyboard.press('Escape');
    await waitFor(page, () => window.tesmarak.state === 'ended');
    assert.deepEqual(errors, []);
    await page.close();
});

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

test('while playing the caption gives way: the picture takes the largest whole scale of the window', async () => {
    for (const { name, viewport, before, playing } of [
        { name: '1280 x 720', viewport: { width: 1280, height: 720, deviceScaleFactor: 1 }, before: 2, playing: 3 },
        // A phone held sideways: 844 x 390 at 3 device pixels a pixel, 1170 device pixels high.
        { name: 'a phone on its side', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, before: 3, playing: 4 },
    ]) {
        const { page, errors } = await open(baseUrl, undefined, viewport);
        await waitFor(page, () => window.tesmarak.state === 'start');
        const scale = () => page.$eval('#screen', (c) => Math.round(c.getBoundingClientRect().height * devicePixelRatio / 240));
        assert.equal(await scale(), before, `${name}, start screen`);
        await page.click('#start-button');
        await waitFor(page, () => window.tesmarak.state === 'playing');
        await sleep(100);
        assert.equal(await scale(), playing, `${name}, playing`);
        assert.equal(await page.$eval('#about', (e) => getComputedStyle(e).display), 'none');
        assert.deepEqual(errors, []);
        await page.close();
    }
});

test('a double click on Start or on Play again starts the demo and leaves full screen alone', async () => {
    const { page, errors } = await open(baseUrl);
    await waitFor(page, () => window.tesmarak.state === 'start');
    for (const button of ['#start-button', '#again-button']) {
        await page.click(button, { clickCount: 2 });
        await waitFor(page, () => window.tesmarak.state === 'playing' && window.tesmarak.refresh > 10);
        await sleep(300);
        assert.equal(await page.evaluate(() => document.fullscreenElement), null, `a double click on ${button} toggled full screen`);
        await page.keyboard.press('Escape');
        await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 5000);
    }
    assert.deepEqual(errors, []);
    await page.close();
});

test('an Esc pressed while the sound opens ends the demo', async () => {
    // The sound takes 1.5 s to open; Esc comes at once after the click.
    const { page, errors } = await open(baseUrl, () => {
        const add = AudioWorklet.prototype.addModule;
        AudioWorklet.prototype.addModule = function (...args) {
            return new Promise((r) => setTimeout(r, 1500)).then(() => add.apply(this, args));
        };
    });
    await waitFor(page, () => window.tesmarak.state === 'start');
    await page.click('#start-button');
    await page.keyboard.press('Escape');
    assert.equal((await status(page)).state, 'starting', 'the sound opened at once: the test shows nothing');
    await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 5000);
    assert.ok((await status(page)).presented < 30, 'the demo played on after the Esc');
    assert.deepEqual(errors, []);
    await page.close();
});

test('loading: the download\'s progress on screen, and in plain words what failed', async (t) => {
    // Each page on an origin of its own with no service worker, so it loads from the network.
    const servers = [];
    t.after(() => servers.forEach((s) => s.stop()));
    const openFresh = async (prepare) => {
        const own = await serveSite();
        servers.push(own);
        const page = await browser.newPage();
        await page.setViewport({ width: 1000, height: 850 });
        await page.setCacheEnabled(false);
        await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serviceWorker; });
        await prepare(page);
        await page.goto(own.url, { waitUntil: 'domcontentloaded' });
        return page;
    };
    await t.test('at 1.6 Mbit/s the progress moves', async () => {
        const page = await openFresh((p) => p.emulateNetworkConditions({ download: 1.6e6 / 8, upload: 1e6, latency: 20 }));
        const seen = [];
        while ((await status(page)).state === 'loading') {
            seen.push(await page.evaluate(() => ({
                shown: !document.getElementById('loading').hidden,
                value: document.getElementById('loading-bar').value,
                max: document.getElementById('loading-bar').max,
                text: document.getElementById('loading-text').textContent,
            })));
            await sleep(250);
        }
        assert.equal((await status(page)).state, 'start', (await status(page)).message);
        const moving = seen.filter((s) => s.shown && s.value > 0 && s.value < s.max);
        assert.ok(new Set(moving.map((s) => s.value)).size >= 4, `progress seen: ${JSON.stringify(seen.slice(-3))}`);
        assert.match(moving[0].text, /Loading the demo: \d+ KB of \d+ KB/);
        await page.close();
    });
    for (const { name, answer, says } of [
        { name: 'the connection drops', answer: (r) => r.abort('connectionfailed'), says: /could not be downloaded.*reload/is },
        { name: 'the file is damaged', answer: (r) => r.respond({ status: 200, contentType: 'application/wasm', body: 'not a module' }), says: /refused its WebAssembly/ },
    ]) {
        await t.test(`${name}: a message in plain words`, async () => {
            const page = await openFresh(async (p) => {
                await p.setRequestInterception(true);
                p.on('request', (r) => (r.url().endsWith('.wasm') ? answer(r) : r.continue()));
            });
            await waitFor(page, () => window.tesmarak.state === 'failed');
            const text = await page.$eval('#message', (e) => e.textContent);
            assert.match(text, says);
            assert.doesNotMatch(text, /ASSERTIONS|abort\(/);
            assert.equal(await page.$eval('#start', (e) => e.hidden), true);
            await page.close();
        });
    }
});

test('sound refused: said over the picture, and the button plays it', async () => {
    const { page, errors } = await open(baseUrl, () => {
        window.refuseSound = true;
        const resume = AudioContext.prototype.resume;
        AudioContext.prototype.resume = function () {
            if (!window.refuseSound) return resume.call(this);
            this.suspend();
            return new Promise(() => {});
        };
    });
    await waitFor(page, () => window.tesmarak.state === 'start');
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.state === 'playing' && window.tesmarak.refresh > 30);
    assert.equal((await status(page)).sound, false);
    const banner = await page.$eval('#sound-refused', (e) => ({
        shown: !e.hidden && e.getBoundingClientRect().height > 0,
        over: e.parentElement.id,
        text: e.textContent,
    }));
    assert.deepEqual([banner.shown, banner.over], [true, 'stage']);
    assert.match(banner.text, /No sound/);
    await page.evaluate(() => { window.refuseSound = false; });
    await page.click('#sound-again');
    await waitFor(page, () => window.tesmarak.sound && window.tesmarak.audioPlayed > 0, undefined, 5000);
    const a = await status(page);
    await sleep(2000);
    const b = await status(page);
    const seconds = (b.now - a.now) / 1000;
    const audioRate = (b.audioPlayed - a.audioPlayed) / seconds, refreshRate = (b.refresh - a.refresh) / seconds;
    assert.ok(Math.abs(audioRate - RATE) < RATE * 0.1, `audio played at ${audioRate.toFixed(0)} frames a second`);
    assert.ok(Math.abs(refreshRate - 60) < 6, `the demo ran at ${refreshRate.toFixed(1)} refreshes a second`);
    assert.equal(await page.$eval('#sound-refused', (e) => e.hidden), true);
    assert.deepEqual(errors, []);
    await page.close();
});

test('the head, the labels, and file names that change with their content', async () => {
    const { page, errors } = await open(baseUrl);
    await waitFor(page, () => window.tesmarak.state === 'start');
    const head = await page.evaluate(() => {
        const meta = (q) => document.querySelector(q)?.getAttribute('content') ?? null;
        return {
            description: meta('meta[name="description"]'),
            theme: meta('meta[name="theme-color"]'),
            ogTitle: meta('meta[property="og:title"]'),
            ogImage: meta('meta[property="og:image"]'),
            manifest: document.querySelector('link[rel="manifest"]')?.getAttribute('href'),
            noscript: document.querySelector('noscript')?.textContent ?? '',
            canvas: document.getElementById('screen').getAttribute('aria-label'),
            unnamed: [...document.querySelectorAll('button, input, select, progress')]
                .filter((e) => !(e.getAttribute('aria-label') || e.labels?.length || e.textContent.trim())).map((e) => e.outerHTML),
            script: (({ dataset, src }) => ({ ...dataset, src: new URL(src).pathname.slice(1) }))(document.querySelector('script[src]')),
        };
    });
    assert.ok(head.description?.length > 40, 'no meta description');
    assert.ok(head.theme && head.ogTitle, 'no theme colour or preview title');
    assert.match(head.noscript, /JavaScript/);
    assert.ok(head.canvas, 'the canvas has no label');
    assert.deepEqual(head.unnamed, [], 'controls without a label');
    for (const path of [head.ogImage, head.manifest]) {
        const response = await fetch(new URL(path, baseUrl));
        assert.equal(response.status, 200, path);
    }
    const manifest = await (await fetch(new URL(head.manifest, baseUrl))).json();
    assert.equal(manifest.start_url, './');
    for (const icon of manifest.icons) assert.equal((await fetch(new URL(icon.src, baseUrl))).headers.get('content-type'), 'image/png');

    // The page's script, the worklet and the demo are named by their content, and the page loads
    // them by those names.
    const names = [head.script.src, head.script.demo, head.script.wasm, head.script.worklet];
    for (const [name, stem] of names.map((n, i) => [n, ['page', 'tesmarak', 'tesmarak', 'audio-worklet'][i]])) {
        assert.match(name ?? '', new RegExp(`^${stem}\\.[0-9a-f]{12}\\.(js|wasm)$`));
        const digest = createHash('sha256').update(readFileSync(join(siteDir, name))).digest('hex').slice(0, 12);
        assert.equal(name.split('.')[1], digest, `${name} is not named by its content`);
    }
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname.slice(1)));
    assert.ok(loaded.includes(head.script.wasm) && loaded.includes(head.script.demo), `loaded: ${loaded.join(', ')}`);
    assert.deepEqual(readdirSync(siteDir).filter((n) => /^(tesmarak|page|audio-worklet)\.(js|wasm)$/.test(n)), [], 'files with fixed names');
    assert.deepEqual(errors, []);
    await page.close();
});

test('after one visit the site plays with the network off', async () => {
    const own = await serveSite();  // an origin of its own, so its service worker is this test's
    const { page, errors } = await open(own.url);
    await waitFor(page, () => window.tesmarak.state === 'start');
    await page.evaluate(() => navigator.serviceWorker.ready);
    own.stop();
    await sleep(200);
    const failed = await fetch(own.url).then(() => false, () => true);
    assert.ok(failed, 'the server still answers');
    await page.reload();
    await waitFor(page, () => window.tesmarak.state === 'start');
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.state === 'playing' && window.tesmarak.refresh > 60 && window.tesmarak.sound);
    assert.deepEqual(errors, []);
    await page.close();
});
