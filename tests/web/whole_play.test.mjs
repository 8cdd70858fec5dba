// The whole demo played at real speed in Chromium on displays of several rates at once (one
// browser each: a page in a background tab is hidden and gets no display refreshes): every picture in step with the sound, the last picture and all the sound played out
// before the end screen. What was on screen at each display refresh comes from the simulated
// display (chromium.mjs) and from the page's own counters (window.tesmarak.showings); both must
// agree.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { displayAt, histogram, launchChromium, serveSite, showings, sleep, startDemo } from './chromium.mjs';
import { nativeFigures } from './paths.mjs';

const REFRESH = 800;
const figures = nativeFigures();
const LAST_REFRESH = figures.first + figures.frames - 1;

let server;
const browsers = [];
before(async () => {
    server = await serveSite();
});
after(async () => {
    for (const chromium of browsers) await chromium.close();
    server?.stop();
});

// Display refreshes each picture should stay on screen. At most one picture a correction (a
// repeat or a skip) per 10 s of the run, not counting the pictures around a hold-up: a picture
// kept for more than twice its time because the demo or its sound fell behind (a machine too busy
// to feed the page), which the page cannot help; those are counted on their own.
const DISPLAYS = [{ hz: 59.94, each: 1 }, { hz: 60, each: 1 }, { hz: 60.06, each: 1 }, { hz: 120, each: 2 }];
const HOLD_UP_SPAN = [-30, 90];  // pictures before and after a hold-up set aside with it
const MAX_HOLD_UPS = 5;

test('the whole demo on displays at 59.94, 60, 60.06 and 120 Hz: every picture in step, played out to the end', { timeout: 300000 }, async () => {
    const runs = await Promise.all(DISPLAYS.map(async ({ hz, each }) => {
        const chromium = await launchChromium();
        browsers.push(chromium);
        const { page, errors } = await startDemo(chromium.browser, server.url, displayAt(hz));
        const started = Date.now();
        // Polled from here: one long wait inside the page would outlast the driver's own timeout.
        while ((await page.evaluate(() => window.tesmarak.state)) !== 'ended') {
            assert.ok(Date.now() - started < 220000, `${hz} Hz: no end screen after 220 s`);
            await sleep(1000);
        }
        const seconds = (Date.now() - started) / 1000;
        const result = await page.evaluate(() => ({ log: window.displayLog, status: { ...window.tesmarak } }));
        await page.close();
        return { hz, each, seconds, errors, ...result };
    }));
    const failures = [];
    for (const { hz, each, seconds, errors, log, status } of runs) {
        const counts = showings(log);
        const holdUps = counts.filter(([, n]) => n > 2 * each).map(([r]) => r);
        const aside = (r) => holdUps.some((h) => r >= h + HOLD_UP_SPAN[0] && r <= h + HOLD_UP_SPAN[1]);
        const irregular = counts.filter(([r, n]) => n !== each && !aside(r)).length;
        const allowed = Math.floor(seconds / 10);
        console.log(`${hz} Hz: ${seconds.toFixed(1)} s, pictures by display refreshes shown ${JSON.stringify(histogram(counts))}, ` +
                    `the page's count ${JSON.stringify(status.showings)}; ${irregular} irregular, hold-ups at ${JSON.stringify(holdUps)}; ` +
                    `last picture ${log[log.length - 1]}, sound played ${status.audioPlayed} of ${status.audioPushed}, underruns ${status.underruns}`);
        if (irregular > allowed) failures.push(`${hz} Hz: ${irregular} pictures not shown ${each} times (at most ${allowed})`);
        if (holdUps.length > MAX_HOLD_UPS) failures.push(`${hz} Hz: ${holdUps.length} hold-ups`);
        assert.deepEqual(status.showings, histogram(counts), `${hz} Hz: the page's counts differ from the display's`);
        if (log[log.length - 1] !== LAST_REFRESH) failures.push(`${hz} Hz: the last picture shown was ${log[log.length - 1]}, not ${LAST_REFRESH}`);
        if (status.audioPushed !== (LAST_REFRESH + 1) * REFRESH || status.audioPlayed < status.audioPushed) {
            failures.push(`${hz} Hz: ${status.audioPlayed} of ${status.audioPushed} audio frames played`);
        }
        if (errors.length > 0) failures.push(`${hz} Hz: ${errors.join('; ')}`);
    }
    assert.deepEqual(failures, []);
});
