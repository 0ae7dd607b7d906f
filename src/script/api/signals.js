// `Korvane.signal`. A row of the batch is a level change: channel, sample, level.

const { Korvane } = globalThis;
const { floor } = Math;
const { emit, fail } = api;
const { whole } = api.check;

const MAX_CHANNEL = 65535;
const FULL_LENGTH = Korvane.samples;
// 8.68 has no exact binary form, and 25 times it must not fall just short of 217.
const ROUNDING_ALLOWANCE = 1e-6;

class Signal {
  #channel = 0;
  #level = -1;
  #length = 0;
  // Kept apart from the length, it stays as precise at the end of a long signal as at its start.
  #fraction = ROUNDING_ALLOWANCE;

  constructor(channel) {
    this.#channel = channel;
    host.signal(channel);
  }

  get length() { return this.#length; }

  hold(level, samples) {
    if (level !== 0 && level !== 1) fail("signal.hold", "the level must be 0 or 1");
    if (typeof samples !== "number" || !(samples >= 0 && samples < Infinity)) {
      fail("signal.hold", "the samples must be a finite number, 0 or more");
    }
    if (this.#length >= FULL_LENGTH) return false;
    if (level !== this.#level && samples > 0) {
      emit(this.#channel, this.#length, level, 0, 0, 0, 0);
      this.#level = level;
    }
    const held = this.#fraction + samples;
    const whole_samples = floor(held);
    const length = this.#length + whole_samples;
    this.#fraction = held - whole_samples;
    this.#length = length < FULL_LENGTH ? length : FULL_LENGTH;
    return length < FULL_LENGTH;
  }
}
delete Signal.prototype.constructor;

const signals = Object.create(null);

Korvane.signal = function (channel) {
  channel = whole("signal", "the channel", channel, MAX_CHANNEL);
  return (signals[channel] ??= new Signal(channel));
};
