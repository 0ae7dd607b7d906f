// `Korvane.cursor`. A cursor keeps a window of its channel's edges, and asks the host only when it leaves that.

const { Korvane, Float64Array } = globalThis;
const { floor } = Math;
const { apply } = Reflect;
const { shared, cursor: read_edges, edge_before } = host;
const { sample: check_sample, channel: check_channel } = api.check;

const FURTHEST_CELL = 1;
const LEVEL_CELL = 2;
const UNTIL_CELL = 3;
const POSITIONS_CELL = 4;
const POSITION_COUNT_CELL = 5;
const MAX_SAMPLE = 9007199254740991;

// A window grows while the cursor walks on, and is small again after a jump.
const MIN_WINDOW = 32;
const MAX_WINDOW = 2048;
const NO_EDGES = new Float64Array(0);

// Progress is the furthest sample of any cursor. The host finds it among the cursors' samples, which the first ones
// keep where it reads them, and the furthest cell, where a cursor leaves its sample before it moves back. Later
// cursors, which have no place of their own, are of a class that also leaves it there on each move: so the common
// cursor's moves test nothing for it.
const { buffer } = shared;
const FIRST_POSITION = shared[POSITIONS_CELL];
const POSITION_COUNT = shared[POSITION_COUNT_CELL];
let cursor_count = 0;

// What a cursor knows, in a plain object, which costs less to reach than private fields.
class State {
  constructor(channel, position) {
    this.channel = channel;
    // Its sample, also as `position[0]`, where the host reads it.
    this.sample = 0;
    this.position = position;
    this.level = 0;
    // The window holds every edge from sample `from` to below `until`. The first `next` of them are not after the
    // cursor's sample.
    this.edges = NO_EDGES;
    this.capacity = 0;
    this.size = 0;
    this.count = 0;
    this.next = 0;
    this.from = 0;
    this.until = 0;
  }
}

function leave_furthest(sample) {
  if (sample > shared[FURTHEST_CELL]) shared[FURTHEST_CELL] = sample;
}

// A cursor's state, for the class of cursors without a place.
let state_of;

// The engine compiles these methods into a decoder's loop, but not the functions that they would call in turn. So the
// checks of the common calls and the moves of `seek` are written out in them.
class Cursor {
  #state;

  static {
    state_of = (cursor) => cursor.#state;
  }

  constructor(channel, position) { this.#state = new State(channel, position); }

  get sample() { return this.#state.sample; }

  get level() {
    const state = this.#state;
    if (state.until === 0) load(state, 0);
    return state.level;
  }

  next_edge(before = Infinity) {
    if (before !== Infinity) {
      const whole = typeof before === "number" && before >= -MAX_SAMPLE && before <= MAX_SAMPLE;
      before = whole ? floor(before) : check_sample("cursor.next_edge", "the limit", before);
    }
    const state = this.#state;
    if (state.next === state.count && !load_next_edge(state, before)) return false;
    const edge = state.edges[state.next];
    if (edge >= before) return false;
    state.next += 1;
    state.level ^= 1;
    state.sample = edge;
    state.position[0] = edge;
    return true;
  }

  prev_edge() {
    const state = this.#state;
    const sample = state.sample;
    let index = state.next - 1;
    if (index >= 0 && state.edges[index] === sample) index -= 1;
    const edge = index >= 0 ? state.edges[index] : edge_before(state.channel, sample);
    return edge !== null && apply(seek, this, [edge]) !== null;
  }

  seek(sample) {
    const whole = typeof sample === "number" && sample >= -MAX_SAMPLE && sample <= MAX_SAMPLE;
    sample = whole ? floor(sample) : check_sample("cursor.seek", "the sample", sample);
    const state = this.#state;
    if ((sample < state.from || sample >= state.until) && (sample < 0 || !load(state, sample))) return null;
    const edges = state.edges;
    const count = state.count;
    let next = state.next;
    let level = state.level;
    while (next < count && edges[next] <= sample) ++next, level ^= 1;
    while (next > 0 && edges[next - 1] > sample) --next, level ^= 1;
    state.next = next;
    state.level = level;
    if (sample < state.sample) leave_furthest(state.sample);
    state.sample = sample;
    state.position[0] = sample;
    return level;
  }
}
delete Cursor.prototype.constructor;
const { seek } = Cursor.prototype;

class UnplacedCursor extends Cursor {
  next_edge(before = Infinity) { return left_furthest(this, super.next_edge(before)); }
  prev_edge() { return left_furthest(this, super.prev_edge()); }
  seek(sample) { return left_furthest(this, super.seek(sample)); }
}
delete UnplacedCursor.prototype.constructor;

function left_furthest(cursor, result) {
  leave_furthest(state_of(cursor).sample);
  return result;
}

// Reads on from the window's end until there is an edge, or it is certain that none lies before that sample.
function load_next_edge(state, before) {
  while (state.next === state.count) {
    const sample = state.sample;
    if (before <= state.until || before <= sample + 1 || !load(state, state.until)) return false;
    state.from = sample;
  }
  return true;
}

// Replaces the window with one that starts at `first`. False, with nothing changed, beyond the capture's end.
function load(state, first) {
  const walking = first >= state.until && first - state.until < state.until - state.from;
  const size = !walking ? MIN_WINDOW : state.size < MAX_WINDOW ? 2 * state.size : MAX_WINDOW;
  const edges = size > state.capacity ? new Float64Array(size) : state.edges;
  const count = read_edges(state.channel, first, edges, size);
  if (count === null) return false;
  if (size > state.capacity) state.capacity = size;
  state.edges = edges;
  state.size = size;
  state.count = count;
  state.next = 0;
  state.from = first;
  state.until = shared[UNTIL_CELL];
  state.level = shared[LEVEL_CELL] | 0;
  return true;
}

Korvane.cursor = (channel) => {
  channel = check_channel("cursor", channel);
  if (cursor_count === POSITION_COUNT) return new UnplacedCursor(channel, new Float64Array(1));
  return new Cursor(channel, new Float64Array(buffer, 8 * (FIRST_POSITION + cursor_count++), 1));
};
