// The demo's sound: blocks of interleaved stereo at 48 kHz (Float32Array) arrive from the page
// and play in order; silence fills a gap. Every few blocks it tells the page how many frames it
// has played, which is the clock the page paces the demo by. At another output rate each output
// frame takes the nearest earlier input frame. After 'end' (the demo has made all its sound) the
// silence past the last block is no underrun.
'use strict';

const INPUT_RATE = 48000;
const REPORT_EVERY = 8;  // render quanta between reports (about 21 ms)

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
        this.port.onmessage = (e) => {
            if (e.data === 'stop') this.stopped = true;
            else if (e.data === 'end') this.ended = true;
            else this.blocks.push(e.data);
        };
    }

    process(inputs, outputs) {
        if (this.stopped) return false;
        const left = outputs[0][0], right = outputs[0][1] || outputs[0][0];
        for (let i = 0; i < left.length; i++) {
            const block = this.blocks[0];
            if (!block) {
                left[i] = right[i] = 0;
                if (this.played > 0 && !this.ended) this.underruns++;
                continue;
            }
            left[i] = block[2 * this.offset];
            right[i] = block[2 * this.offset + 1];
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
        if (++this.quanta % REPORT_EVERY === 0) this.port.postMessage({ played: this.played, underruns: this.underruns });
        return true;
    }
}

registerProcessor('tesmarak-audio', TesmarakAudio);
