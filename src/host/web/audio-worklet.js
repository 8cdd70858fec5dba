// The demo's sound: blocks of interleaved stereo at 48 kHz (Float32Array) arrive from the page
// and play in order; silence fills a gap. Every few blocks it tells the page how many frames it
// has played, which is the clock the page paces the demo by. At another output rate each output
// frame takes the nearest earlier input frame. After 'end' (the demo has made all its sound) the
// silence past the last block is no underrun.
//
// {pause: true} ramps the sound down over RAMP frames and holds it where it is, {pause: false}
// ramps it up from there. {flush: n} (a seek) ramps down what is queued over RAMP frames, drops
// the rest, and counts played frames afresh for the sound that comes next (ramped up); every
// report carries the number of the last flush, so the page can tell a report from before it.
'use strict';

const INPUT_RATE = 48000;
const REPORT_EVERY = 8;  // render quanta between reports (about 21 ms)
const RAMP = 480;        // 10 ms

class TesmarakAudio extends AudioWorkletProcessor {
    constructor() {
        super();
        this.blocks = [];
        this.offset = 0;      // frames of blocks[0] already played
        this.played = 0;
        this.underruns = 0;
        this.step = INPUT_RATE / sampleRate;
        this.phase = 0;
        this.quanta = 0;
        this.stopped = false;
        this.ended = false;
        this.paused = false;
        this.gain = 1;        // the ramp's level, 0 to 1
        this.generation = 0;
        this.fading = null;   // {blocks, offset, left}: the queue cut by a seek, ramping down
        this.port.onmessage = (e) => {
            const m = e.data;
            if (m === 'stop') this.stopped = true;
            else if (m === 'end') this.ended = true;
            else if (m instanceof Float32Array) this.blocks.push(m);
            else if (typeof m.pause === 'boolean') this.paused = m.pause;
            else if (typeof m.flush === 'number') this.flush(m.flush);
        };
    }

    flush(generation) {
        const left = this.fading ? 0 : Math.round(RAMP * this.gain);
        this.fading = left > 0 && this.blocks.length > 0 ? { blocks: this.blocks, offset: this.offset, left, from: this.gain } : null;
        this.blocks = [];
        this.offset = 0;
        this.phase = 0;
        this.played = 0;
        this.ended = false;
        this.gain = 0;
        this.generation = generation;
    }

    // The next frame of the cut queue, ramped down, or null once it is over.
    fadeFrame() {
        const f = this.fading;
        const block = f.blocks[0];
        if (!block || f.left <= 0) {
            this.fading = null;
            return null;
        }
        const level = (f.from * f.left) / RAMP;
        const frame = [block[2 * f.offset] * level, block[2 * f.offset + 1] * level];
        f.left--;
        if (++f.offset * 2 >= block.length) {
            f.blocks.shift();
            f.offset = 0;
        }
        return frame;
    }

    process(inputs, outputs) {
        if (this.stopped) return false;
        const left = outputs[0][0], right = outputs[0][1] || outputs[0][0];
        for (let i = 0; i < left.length; i++) {
            if (this.fading) {
                const frame = this.fadeFrame();
                if (frame) {
                    left[i] = frame[0];
                    right[i] = frame[1];
                    continue;
                }
            }
            const block = this.blocks[0];
            if (this.paused && this.gain <= 0) {
                left[i] = right[i] = 0;
                continue;
            }
            if (!block) {
                left[i] = right[i] = 0;
                if (this.played > 0 && !this.ended && !this.paused) this.underruns++;
                continue;
            }
            this.gain = this.paused ? Math.max(0, this.gain - 1 / RAMP) : Math.min(1, this.gain + 1 / RAMP);
            left[i] = block[2 * this.offset] * this.gain;
            right[i] = block[2 * this.offset + 1] * this.gain;
            this.phase += this.step;
            while (this.phase >= 1 && this.blocks.length > 0) {
                this.phase -= 1;
                this.played++;
                if (++this.offset * 2 >= this.blocks[0].length) {
                    this.blocks.shift();
                    this.offset = 0;
                }
            }
        }
        if (++this.quanta % REPORT_EVERY === 0) {
            this.port.postMessage({ played: this.played, underruns: this.underruns, generation: this.generation });
        }
        return true;
    }
}

registerProcessor('tesmarak-audio', TesmarakAudio);
