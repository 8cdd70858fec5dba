// The page's flash notice and its gentler-flash toggle in Debian's Chromium, headless: the notice
// and the toggle beside Start, the toggle on by default where the browser asks for reduced motion
// and remembered, and the canvas showing the native gentler-flash picture when it is on.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { canvasDiffers } from './chromium.mjs';
import { nativeBuildDir, siteDir } from './paths.mjs';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const FLASH_REFRESH = 4345;  // in the quadrant scene, a picture the filter changes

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
    assert.ok(existsSync(join(siteDir, 'index.html')), `no site in ${siteDir}: run scripts/web.sh`);
    baseUrl = await startServer();
    profile = mkdtempSync(join(tmpdir(), 'tesmarak-chromium-'));
    scratch = mkdtempSync(join(tmpdir(), 'tesmarak-web-test-'));
    const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, userDataDir: profile });
});

after(async () => {
    await browser?.close();
    server?.kill();
    for (const dir of [profile, scratch]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// A page in a context of its own (its own storage), started with `reduced` motion or not.
async function open(url, reduced) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 1000, height: 850 });
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: reduced ? 'reduce' : 'no-preference' }]);
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(url);
    await page.waitForFunction(() => window.tesmarak.state === 'start', { timeout: 20000, polling: 50 });
    return { context, page, errors };
}

const toggles = (page) => page.$$eval('.gentle-toggle', (all) => all.map((t) => t.checked));

test('the start screen names the flashing and has the toggle beside Start, on for reduced motion and remembered', async () => {
    const plain = await open(baseUrl, false);
    const notice = await plain.page.$eval('#flash-notice', (e) => (e.offsetParent !== null ? e.textContent : ''));
    assert.match(notice, /Flashing lights/);
    assert.match(notice, /quadrant scene, from 1:09 to 1:24/);
    assert.equal(await plain.page.$eval('#start-button', (b) => b.parentElement.querySelector('.gentle-toggle') !== null),
                 true, 'no toggle beside Start');
    assert.deepEqual(await toggles(plain.page), [false, false]);
    assert.equal(await plain.page.evaluate(() => window.tesmarak.gentleFlashes), false);
    await plain.page.click('#start .gentle-toggle');
    assert.deepEqual(await toggles(plain.page), [true, true], 'the two toggles disagree');
    await plain.page.reload();
    await plain.page.waitForFunction(() => window.tesmarak.state === 'start', { timeout: 20000 });
    assert.deepEqual(await toggles(plain.page), [true, true], 'the choice was not remembered');
    assert.deepEqual(plain.errors, []);
    await plain.context.close();

    const reduced = await open(baseUrl, true);
    assert.deepEqual(await toggles(reduced.page), [true, true], 'not on for reduced motion');
    await reduced.page.keyboard.press('g');
    assert.deepEqual(await toggles(reduced.page), [false, false], 'G did not turn it off');
    await reduced.page.reload();
    await reduced.page.waitForFunction(() => window.tesmarak.state === 'start', { timeout: 20000 });
    assert.deepEqual(await toggles(reduced.page), [false, false], 'a choice made should win over reduced motion');
    await reduced.context.close();
});

test('with gentler flashes the canvas shows the native gentler-flash picture', async () => {
    const read = (args) => {
        const file = join(scratch, `frame-${args.length}.rgb565`);
        execFileSync(`${nativeBuildDir}/tests/web/demo_hashes`, [...args, '--frame', String(FLASH_REFRESH), file]);
        return readFileSync(file);
    };
    const faithful = read([]), gentle = read(['--gentle-flashes']);
    assert.notDeepEqual(gentle, faithful, 'the filter changes nothing at this refresh: not a useful reference');

    // The filter's picture depends on every one before it, and a seek shows none of those: the
    // test runs the page's demo unpaced from the start instead, drawing nothing before the
    // refresh, and lands paused there as a seek made paused does.
    const { context, page, errors } = await open(baseUrl, true);
    await page.evaluate((r) => {
        const host = window.tesmarakPage, picture = host.picture, pace = host.pace;
        host.picture = function (rgba, refresh, scene) {
            if (refresh < r) return undefined;
            if (refresh === r) {
                Object.assign(playback, { paused: true, seeking: true });
                window.tesmarak.paused = true;
            }
            return picture.call(this, rgba, refresh, scene);
        };
        host.pace = (refresh) => (refresh >= r ? pace(refresh) : performance.now() - lastYield > 50 ? yieldToBrowser() : undefined);
    }, FLASH_REFRESH);
    await page.click('#start-button');
    await page.waitForFunction((r) => window.tesmarak.refresh === r && window.tesmarak.paused, { timeout: 120000, polling: 100 }, FLASH_REFRESH);
    const { differing } = await canvasDiffers(page, gentle);
    assert.equal(differing, 0, `${differing} pixels differ from the native gentler-flash picture`);
    assert.deepEqual(errors, []);
    await context.close();
});
