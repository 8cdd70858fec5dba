// Each scene's frame time in WebAssembly under node beside the native one, measured in one run
// (native, the plain and the Asyncify builds in turn, best of three rounds), and the site's size raw and gzip.
// Targets: each scene's wasm frame within 2x of native, the site under 1.5 MB gzip.
// Usage: node bench/web/compare.mjs (the builds from scripts/web.sh --bench).
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const native = process.env.TESMARAK_NATIVE_BUILD ?? `${root}/build`;
const web = process.env.TESMARAK_WEB_BUILD ?? `${root}/build-web/cmake`;
const site = process.env.TESMARAK_WEB_SITE ?? `${root}/build-web/site`;

// The scenes come with their numbers and names from the program's scene table.
const names = {};
function run(command, args) {
    const out = execFileSync(command, args, { encoding: 'utf8' });
    const scenes = {};
    for (const m of out.matchAll(/^scene (\d+) (\w+) frames (\d+) median_us ([\d.]+)$/gm)) {
        scenes[m[1]] = Number(m[4]);
        names[m[1]] = m[2];
    }
    return { scenes, whole: Number(out.match(/^whole_s ([\d.]+)$/m)[1]) };
}

// The three in turn, ROUNDS times; each figure is the best of its rounds (the machine is shared).
const ROUNDS = Number(process.env.TESMARAK_BENCH_ROUNDS ?? 3);
function best(results) {
    const scenes = {};
    for (const s of Object.keys(names)) scenes[s] = Math.min(...results.map((r) => r.scenes[s]));
    return { scenes, whole: Math.min(...results.map((r) => r.whole)) };
}
const rounds = { n: [], w: [], a: [] };
for (let i = 0; i < ROUNDS; i++) {
    rounds.n.push(run(`${native}/bench/web/scene_frames`, []));
    rounds.w.push(run(process.execPath, [`${web}/bench/web/scene_frames.js`]));
    rounds.a.push(run(process.execPath, [`${web}/bench/web/scene_frames_asyncify.js`]));
}
const n = best(rounds.n), w = best(rounds.w), a = best(rounds.a);

const rows = [['scene', 'native us', 'wasm us', 'ratio', 'wasm+asyncify us', 'ratio']];
let worst = 0;
for (const s of Object.keys(names)) {
    const rw = w.scenes[s] / n.scenes[s], ra = a.scenes[s] / n.scenes[s];
    worst = Math.max(worst, rw, ra);
    rows.push([`${s} ${names[s]}`, n.scenes[s].toFixed(0), w.scenes[s].toFixed(0), rw.toFixed(2),
               a.scenes[s].toFixed(0), ra.toFixed(2)]);
}
rows.push(['whole demo (s)', n.whole.toFixed(2), w.whole.toFixed(2), (w.whole / n.whole).toFixed(2),
           a.whole.toFixed(2), (a.whole / n.whole).toFixed(2)]);
const widths = [16, 11, 9, 7, 18, 7];
for (const r of rows) console.log(r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join(''));
console.log(`worst scene ratio ${worst.toFixed(2)} (target at most 2)`);

let raw = 0, gz = 0;
for (const file of readdirSync(site)) {
    const bytes = readFileSync(`${site}/${file}`);
    raw += bytes.length;
    gz += gzipSync(bytes, { level: 9 }).length;
    console.log(`site ${file.padEnd(18)} ${String(bytes.length).padStart(9)} bytes, gzip ${String(gzipSync(bytes, { level: 9 }).length).padStart(8)}`);
}
console.log(`site total ${(raw / 1e6).toFixed(3)} MB raw, ${(gz / 1e6).toFixed(3)} MB gzip (target under 1.5 MB gzip)`);
