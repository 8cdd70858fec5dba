// The viewer's controls in Debian's Chromium, headless: the keys by scene and by 5 s (landing
// paused, on the exact refresh the host's chapters give), the moment in the address and what is
// set aside, and the control bar (its hiding, its controls, its sizes, the volume remembered, full
// screen, and on a phone the stop button and a tap). Fails when Chromium is missing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdAt, launchChromium, open as openIn, serveSite, sleep, status, waitFor } from './chromium.mjs';
import { siteDir } from './paths.mjs';

let server, baseUrl, chromium, browser, starts, last;

before(async () => {
    const index = join(siteDir, 'index.html');
    assert.ok(existsSync(index), `no site in ${siteDir}: run scripts/web.sh`);
    const html = readFileSync(index, 'utf8');
    starts = html.match(/data-scene-starts="([\d,]+)"/)[1].split(',').map(Number);
    last = Number(html.match(/data-last-refresh="(\d+)"/)[1]);
    assert.equal(starts.length, 7, 'the site names no seven scene starts');
    server = await serveSite();
    baseUrl = server.url;
    chromium = await launchChromium();
    browser = chromium.browser;
});

after(async () => {
    await chromium?.close();
    server?.stop();
});

// A page in a context of its own (its own storage).
async function openPage(hash = '', viewport) {
    const context = await browser.createBrowserContext();
    const opened = await openIn(context, `${baseUrl}${hash}`, undefined, viewport);
    await waitFor(opened.page, () => window.tesmarak.state === 'start');
    return { context, ...opened };
}

// Starts the demo and pauses it at once: a run from a moment lands paused on its picture.
async function startPaused(page) {
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.state === 'playing');
    await page.keyboard.press('Space');
    await waitFor(page, () => window.tesmarak.paused && !window.tesmarak.seeking && window.tesmarak.refresh >= 0);
}

const landed = (page, refresh) =>
    waitFor(page, (r) => !window.tesmarak.seeking && window.tesmarak.paused && window.tesmarak.refresh === r, refresh);

async function press(page, key, shift = false) {
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press(key);
    if (shift) await page.keyboard.up('Shift');
}

test('the keys go by scene as the host\'s chapters do and by 5 s, landing paused on the exact refresh; Right in the last scene ends the demo', async (t) => {
    const { context, page, errors } = await openPage('#scene=3');
    await startPaused(page);
    assert.equal((await status(page)).refresh, starts[2], 'the run from #scene=3 did not land paused on its first picture');
    const steps = [
        ['ArrowRight', false, starts[3], 'Right: the next scene'],
        ['ArrowLeft', false, starts[2], 'Left at a scene\'s start: the one before'],
        ['PageDown', false, starts[3], 'Page Down'],
        ['PageUp', false, starts[2], 'Page Up'],
        ['ArrowRight', true, starts[2] + 300, 'Shift+Right: 5 s on'],
        ['ArrowLeft', false, starts[2], 'Left 5 s into a scene: its own start'],
        ['ArrowRight', true, starts[2] + 300, 'Shift+Right again'],
        ['ArrowLeft', true, starts[2], 'Shift+Left: 5 s back'],
        ['Home', false, starts[0], 'Home: the first picture'],
    ];
    for (const [key, shift, want, what] of steps) {
        await press(page, key, shift);
        await landed(page, want).catch(async () => assert.fail(`${what}: at ${(await status(page)).refresh}, not ${want}`));
        const host = await page.evaluate(() => hostState());
        assert.ok(host.paused && host.refresh === want, `${what}: the host is ${host.paused ? '' : 'not '}paused, at ${host.refresh}`);
    }
    // The last scene, through the address while playing; the spinner shows while the seek runs.
    await page.keyboard.press('Space');
    await waitFor(page, () => !window.tesmarak.paused);
    await page.evaluate(() => { location.hash = '#scene=7'; });
    await waitFor(page, () => window.tesmarak.seeking && !document.getElementById('spinner').hidden && !document.getElementById('bar').hidden);
    await waitFor(page, (r) => !window.tesmarak.seeking && window.tesmarak.refresh >= r, starts[6]);
    const s = await status(page);
    t.diagnostic(`a seek to the last scene took ${s.lastSeekMs.toFixed(0)} ms, from the control to its first picture`);
    assert.equal(s.scene, 7);
    assert.equal(await page.$eval('#spinner', (e) => e.hidden), true, 'the spinner stayed after the seek');
    await page.keyboard.press('ArrowRight');
    await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 5000);
    assert.deepEqual(errors, []);
    await context.close();
});

test('the address: #t= and #scene= start there; anything else is set aside with a note and the demo plays from the start', async () => {
    for (const [hash, want] of [['#t=1:09', 4140], ['#t=69.1', 4146], ['#scene=4', starts[3]]]) {
        const { context, page, errors } = await openPage(hash);
        await startPaused(page);
        assert.equal((await status(page)).refresh, want, `${hash} landed elsewhere`);
        assert.deepEqual(errors, []);
        await context.close();
    }
    const bad = ['#t=abc', '#t=', '#t=1.5.5', '#t=-1', '#t=9:99', '#t=1:5', `#t=${Math.ceil(last / 60) + 1}`, '#t=99999999',
                 '#scene=0', '#scene=8', '#scene=4x', '#scene=', '#hold=240', '#t=1:09&scene=2'];
    for (const hash of bad) {
        const { context, page } = await openPage(hash);
        const s = await status(page);
        assert.equal(s.moment, null, `${hash} was taken as a moment`);
        assert.match(s.note, /left aside/, `no note for ${hash}`);
        assert.equal(await page.$eval('#note', (e) => e.hidden), false, `the note for ${hash} is not shown`);
        if (hash === '#t=abc') {
            await page.click('#start-button');
            await waitFor(page, () => window.tesmarak.refresh > 0);
            assert.ok((await status(page)).refresh < 60, 'the demo did not play from the start');
        }
        await context.close();
    }
    // The test hook of old builds is no more: ?hold= plays the demo as it is, paced and heard.
    const { context, page, errors } = await openPage('?hold=0');
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.refresh > 0);
    await sleep(1000);
    const s = await status(page);
    assert.equal(s.sound, true);
    assert.ok(s.refresh < 120, `?hold=0 ran the demo to refresh ${s.refresh} in a second`);
    assert.deepEqual(errors, []);
    await context.close();
});

test('a run from a moment near the end plays out its last picture and all its sound to the end screen', async () => {
    const { context, page, errors } = await openPage(`#t=${Math.floor(last / 60) - 2}`);
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 15000);
    const s = await status(page);
    assert.equal(s.refresh, last, 'the last picture was not shown');
    assert.ok(s.audioPushed >= (last + 1) * 800 && s.audioPlayed >= s.audioPushed, `${s.audioPlayed} of ${s.audioPushed} audio frames played`);
    assert.deepEqual(errors, []);
    await context.close();
});

// The bar's controls that a viewer can see and their sizes.
const barControls = (page) => page.$$eval('#bar button, #bar input', (list) => list.filter((e) => e.offsetParent !== null).map((e) => {
    const r = e.getBoundingClientRect();
    return { id: e.id, width: r.width, height: r.height };
}));

test('the control bar: shown on input and hidden 3 s after, kept while paused; play/pause, chapters, time, mute and volume (remembered), the link, help, full screen and the cursor', async () => {
    const { context, page, errors } = await openPage('', { width: 1280, height: 720 });
    await page.click('#start-button');
    await waitFor(page, () => window.tesmarak.refresh > 10 && !document.getElementById('bar').hidden);
    await waitFor(page, () => document.getElementById('bar').hidden, undefined, 5000);
    await page.mouse.move(600, 400);
    await page.mouse.move(610, 410);
    assert.equal(await page.$eval('#bar', (e) => e.hidden), false, 'mouse movement did not show the bar');

    for (const c of await barControls(page)) {
        assert.ok(c.height >= 44 && (c.id === 'seek' || c.id === 'volume' || c.width >= 44), `${c.id} is ${c.width} x ${c.height} CSS px`);
    }
    assert.equal(await page.$eval('#stop', (e) => e.hidden), true, 'a stop button without a touch screen');
    const chapters = await page.$$eval('#chapters .chapter', (list) => list.map((e) => e.title));
    assert.equal(chapters.length, 7);
    chapters.forEach((title, i) => assert.match(title, new RegExp(`^${i + 1}: \\w`), `chapter ${i + 1} is named "${title}"`));

    await page.click('#play-pause');
    await waitFor(page, () => window.tesmarak.paused);
    await sleep(3500);
    assert.equal(await page.$eval('#bar', (e) => e.hidden), false, 'the bar hid while paused');
    await holdAt(page, 240);
    assert.equal(await page.$eval('#bar .time', (e) => e.textContent.replace(/\s+/g, ' ').trim()), `0:04 / ${Math.floor((last + 1) / 3600)}:${String(Math.floor((last + 1) / 60) % 60).padStart(2, '0')}`);

    // A click on the seek bar at a chapter mark goes to that scene's first picture.
    const box = await page.$eval('#seek', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
    const thumb = 7;  // half the thumb: the track's ends are where its centre can go
    await page.mouse.click(box.x + thumb + ((box.width - 2 * thumb) * starts[3]) / last, box.y + box.height / 2);
    await landed(page, starts[3]);

    // The link to this moment, in the address and as the note says.
    await holdAt(page, 600);
    await page.click('#copy-link');
    await waitFor(page, () => /#t=10\.0/.test(window.tesmarak.note));
    const s = await status(page);
    assert.equal(s.link, `${baseUrl}#t=10.0`);
    assert.equal(await page.evaluate(() => location.hash), '#t=10.0');

    // Mute and volume act on the page's output gain only, and are remembered.
    const gain = () => page.evaluate(() => output.gain.value);
    await page.click('#play-pause');
    await page.click('#mute');
    await sleep(200);
    assert.equal((await status(page)).muted, true);
    assert.ok(await gain() < 0.01, 'muted, the output still sounds');
    await page.keyboard.press('m');
    await page.$eval('#volume', (e) => { e.value = '30'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await sleep(200);
    assert.ok(Math.abs(await gain() - 0.3) < 0.01, `the output at ${await gain()} for a volume of 30 %`);
    assert.ok((await status(page)).audioPlayed > 0);

    // Help, with its button and with ?.
    await page.click('#help-button');
    assert.equal(await page.$eval('#help', (e) => e.hidden), false, 'no help');
    assert.match(await page.$eval('#help', (e) => e.textContent), /Shift\+Right/);
    await page.keyboard.press('?');
    assert.equal(await page.$eval('#help', (e) => e.hidden), true, '? did not close the help');

    // Full screen: playing, the bar and the cursor hide; a mouse movement brings both back.
    await page.click('#fullscreen');
    await waitFor(page, () => document.fullscreenElement !== null, undefined, 5000);
    await page.screenshot({ path: join(process.env.TESMARAK_SCREENSHOTS ?? '/tmp', 'tesmarak-bar-fullscreen.png') }).catch(() => {});
    await waitFor(page, () => document.getElementById('bar').hidden && document.body.classList.contains('idle'), undefined, 5000);
    assert.equal(await page.$eval('#stage', (e) => getComputedStyle(e).cursor), 'none');
    await page.mouse.move(300, 300);
    await page.mouse.move(320, 320);
    assert.equal(await page.$eval('#bar', (e) => e.hidden), false);
    assert.notEqual(await page.$eval('#stage', (e) => getComputedStyle(e).cursor), 'none');
    await page.keyboard.press('f');
    await waitFor(page, () => document.fullscreenElement === null, undefined, 5000);

    await page.reload();
    await waitFor(page, () => window.tesmarak.state === 'start');
    const again = await status(page);
    assert.equal(again.volume, 0.3, 'the volume was not remembered');
    assert.equal(again.muted, false);
    assert.deepEqual(errors, []);
    await context.close();
});

test('on a phone: the bar\'s controls at least 44 CSS px, a tap on the picture pauses and plays on, the stop button ends the demo', async () => {
    const { context, page, errors } = await openPage('', { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await page.tap('#start-button');
    await waitFor(page, () => window.tesmarak.refresh > 10 && !document.getElementById('bar').hidden);
    assert.equal(await page.$eval('#stop', (e) => e.hidden), false, 'no stop button on a phone');
    for (const c of await barControls(page)) {
        assert.ok(c.height >= 44 && (c.id === 'seek' || c.width >= 44), `${c.id} is ${c.width} x ${c.height} CSS px`);
    }
    const bar = await page.$eval('#bar', (e) => e.getBoundingClientRect().right);
    assert.ok(bar <= 390, 'the bar is wider than the phone');
    await page.tap('#screen');
    await waitFor(page, () => window.tesmarak.paused);
    await page.tap('#screen');
    await waitFor(page, () => !window.tesmarak.paused);
    await page.tap('#stop');
    await waitFor(page, () => window.tesmarak.state === 'ended', undefined, 5000);
    assert.deepEqual(errors, []);
    await context.close();
});
