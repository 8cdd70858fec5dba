// Where the tests find the repository and the builds; TESMARAK_WEB_BUILD and TESMARAK_NATIVE_BUILD
// override the defaults (build-web/cmake and build). And the whole run's figures that the native
// whole-capture test holds too.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.TESMARAK_WEB_BUILD ?? `${repoRoot}/build-web/cmake`;
export const siteDir = process.env.TESMARAK_WEB_SITE ?? `${repoRoot}/build-web/site`;
export const nativeBuildDir = process.env.TESMARAK_NATIVE_BUILD ?? `${repoRoot}/build`;

// "name value" lines; blank lines and lines starting with # are left out.
export function nativeFigures() {
    const figures = {};
    for (const line of readFileSync(`${repoRoot}/tests/capture/whole_run_hashes.txt`, 'utf8').split('\n')) {
        const words = line.trim().split(/\s+/);
        if (words[0] && !words[0].startsWith('#')) figures[words[0]] = words[1];
    }
    for (const name of ['frames', 'first_refresh', 'audio_start', 'video', 'audio'])
        assert.ok(figures[name] !== undefined, `no ${name} in whole_run_hashes.txt`);
    return {
        frames: Number(figures.frames),
        first: Number(figures.first_refresh),
        audioStart: Number(figures.audio_start),
        video: figures.video,
        audio: figures.audio,
    };
}

