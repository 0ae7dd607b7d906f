/*
<NAME> UART </NAME>
<VERSION> 1.0 </VERSION>
<AUTHOR_NAME> Korvane </AUTHOR_NAME>
<DESCRIPTION> Asynchronous serial data, least significant bit first, with optional parity. </DESCRIPTION>
*/

const PARITIES = ["None", "Even", "Odd"];
const NO_PARITY = 0;
const ODD_PARITY = 2;
const DEMO_TEXT = "Hello from Korvane!\n";

function on_settings(form) {
  const line = form.add("ch_selector", "line", "Line", { def_ch_name: "UART" });
  const baud = form.add("baud_selector", "baud", "Baud rate", { value: 115200 });
  form.group("tab", "frame", "Frame", () => {
    form.add("combo", "short_by", "Data bits", { combo_items: ["8 bits", "7 bits", "6 bits", "5 bits"] });
    form.add("combo", "parity", "Parity", { combo_items: PARITIES });
    form.add("checkbox", "inverted", "Idle low");
  });

  if (line < 0 || line >= Korvane.channel_count) form.refuse("Choose a channel.");
  else form.name = `UART on ${Korvane.channel_names[line]}`;
  if (baud <= 0) form.refuse("The baud rate must be above 0.");
}

// The samples that one bit lasts.
function bit_time(baud) {
  const samples = Korvane.sample_rate / baud;
  if (samples < 2) throw new Error(`${baud} baud needs a sample rate of at least ${2 * baud} S/s`);
  return samples;
}

function parity_bit(value, parity) {
  let bit = parity === ODD_PARITY ? 1 : 0;
  for (; value !== 0; value >>= 1) bit ^= value & 1;
  return bit;
}

// Longest first: the client shows the first that fits.
function labels_of(value) {
  const hex = value.toString(16).toUpperCase().padStart(2, "0");
  const printable = value >= 0x20 && value < 0x7f;
  return printable ? [`0x${hex} '${String.fromCharCode(value)}'`, `0x${hex}`, hex] : [`0x${hex}`, hex];
}

function on_decode_signals({ line, baud, short_by, parity, inverted }) {
  const bit = bit_time(baud);
  const data_bits = 8 - short_by;
  const stop_bit = 1 + data_bits + (parity === NO_PARITY ? 0 : 1);
  const space = inverted ? 1 : 0;
  const labels = Array.from({ length: 256 }, (_, value) => labels_of(value));
  const cursor = Korvane.cursor(line);

  while (cursor.next_edge()) {
    if (cursor.level !== space) continue;
    const start = cursor.sample;
    const middle = start + bit / 2;
    if (cursor.seek(middle) !== space) continue; // A glitch, not a start bit.

    let value = 0;
    for (let index = 0; index < data_bits; ++index) {
      value |= (cursor.seek(middle + (1 + index) * bit) ^ space) << index;
    }
    let fault = null;
    if (parity !== NO_PARITY && (cursor.seek(middle + (stop_bit - 1) * bit) ^ space) !== parity_bit(value, parity)) {
      fault = "Parity error";
    }
    const stop_level = cursor.seek(middle + stop_bit * bit);
    if (stop_level === null) return; // The capture ends inside this frame.
    if (stop_level === space) fault = "Framing error";

    const end = start + (stop_bit + 1) * bit;
    if (fault) Korvane.add_item(line, start, end, [`${fault}: ${labels[value][0]}`, fault, "!"], { emphasis: "error" });
    else Korvane.add_item(line, start, end, labels[value]);
    Korvane.add_byte(line, start, end, value);
  }
}

function on_build_demo_signals({ line, baud, short_by, parity, inverted }) {
  const bit = bit_time(baud);
  const data_bits = 8 - short_by;
  const signal = Korvane.signal(line);
  const send = (level, bits = 1) => signal.hold(inverted ? 1 - level : level, bits * bit);

  while (send(1, 20)) {
    for (const character of DEMO_TEXT) {
      const value = character.charCodeAt(0) % 2 ** data_bits;
      send(0);
      for (let index = 0; index < data_bits; ++index) send((value >> index) & 1);
      if (parity !== NO_PARITY) send(parity_bit(value, parity));
      send(1);
    }
  }
}
