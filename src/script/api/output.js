// A decoder's output, as rows of the batch. `OutputReceiver` says what each kind of row holds.

const { Korvane } = globalThis;
const { isArray } = Array;
const { isFinite, MAX_SAFE_INTEGER } = Number;
const { floor } = Math;
const { intern } = host;
const { emit, fail, channel_count } = api;
const { whole, sample: check_sample, channel: check_channel, options: check_options } = api.check;

const TEXT_ROW = 0;
const SAMPLE_POINT_ROW = 1;
const ITEM_ROW = 2;
const PACKET_ROW = 3;
const BYTE_ROW = 4;
const CURVE_POINT_ROW = 5;

const EMPHASES = { __proto__: null, success: 1, warning: 2, error: 3 };

// Most decoders repeat a few short texts. Remembering their ids spares a call each.
const MAX_KNOWN_TEXTS = 16384;
const MAX_KNOWN_LENGTH = 256;
const { get, set, clear } = Map.prototype;
const known_texts = Object.assign(new Map(), { get, set, clear });
let known_count = 0;

function learn_text(text) {
  const id = intern(text);
  if (text.length > MAX_KNOWN_LENGTH) return id;
  if (++known_count % MAX_KNOWN_TEXTS === 0) known_texts.clear();
  known_texts.set(text, id);
  return id;
}

function emit_text(name, what, text) {
  if (typeof text !== "string") fail(name, `${what} must be a text`);
  emit(TEXT_ROW, known_texts.get(text) ?? learn_text(text), 0, 0, 0, 0, 0);
}

// These two return how many rows they made.

function emit_contents(contents) {
  if (typeof contents === "string") {
    emit_text("add_item", "the contents", contents);
    return 1;
  }
  if (!isArray(contents)) fail("add_item", "the contents must be a text or a list of texts");
  let count = 0;
  for (; count < contents.length; ++count) emit_text("add_item", "each of the contents", contents[count]);
  return count;
}

function emit_sample_points(points) {
  if (!isArray(points)) fail("add_item", "sample_points must be a list of [sample, kind]");
  let count = 0;
  for (; count < points.length; ++count) {
    const point = points[count];
    if (!isArray(point)) fail("add_item", "sample_points must be a list of [sample, kind]");
    const sample = check_sample("add_item", "a sample point", point[0]);
    emit(SAMPLE_POINT_ROW, sample, whole("add_item", "a sample point's kind", point[1], 255), 0, 0, 0, 0);
  }
  return count;
}

function check_emphasis(emphasis) {
  const code = typeof emphasis === "string" ? EMPHASES[emphasis] : undefined;
  return code ?? fail("add_item", 'the emphasis must be "success", "warning" or "error"');
}

function check_end(name, start, end) {
  end = check_sample(name, "the end", end);
  if (end < start) fail(name, "the end must not lie before the start");
  return end;
}

// The common case, checked at once: a channel, and a start and an end that make a span. Any other goes through the full
// checks, which say what is wrong. It is one function that calls no other, which the engine compiles into the decoder's
// loop.

function is_span(channel, start, end) {
  return typeof channel === "number" && (channel | 0) === channel && channel >= 0 && channel < channel_count &&
    typeof start === "number" && start >= -MAX_SAFE_INTEGER && start <= MAX_SAFE_INTEGER &&
    typeof end === "number" && end >= -MAX_SAFE_INTEGER && end <= MAX_SAFE_INTEGER && floor(start) <= floor(end);
}

Korvane.add_item = function (channel, start, end, contents, options) {
  if (is_span(channel, start, end) && options === undefined) {
    emit(ITEM_ROW, channel, floor(start), floor(end), emit_contents(contents), 0, 0);
  } else {
    add_checked_item(channel, start, end, contents, options);
  }
};

function add_checked_item(channel, start, end, contents, options) {
  channel = check_channel("add_item", channel);
  start = check_sample("add_item", "the start", start);
  end = check_end("add_item", start, end);
  const { emphasis, sample_points } = check_options("add_item", options);
  const code = emphasis === undefined || emphasis === null ? 0 : check_emphasis(emphasis);
  const points = sample_points === undefined || sample_points === null ? 0 : emit_sample_points(sample_points);
  emit(ITEM_ROW, channel, start, end, emit_contents(contents), points, code);
}

Korvane.add_packet = function (channel, start, end, title, content, options) {
  if (is_span(channel, start, end) && options === undefined) {
    emit_text("add_packet", "the title", title);
    emit_text("add_packet", "the content", content);
    emit_text("add_packet", "title_color", "");
    emit_text("add_packet", "content_color", "");
    emit(PACKET_ROW, channel, floor(start), floor(end), 1, 0, 0);
  } else {
    add_checked_packet(channel, start, end, title, content, options);
  }
};

function add_checked_packet(channel, start, end, title, content, options) {
  channel = check_channel("add_packet", channel);
  start = check_sample("add_packet", "the start", start);
  end = check_end("add_packet", start, end);
  const { root = true, title_color, content_color } = check_options("add_packet", options);
  if (typeof root !== "boolean") fail("add_packet", "root must be true or false");
  emit_text("add_packet", "the title", title);
  emit_text("add_packet", "the content", content);
  emit_text("add_packet", "title_color", title_color ?? "");
  emit_text("add_packet", "content_color", content_color ?? "");
  emit(PACKET_ROW, channel, start, end, root ? 1 : 0, 0, 0);
}

Korvane.add_byte = function (channel, start, end, value) {
  if (is_span(channel, start, end) && typeof value === "number" && (value | 0) === value && value >= 0 && value <= 255) {
    emit(BYTE_ROW, channel, floor(start), floor(end), value | 0, 0, 0);
  } else {
    add_checked_byte(channel, start, end, value);
  }
};

function add_checked_byte(channel, start, end, value) {
  channel = check_channel("add_byte", channel);
  start = check_sample("add_byte", "the start", start);
  end = check_end("add_byte", start, end);
  emit(BYTE_ROW, channel, start, end, whole("add_byte", "the value", value, 255), 0, 0);
}

class Curve {
  #id = 0;
  #last_sample = -Infinity;

  constructor(id) { this.#id = id; }

  add(sample, value) {
    sample = check_sample("curve.add", "the sample", sample);
    if (sample < this.#last_sample) fail("curve.add", "the samples must not decrease");
    if (!isFinite(value)) fail("curve.add", "the value must be a finite number");
    this.#last_sample = sample;
    emit(CURVE_POINT_ROW, this.#id, sample, value, 0, 0, 0);
  }
}
delete Curve.prototype.constructor;

Korvane.add_curve = function (label, options) {
  const { unit, color, size } = check_options("add_curve", options);
  return new Curve(host.add_curve(label, unit, color, size ?? 1));
};
