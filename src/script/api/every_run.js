// `Korvane` and `console` as every run has them, and the checks that the other preludes share.
//
// A script may replace any built-in. So a prelude takes what it needs now, before the script runs, and later calls
// no method of a built-in object and uses no iterator.

const { Error, String } = globalThis;
const { floor } = Math;
const { MAX_SAFE_INTEGER } = Number;
const slice = Function.prototype.call.bind(String.prototype.slice);

const MAX_LINE_LENGTH = 16384;
const { run_name, constants, functions, exposed, settings } = host.describe();
const { api_version, channel_count } = constants;

function fail(name, reason) {
  throw new Error(`[error] Korvane.${name}: ${reason}`);
}

// The checks return the value to use. They are small, so that they are compiled into their callers.

function whole(name, what, value, highest) {
  if (typeof value === "number" && (value | 0) === value && value >= 0 && value <= highest) return value | 0;
  fail(name, `${what} must be a whole number from 0 to ${highest}`);
}

function sample(name, what, value) {
  if (typeof value === "number" && value >= -MAX_SAFE_INTEGER && value <= MAX_SAFE_INTEGER) return floor(value);
  fail(name, `${what} must be a finite number of samples`);
}

function channel(name, value) {
  if (typeof value === "number" && (value | 0) === value && value >= 0 && value < channel_count) return value | 0;
  fail(name, typeof value === "number" ? `channel ${value} does not exist` : "the channel must be a number");
}

const NO_OPTIONS = Object.freeze(Object.create(null));

function options(name, value) {
  if (value === undefined || value === null) return NO_OPTIONS;
  if (typeof value !== "object") fail(name, "the options must be an object");
  return value;
}

// As the prototype, it is asked only for the names that `Korvane` lacks, and costs the others nothing.
const missing_names = new Proxy({}, {
  __proto__: null,
  get(inherited, name) {
    if (typeof name === "symbol" || name in inherited) return inherited[name];
    throw new Error(`[error] Korvane.${name} is not part of script API ${api_version}`);
  },
});

const Korvane = { ...constants };
for (const name of functions) {
  Korvane[name] = () => {
    throw new Error(`[error] Korvane.${name} is not available during ${run_name}`);
  };
}
for (const name of exposed) Korvane[name] = host[name];

class File {
  #id;
  constructor(path, mode) { this.#id = host.open_file(path, mode); }
  read() { return host["file.read"](this.#id); }
  read_text() { return host["file.read_text"](this.#id); }
  write(data) { host["file.write"](this.#id, data); }
  close() { host["file.close"](this.#id); }
}
Korvane.open_file = (path, mode) => new File(path, mode);

function writer(prefix) {
  return (...values) => {
    let line = prefix;
    for (let index = 0; index < values.length && line.length <= MAX_LINE_LENGTH; ++index) {
      line += (index === 0 ? "" : " ") + String(values[index]);
    }
    host.console(line.length > MAX_LINE_LENGTH ? `${slice(line, 0, MAX_LINE_LENGTH)}…` : line);
  };
}

globalThis.Korvane = Object.setPrototypeOf(Korvane, missing_names);
globalThis.console = { log: writer(""), warn: writer("[warn] "), error: writer("[error] ") };

api.argument = Object.freeze(settings);
api.fail = fail;
api.check = { whole, sample, channel, options };
api.channel_count = channel_count;
