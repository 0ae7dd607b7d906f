// `Korvane.cursor`. A cursor keeps a window of its channel's edges, and asks the host only when it leaves that.

const { Korvane, Float64Array } = globalThis;
const { shared, cursor: read_edges, edge_before } = host;
const { sample: check_sample, channel: check_channel } = api.check;

const FURTHEST_CELL = 1;
const LEVEL_CELL = 2;
const UNTIL_CELL = 3;

// A window grows while the cursor walks on, and is small again after a jump.
const MIN_WINDOW = 32;
const MAX_WINDOW = 2048;
const NO_EDGES = new Float64Array(0);

class Cursor {
  #channel = 0;
  #sample = 0;
  #level = 0;

  // The window holds every edge from sample #from to below #until. The first #next of them are not after #sample.
  #edges = NO_EDGES;
  #capacity = 0;
  #size = 0;
  #count = 0;
  #next = 0;
  #from = 0;
  #until = 0;

  constructor(channel) { this.#channel = channel; }

  get sample() { return this.#sample; }

  get level() {
    if (this.#until === 0) this.#load(0);
    return this.#level;
  }

  next_edge(before = Infinity) {
    if (before !== Infinity) before = check_sample("cursor.next_edge", "the limit", before);
    if (this.#next === this.#count && !this.#load_next_edge(before)) return false;
    const edge = this.#edges[this.#next];
    if (edge >= before) return false;
    this.#next += 1;
    this.#level ^= 1;
    this.#sample = edge;
    if (edge > shared[FURTHEST_CELL]) shared[FURTHEST_CELL] = edge;
    return true;
  }

  prev_edge() {
    let index = this.#next - 1;
    if (index >= 0 && this.#edges[index] === this.#sample) index -= 1;
    const edge = index >= 0 ? this.#edges[index] : edge_before(this.#channel, this.#sample);
    return edge !== null && this.#move_to(edge) !== null;
  }

  seek(sample) { return this.#move_to(check_sample("cursor.seek", "the sample", sample)); }

  #move_to(sample) {
    if ((sample < this.#from || sample >= this.#until) && (sample < 0 || !this.#load(sample))) return null;
    const edges = this.#edges;
    const count = this.#count;
    let next = this.#next;
    while (next < count && edges[next] <= sample) ++next;
    while (next > 0 && edges[next - 1] > sample) --next;
    const level = this.#level ^ ((next - this.#next) & 1);
    this.#level = level;
    this.#next = next;
    this.#sample = sample;
    if (sample > shared[FURTHEST_CELL]) shared[FURTHEST_CELL] = sample;
    return level;
  }

  // Reads on from the window's end until there is an edge, or it is certain that none lies before that sample.
  #load_next_edge(before) {
    while (this.#next === this.#count) {
      if (before <= this.#until || before <= this.#sample + 1 || !this.#load(this.#until)) return false;
      this.#from = this.#sample;
    }
    return true;
  }

  // Replaces the window with one that starts at `first`. False, with nothing changed, beyond the capture's end.
  #load(first) {
    const walking = first >= this.#until && first - this.#until < this.#until - this.#from;
    const size = !walking ? MIN_WINDOW : this.#size < MAX_WINDOW ? 2 * this.#size : MAX_WINDOW;
    const edges = size > this.#capacity ? new Float64Array(size) : this.#edges;
    const count = read_edges(this.#channel, first, edges, size);
    if (count === null) return false;
    if (size > this.#capacity) this.#capacity = size;
    this.#edges = edges;
    this.#size = size;
    this.#count = count;
    this.#next = 0;
    this.#from = first;
    this.#until = shared[UNTIL_CELL];
    this.#level = shared[LEVEL_CELL] | 0;
    return true;
  }
}
delete Cursor.prototype.constructor;

Korvane.cursor = (channel) => new Cursor(check_channel("cursor", channel));
