/*
<NAME> Duty sweep </NAME>
<VERSION> 1.0 </VERSION>
<AUTHOR_NAME> Korvane </AUTHOR_NAME>
<DESCRIPTION> Builds a pulse-width modulated signal whose duty cycle sweeps from one value to another. </DESCRIPTION>
*/

function on_settings(form) {
  const row = form.add("ch_selector", "row", "Output", { def_ch_name: "PWM" });
  const frequency = form.add("engineering_input", "frequency", "Frequency", { value: 10000, unit: "Hz" });
  const duties = [
    form.add("engineering_input", "first_duty", "Duty cycle at the start", { value: 50, unit: "%" }),
    form.add("engineering_input", "last_duty", "Duty cycle at the end", { value: 50, unit: "%" }),
  ];

  if (row < 0 || row >= Korvane.channel_count) form.refuse("Choose a channel.");
  else form.name = `Sweep on ${Korvane.channel_names[row]}`;
  if (frequency <= 0) form.refuse("The frequency must be above 0.");
  if (duties.some((duty) => duty < 0 || duty > 100)) form.refuse("A duty cycle lies between 0 and 100 %.");
}

function on_build_signals({ row, frequency, first_duty, last_duty }) {
  // Checked here and not in the settings: the rate of the generation rows can change before a rebuild.
  const period = Korvane.sample_rate / frequency;
  if (period < 2) throw new Error(`${frequency} Hz needs a sample rate of at least ${2 * frequency} S/s`);

  const samples = Korvane.samples;
  const signal = Korvane.signal(row);
  while (signal.length < samples) {
    const duty = first_duty + ((last_duty - first_duty) * signal.length) / samples;
    const high = period * (duty / 100);
    signal.hold(1, high);
    signal.hold(0, period - high);
  }
}
