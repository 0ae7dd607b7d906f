/*
<NAME> Busy </NAME>
<VERSION> 1.0 </VERSION>
<DESCRIPTION> Plays every part that a script can. Its output has a bound, however long the capture. </DESCRIPTION>
*/

const MOST_PULSES = 5000;

function on_settings(form) {
  form.add("ch_selector", "line", "Line", { value: 0 });
  form.next_page();
  form.add("text_input", "manner", "Manner");
}

function misbehave(manner) {
  console.log("manner:", manner);
  if (manner === "throws") throw new Error("as asked");
  while (manner === "spins") {}
}

function on_decode_signals({ line, manner }) {
  const cursor = Korvane.cursor(line);
  const widths = Korvane.add_curve("Width");
  for (let count = 0, start = 0; count < MOST_PULSES && cursor.next_edge(); ++count, start = cursor.sample) {
    const end = cursor.sample;
    Korvane.add_item(line, start, end, [`Pulse ${count}`, "P"], { sample_points: [[start, 0]] });
    Korvane.add_packet(line, start, end, "Pulse", `${end - start}`, { root: count % 4 === 0 });
    Korvane.add_byte(line, start, end, count % 256);
    widths.add(end, end - start);
  }
  misbehave(manner);
}

function build(line) {
  const signal = Korvane.signal(line);
  for (let count = 0; count < MOST_PULSES && signal.hold(count % 2, 1 + (count % 97)); ++count) {}
}

function on_build_demo_signals({ line }) {
  build(line);
}

function on_build_signals({ line, manner }) {
  build(line);
  misbehave(manner);
}

function on_pattern_generate({ line, manner }) {
  const high = 1n << BigInt(line);
  Korvane.builder_set_io(line, "push_pull");
  Korvane.builder_loop_start(MOST_PULSES);
  Korvane.builder_add_step(high, 30);
  Korvane.builder_add_step(0, 70);
  Korvane.builder_loop_end();
  Korvane.builder_start_chunk();
  misbehave(manner);
  if (manner === "pauses") Korvane.builder_add_pause();
  Korvane.builder_add_step(high, 1000);
}
