#!/usr/bin/env python3
"""The real program under a virtual X server with SDL's disk audio driver: the window shows the
title scene (not black, holding the plane's colours), Esc ends the program with status 0 within a
second, and the recorded audio is not silent.

Usage: end_to_end.py PROGRAM WORK_FOLDER"""
import os
import shutil
import struct
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start_x_server():
    for tool in ("Xvfb", "xdotool", "xwd"):
        if shutil.which(tool) is None:
            fail(tool + " is not installed (Debian packages xvfb, xdotool, x11-apps)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            server.kill()
            fail("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def read_xwd(path):
    """Pixels of a 24- or 32-bit TrueColor XWD dump as (width, height, [(r, g, b), ...])."""
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version, _format, _depth, width, height = fields[:6]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colours = fields[19]
    if version != 7 or bits_per_pixel != 32:
        fail("unexpected screenshot format (version %d, %d bits)" % (version, bits_per_pixel))
    offset = header_size + colours * 12
    order = "<" if byte_order == 0 else ">"

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        return (value & mask) >> shift

    pixels = []
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + 4 * width]
        for (value,) in struct.iter_unpack(order + "I", row):
            pixels.append((channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)))
    return width, height, pixels


def main():
    program, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    audio = os.path.join(work, "audio.raw")
    shot = os.path.join(work, "title.xwd")
    best_shot = os.path.join(work, "title_best.xwd")
    for path in (audio, shot, best_shot):
        if os.path.exists(path):
            os.remove(path)

    server, display = start_x_server()
    demo = None
    try:
        env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=audio)
        demo = subprocess.Popen([program], env=env, cwd=work)
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(demo.pid)], env=env,
                               capture_output=True, text=True, timeout=30)
        windows = found.stdout.split()
        if not windows:
            fail("the program showed no window")
        window = windows[0]
        # The view turns through a full circle every 3.5 s and the plane is out of sight for part
        # of it: take shots over 4 s, well inside the title scene, and judge the best one.
        best = None
        time.sleep(1.0)
        for shot_number in range(8):
            if demo.poll() is not None:
                fail("the program ended by itself with status %d" % demo.returncode)
            subprocess.run(["xwd", "-silent", "-id", window, "-out", shot], env=env, check=True, timeout=30)
            width, height, pixels = read_xwd(shot)
            lit = sum(1 for p in pixels if p != (0, 0, 0))
            # The plane's texels mix two palettes: coloured, not gray like the title.
            coloured = sum(1 for (r, g, b) in pixels if max(r, g, b) - min(r, g, b) >= 12)
            if best is None or coloured > best[1]:
                best = (lit, coloured, len(pixels))
                os.replace(shot, best_shot)
            time.sleep(0.5)
        lit, coloured, total = best
        print("best screenshot of %d pixels: %d lit, %d coloured" % (total, lit, coloured))
        if lit < total // 20:
            fail("the window is black")
        if coloured < total // 50:
            fail("the window does not hold the plane's colours")

        # A real key press (XTEST) into the focused window, not a synthetic event.
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True, timeout=30)
        pressed = time.monotonic()
        try:
            status = demo.wait(timeout=5)
        except subprocess.TimeoutExpired:
            fail("the program did not end after Esc")
        took = time.monotonic() - pressed
        print("ended %.3f s after Esc with status %d" % (took, status))
        if status != 0:
            fail("exit status %d" % status)
        if took > 1.0:
            fail("the program took %.3f s to end after Esc" % took)
    finally:
        if demo is not None and demo.poll() is None:
            demo.kill()
        server.terminate()
        server.wait()

    if not os.path.exists(audio):
        fail("no audio was recorded")
    samples = open(audio, "rb").read()
    distinct = len(set(samples[i] for i in range(0, len(samples), 7)))
    print("audio: %d bytes, %d distinct byte values" % (len(samples), distinct))
    if len(samples) < 48000 or distinct < 16:
        fail("the recorded audio is silent")
    print("end to end: passed")


if __name__ == "__main__":
    main()
