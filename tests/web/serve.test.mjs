// scripts/web.sh --serve: the ports it takes, one line when the port is in use, the address it
// prints is the one it serves (on --host too), and a build while it serves leaves a current site
// as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { statSync } from 'node:fs';
import { createServer } from 'node:net';
import { repoRoot } from './paths.mjs';

const WEB_SH = `${repoRoot}/scripts/web.sh`;
const SITE = `${repoRoot}/build-web/site`;

const webSh = (...args) => spawnSync(WEB_SH, args, { encoding: 'utf8', timeout: 120000 });

// A port that was free a moment ago, and a listener that holds one.
function listen(port = 0, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once('error', reject);
        server.listen(port, host, () => resolve(server));
    });
}
async function freePort(host) {
    const server = await listen(0, host);
    const { port } = server.address();
    await new Promise((r) => server.close(r));
    return port;
}

test('ports from 1 to 65535; anything else is a usage error', () => {
    for (const args of [['--serve', '0'], ['--serve', '70000'], ['--serve', '65536'], ['--serve', '80x'], ['--host', '127.0.0.1'],
                        ['--serve', '--host']]) {
        const r = webSh(...args);
        assert.equal(r.status, 2, `${args.join(' ')}: status ${r.status}, ${r.stderr}`);
        assert.equal(r.stderr.trim().split('\n').length, 1, `${args.join(' ')}: ${r.stderr}`);
        assert.equal(r.stdout, '');
    }
});

test('a port in use: one line that names another, status 1', async () => {
    const holder = await listen();
    const { port } = holder.address();
    try {
        const r = webSh('--serve', String(port));
        assert.equal(r.status, 1);
        const m = r.stderr.match(/^web\.sh: port (\d+) is in use; try --serve (\d+)\n$/);
        assert.ok(m, `stderr: ${r.stderr}`);
        assert.equal(Number(m[1]), port);
        const other = await listen(Number(m[2]));  // the port it names is free
        other.close();
        assert.equal(r.stdout, '');
    } finally {
        holder.close();
    }
});

test('serves on the address it prints, --host included; a build meanwhile leaves the current site alone', async () => {
    const host = '127.0.0.2';  // an address of the loopback range that 127.0.0.1 does not answer for
    const port = await freePort(host);
    const server = spawn(WEB_SH, ['--serve', String(port), '--host', host], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    server.stderr.on('data', (c) => { stderr += c; });
    try {
        const url = await new Promise((resolve, reject) => {
            let out = '';
            server.stdout.on('data', (c) => {
                out += c;
                if (out.includes('\n')) resolve(out.trim());
            });
            server.on('exit', (code) => reject(new Error(`web.sh ended (${code}): ${stderr}`)));
        });
        assert.equal(url, `http://${host}:${port}/`);
        const page = await fetch(url);
        assert.equal(page.status, 200);
        const wasm = (await page.text()).match(/data-wasm="([^"]+)"/)[1];
        await assert.rejects(fetch(`http://127.0.0.1:${port}/`), 'served on 127.0.0.1 too');

        const before = statSync(`${SITE}/index.html`);
        const r = webSh();
        assert.equal(r.status, 0, r.stderr);
        const after = statSync(`${SITE}/index.html`);
        assert.deepEqual([after.ino, after.mtimeMs], [before.ino, before.mtimeMs], 'the site was replaced');
        assert.equal((await fetch(`${url}${wasm}`)).status, 200);
    } finally {
        server.kill();
    }
});
