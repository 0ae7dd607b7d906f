/*
<NAME> SPI </NAME>
<VERSION> 1.0 </VERSION>
<AUTHOR_NAME> Korvane </AUTHOR_NAME>
<DESCRIPTION> The bytes on one data line of an SPI bus, and a packet for each time the chip is selected. </DESCRIPTION>
*/

const MODES = ["0: idle low, rising edge", "1: idle low, falling edge", "2: idle high, falling edge", "3: idle high, rising edge"];
const DEMO_BYTES = [0x9f, 0xef, 0x40, 0x18];
const DEMO_HALF_PERIOD = 50;

function on_settings(form) {
  const lines = [
    form.add("ch_selector", "clock", "Clock", { def_ch_name: "SCK" }),
    form.add("ch_selector", "data", "Data", { def_ch_name: "MOSI" }),
    form.add("ch_selector", "select", "Chip select (active low)", { def_ch_name: "CS" }),
  ];
  form.add("combo", "mode", "Mode", { combo_items: MODES });
  form.add("checkbox", "lsb_first", "Least significant bit first");

  if (lines.some((line) => line < 0 || line >= Korvane.channel_count)) form.refuse("Choose all three channels.");
  else if (new Set(lines).size < lines.length) form.refuse("Each line needs a channel of its own.");
  else form.name = `SPI on ${Korvane.channel_names[lines[1]]}`;
}

// The level that the clock takes on the edge at which the data is valid.
function sampling_level(mode) {
  return mode === 0 || mode === 3 ? 1 : 0;
}

function labels_of(value) {
  const hex = value.toString(16).toUpperCase().padStart(2, "0");
  return [`0x${hex}`, hex];
}

function on_decode_signals(settings) {
  const { data: channel, lsb_first } = settings;
  const valid = sampling_level(settings.mode);
  const labels = Array.from({ length: 256 }, (_, value) => labels_of(value));
  const clock = Korvane.cursor(settings.clock);
  const data = Korvane.cursor(channel);
  const select = Korvane.cursor(settings.select);

  // The clock leads and the other cursors follow it, so bytes show while a long transfer is still being captured.
  let transfer = { start: 0, end: 0, bytes: 0 };
  let start = 0;
  let value = 0;
  let bits = 0;
  while (clock.next_edge()) {
    if (clock.level !== valid) continue;
    const sample = clock.sample;
    while (select.next_edge(sample + 1)) {
      add_transfer(channel, transfer);
      transfer = { start: select.sample, end: 0, bytes: 0 };
      bits = 0;
    }
    if (select.level === 1) continue;

    if (bits === 0) {
      start = sample;
      value = 0;
    }
    value |= data.seek(sample) << (lsb_first ? bits : 7 - bits);
    if (++bits < 8) continue;

    Korvane.add_item(channel, start, sample, labels[value]);
    Korvane.add_byte(channel, start, sample, value);
    transfer.end = sample;
    transfer.bytes += 1;
    bits = 0;
  }
  add_transfer(channel, transfer);
}

function add_transfer(channel, { start, end, bytes }) {
  if (bytes > 0) Korvane.add_packet(channel, start, end, "Transfer", bytes === 1 ? "1 byte" : `${bytes} bytes`);
}

function on_build_demo_signals(settings) {
  const clock = Korvane.signal(settings.clock);
  const data = Korvane.signal(settings.data);
  const select = Korvane.signal(settings.select);
  const idle = settings.mode >> 1;
  const valid = sampling_level(settings.mode);

  function hold(select_level, clock_level, data_level, half_periods = 1) {
    const samples = half_periods * DEMO_HALF_PERIOD;
    clock.hold(clock_level, samples);
    data.hold(data_level, samples);
    return select.hold(select_level, samples);
  }

  while (hold(1, idle, 0, 40)) {
    hold(0, idle, 0);
    for (const value of DEMO_BYTES) {
      for (let index = 0; index < 8; ++index) {
        const level = (value >> (settings.lsb_first ? index : 7 - index)) & 1;
        hold(0, 1 - valid, level);
        hold(0, valid, level);
      }
    }
    hold(0, idle, 0);
  }
}
