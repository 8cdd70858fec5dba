#!/usr/bin/env python3
"""Assembles the site: the demo, the page's script and sound worklet under content-hashed names
(so no cache can pair a new page or tesmarak.js with an old tesmarak.wasm), index.html and the
service worker with those names written in, the web app manifest, and the preview picture and
icons made from one of the demo's pictures.

    make_site.py SOURCE_DIR DEMO_DIR PICTURE SCENES SITE_DIR

SOURCE_DIR holds index.html, page.js, audio-worklet.js, sw.js; DEMO_DIR tesmarak.js and
tesmarak.wasm; PICTURE is a 320 x 240 RGB565 picture (little-endian); SCENES the scenes' first
refreshes and the last refresh as JSON ({"starts": [...], "last": R}), for the page's chapters. Files in SITE_DIR that are
already right are left as they are, others are replaced whole (written beside and renamed), and
files of an earlier build that the new one does not name are removed, so a server may serve the
folder while it is updated.
"""
import hashlib
import json
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 240


def hashed(name, data):
    stem, dot, ext = name.rpartition('.')
    return f'{stem}.{hashlib.sha256(data).hexdigest()[:12]}.{ext}'


def png(rows):
    """A truecolour PNG of rows of (r, g, b) bytes."""
    height, width = len(rows), len(rows[0]) // 3

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\0' + bytes(row) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def rgb_rows(picture):
    """The RGB565 picture as rows of 8-bit RGB, each field widened by repeating its top bits."""
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            p = picture[2 * (y * WIDTH + x)] | picture[2 * (y * WIDTH + x) + 1] << 8
            r, g, b = p >> 11, (p >> 5) & 0x3F, p & 0x1F
            row += bytes((r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2))
        rows.append(row)
    return rows


def scaled(rows, factor, left=0, width=WIDTH):
    """Columns left .. left + width of the rows, each pixel repeated factor times both ways."""
    out = []
    for row in rows:
        line = bytearray()
        for x in range(left, left + width):
            line += row[3 * x:3 * x + 3] * factor
        out.extend([line] * factor)
    return out


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    source, demo, picture_file, scenes_file, site = sys.argv[1:]
    read = lambda path: open(path, 'rb').read()

    files = {}  # site name -> bytes
    names = {}
    for key, path in (('demo', f'{demo}/tesmarak.js'), ('wasm', f'{demo}/tesmarak.wasm'),
                      ('worklet', f'{source}/audio-worklet.js'), ('page', f'{source}/page.js')):
        data = read(path)
        names[key] = hashed(os.path.basename(path), data)
        files[names[key]] = data

    with open(picture_file, 'rb') as f:
        picture = f.read()
    if len(picture) != WIDTH * HEIGHT * 2:
        sys.exit(f'make_site: {picture_file} is not a {WIDTH} x {HEIGHT} RGB565 picture')
    rows = rgb_rows(picture)
    files['preview.png'] = png(scaled(rows, 2))
    square = (WIDTH - HEIGHT) // 2
    files['icon-240.png'] = png(scaled(rows, 1, square, HEIGHT))
    files['icon-480.png'] = png(scaled(rows, 2, square, HEIGHT))

    files['manifest.webmanifest'] = (json.dumps({
        'name': 'tesmarak',
        'short_name': 'tesmarak',
        'description': 'A real-time audiovisual demo of the mid-1990s, rebuilt to play in the browser.',
        'start_url': './',
        'scope': './',
        'display': 'fullscreen',
        'orientation': 'landscape',
        'background_color': '#000000',
        'theme_color': '#000000',
        'icons': [{'src': 'icon-240.png', 'sizes': '240x240', 'type': 'image/png'},
                  {'src': 'icon-480.png', 'sizes': '480x480', 'type': 'image/png'}],
    }, indent=2) + '\n').encode()

    with open(scenes_file) as f:
        scenes = json.load(f)
    starts, last = scenes['starts'], scenes['last']
    if not starts or not all(isinstance(r, int) and 0 <= r <= last for r in starts + [last]):
        sys.exit(f'make_site: {scenes_file} holds no scene starts')

    index = read(f'{source}/index.html').decode()
    for placeholder, value in (('@PAGE_JS@', names['page']), ('@DEMO_JS@', names['demo']),
                               ('@DEMO_WASM@', names['wasm']), ('@WORKLET_JS@', names['worklet']),
                               ('@WASM_BYTES@', str(len(files[names['wasm']]))),
                               ('@SCENE_STARTS@', ','.join(map(str, starts))), ('@LAST_REFRESH@', str(last))):
        index = index.replace(placeholder, value)
    files['index.html'] = index.encode()

    # The service worker keeps every file of this build under a cache named by all their contents.
    cached = ['./'] + sorted(files)
    version = hashlib.sha256(b''.join(n.encode() + hashlib.sha256(files[n]).digest() for n in sorted(files))).hexdigest()[:12]
    worker = read(f'{source}/sw.js').decode()
    worker = worker.replace('@VERSION@', version).replace('@FILES@', json.dumps(cached))
    files['sw.js'] = worker.encode()

    os.makedirs(site, exist_ok=True)
    for name, data in files.items():
        path = os.path.join(site, name)
        if os.path.isfile(path) and read(path) == data:
            continue
        with open(path + '.part', 'wb') as f:
            f.write(data)
        os.replace(path + '.part', path)
    for name in os.listdir(site):
        if name not in files:
            path = os.path.join(site, name)
            if os.path.isfile(path) or os.path.islink(path):
                os.remove(path)


if __name__ == '__main__':
    main()
