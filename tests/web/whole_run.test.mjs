// The whole demo in WebAssembly under node, every frame and every sample, against the figures the
// native whole-capture test holds (tests/capture/whole_capture_test.cpp reads the same file,
// tests/capture/whole_run_hashes.txt, so both builds answer to one set of values).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { buildDir, nativeBuildDir, nativeFigures } from './paths.mjs';

function parseHashes(line) {
    const m = line.match(/^frames (\d+) first (-?\d+) last (-?\d+) audio_start (-?\d+) audio_frames (\d+) video ([0-9a-f]{16}) audio ([0-9a-f]{16})( gaps)?$/m);
    assert.ok(m, `unexpected output: ${line}`);
    return {
        frames: Number(m[1]), first: Number(m[2]), last: Number(m[3]), audioStart: Number(m[4]),
        audioFrames: Number(m[5]), video: m[6], audio: m[7], gaps: Boolean(m[8]),
    };
}

test('the whole demo in WebAssembly gives the native frames and samples', () => {
    const expected = nativeFigures();
    const out = execFileSync(process.execPath, [`${buildDir}/tests/web/demo_hashes.js`], { encoding: 'utf8' });
    const run = parseHashes(out.trim());
    assert.equal(run.gaps, false, 'a refresh without its frame, or audio with a gap');
    assert.equal(run.first, expected.first);
    assert.equal(run.frames, expected.frames);
    assert.equal(run.audioStart, expected.audioStart);
    assert.ok(run.audioFrames >= run.last * 800, 'the music stops before the last frame');
    assert.equal(run.video, expected.video, 'pictures differ from the native build');
    assert.equal(run.audio, expected.audio, 'audio differs from the native build');
});

test('the gentler-flash mode shows the same pictures in WebAssembly as natively', () => {
    const native = parseHashes(execFileSync(`${nativeBuildDir}/tests/web/demo_hashes`, ['--gentle-flashes'], { encoding: 'utf8' }).trim());
    const web = parseHashes(execFileSync(process.execPath, [`${buildDir}/tests/web/demo_hashes.js`, '--gentle-flashes'], { encoding: 'utf8' }).trim());
    assert.notEqual(native.video, nativeFigures().video, 'the filter changed no picture');
    assert.equal(web.frames, native.frames);
    assert.equal(web.video, native.video, 'the filtered pictures differ from the native build');
});
