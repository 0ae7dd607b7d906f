// Runs a decoder on plain arrays in the engine's own shell, with the least cursor that the script API allows and its
// output thrown away: the bare figure against which the server's decoding is measured.
//
// js102 bare_decoding.js DECODER SETTINGS EDGES: SETTINGS is the entry function's argument as JSON, and EDGES the
// folder of each channel's edges as numbers of 8 bytes, with its level at sample 0 and the capture's length in
// "capture.json". It prints the milliseconds from loading the decoder to its return, and the bytes it added.

const [decoder, settings, folder] = scriptArgs;
const { samples, sample_rate, initial_levels } = JSON.parse(os.file.readFile(`${folder}/capture.json`));

// Read before the clock starts: the server, too, has its capture in memory.
const edges_of = initial_levels.map((_, channel) => {
  const bytes = os.file.readFile(`${folder}/${channel}.edges`, "binary");
  return new Float64Array(bytes.buffer, bytes.byteOffset, bytes.length / 8);
});

class Cursor {
  constructor(channel) {
    this.edges = edges_of[channel];
    this.next = 0;
    this.sample = 0;
    this.level = initial_levels[channel];
  }

  next_edge(before = Infinity) {
    if (this.next === this.edges.length) return false;
    const edge = this.edges[this.next];
    if (edge >= before) return false;
    this.next += 1;
    this.level ^= 1;
    this.sample = edge;
    return true;
  }

  seek(sample) {
    sample = Math.floor(sample);
    if (sample < 0 || sample >= samples) return null;
    const edges = this.edges;
    let next = this.next;
    let level = this.level;
    while (next < edges.length && edges[next] <= sample) ++next, level ^= 1;
    while (next > 0 && edges[next - 1] > sample) --next, level ^= 1;
    this.next = next;
    this.level = level;
    this.sample = sample;
    return level;
  }
}

let bytes = 0;
globalThis.Korvane = {
  sample_rate,
  samples,
  channel_count: initial_levels.length,
  cursor: (channel) => new Cursor(channel),
  add_item() {},
  add_packet() {},
  add_byte() {
    ++bytes;
  },
};

const start = performance.now();
load(decoder);
on_decode_signals(JSON.parse(settings));
print(performance.now() - start, bytes);
