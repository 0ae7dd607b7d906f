/*
<NAME> PWM sweep </NAME>
<VERSION> 1.0 </VERSION>
<AUTHOR_NAME> Korvane </AUTHOR_NAME>
<DESCRIPTION> Generates pulses whose duty cycle rises from 10 % to 90 %. </DESCRIPTION>
*/

const WITHOUT_END = 0;
const MIN_FREQUENCY = 1;
const MAX_FREQUENCY = Korvane.generator_clock_hz / 10;
// What a loop of the generator can count.
const MAX_PULSES = 2 ** 28 - 1;

function on_settings(form) {
  const output = form.add("ch_selector", "output", "Output", { def_ch_name: "PWM" });
  const frequency = form.add("engineering_input", "frequency", "Frequency", { value: 10000, unit: "Hz" });
  const pulses = form.add("engineering_input", "pulses", "Pulses at each duty cycle", { value: 10 });
  form.add("checkbox", "endless", "Repeat the sweep");

  if (output < 0 || output >= Korvane.channel_count) form.refuse("Choose a channel.");
  else form.name = `PWM on ${Korvane.channel_names[output]}`;
  if (frequency < MIN_FREQUENCY || frequency > MAX_FREQUENCY) form.refuse("The frequency must be 1 Hz to 12.5 MHz.");
  if (!Number.isInteger(pulses) || pulses < 1 || pulses > MAX_PULSES) {
    form.refuse(`The pulses must be a whole number from 1 to ${MAX_PULSES}.`);
  }
}

function on_pattern_generate({ output, frequency, pulses, endless }) {
  const high = 1n << BigInt(output);
  const period = Math.round(Korvane.generator_clock_hz / frequency);
  Korvane.builder_set_io(output, "push_pull");

  Korvane.builder_loop_start(endless ? WITHOUT_END : 1);
  for (let percent = 10; percent <= 90; percent += 10) {
    const high_ticks = Math.round((period * percent) / 100);
    Korvane.builder_loop_start(pulses);
    Korvane.builder_add_step(high, high_ticks);
    Korvane.builder_add_step(0, period - high_ticks);
    Korvane.builder_loop_end();
  }
  Korvane.builder_loop_end();
}
