/*
<NAME> I2C </NAME>
<VERSION> 1.0 </VERSION>
<AUTHOR_NAME> Korvane </AUTHOR_NAME>
<DESCRIPTION> The bytes of an I2C bus, each with its acknowledge bit, and a packet from each start to its stop. </DESCRIPTION>
*/

function on_settings(form) {
  const lines = [
    form.add("ch_selector", "clock", "Clock", { def_ch_name: "SCL" }),
    form.add("ch_selector", "data", "Data", { def_ch_name: "SDA" }),
  ];
  if (lines.some((line) => line < 0 || line >= Korvane.channel_count)) form.refuse("Choose both channels.");
  else if (lines[0] === lines[1]) form.refuse("Each line needs a channel of its own.");
  else form.name = `I2C on ${Korvane.channel_names[lines[1]]}`;
}

function labels_of(value) {
  const hex = value.toString(16).toUpperCase().padStart(2, "0");
  return [`0x${hex}`, hex];
}

// The data line leads: an edge of it while the clock is high is a start or a stop. The clock's rising edges before it
// are the bits.
function on_decode_signals({ clock: scl, data: sda }) {
  const labels = Array.from({ length: 256 }, (_, value) => labels_of(value));
  const clock = Korvane.cursor(scl);
  const data = Korvane.cursor(sda);
  let level = data.level;
  let started = false;
  let transfer = { start: 0, bytes: 0 };
  let start = 0;
  let value = 0;
  let bits = 0;

  function read_bits_before(sample) {
    while (started && clock.next_edge(sample)) {
      if (clock.level !== 1) continue;
      if (bits === 0) start = clock.sample;
      if (bits < 8) {
        value = (value << 1) | level;
        ++bits;
        continue;
      }
      Korvane.add_item(sda, start, clock.sample, level === 0 ? labels[value] : [`${labels[value][0]} NAK`, "NAK"]);
      Korvane.add_byte(sda, start, clock.sample, value);
      transfer.bytes += 1;
      value = 0;
      bits = 0;
    }
  }

  while (data.next_edge()) {
    const sample = data.sample;
    read_bits_before(sample);
    level = data.level;
    if (clock.seek(sample) !== 1) continue;
    if (level === 0) {
      if (started && transfer.bytes > 0) Korvane.add_packet(sda, transfer.start, sample, "Transfer", `${transfer.bytes}`);
      Korvane.add_item(sda, sample, sample, ["Start", "S"]);
      started = true;
      transfer = { start: sample, bytes: 0 };
    } else if (started) {
      Korvane.add_item(sda, sample, sample, ["Stop", "P"]);
      if (transfer.bytes > 0) Korvane.add_packet(sda, transfer.start, sample, "Transfer", `${transfer.bytes}`);
      started = false;
    }
    value = 0;
    bits = 0;
  }
}
