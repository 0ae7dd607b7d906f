/*
 * Translates a client's trigger request, made of words and optional values, into the typed plan
 * that drivers take, and describes the same request for the log. Each kind of trigger has one
 * visitor branch for the plan and one for the text. A word that is not recognised is no error when
 * compiling: it falls back to a default. State mode then strips the plan of its times, which
 * leaves the request as it was.
 */
#include "workspace/capture/trigger_plan.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/overloaded.h"

namespace korvane {
namespace {

// The match is exact: "Rise" gives `any`, just as an unknown word does.
StepCell compile_cell(const std::string& name) {
  if (name == "0") return StepCell::low;
  if (name == "1") return StepCell::high;
  if (name == "rise") return StepCell::rise;
  if (name == "fall") return StepCell::fall;
  return StepCell::any;
}

TrigStep compile_step(const TrigStepDesc& desc) {
  TrigStep step{.t_min = desc.t_min, .t_max = desc.t_max};
  std::ranges::transform(desc.cells, std::back_inserter(step.cells), compile_cell);
  return step;
}

// Only "falling", "low" and "50ohm" are looked for, so an edge given by another word compiles as
// "rising" does, and an unknown impedance as one that is not 50 ohm.
TriggerDef compile_trigger_def(const TriggerDefDesc& desc) {
  return std::visit<TriggerDef>(
      Overloaded{
          [](const TriggerDefDesc::None&) { return NoTrigger{}; },
          [](const TriggerDefDesc::Edge& edge) { return EdgeTrigger{edge.channel, edge.edge != "falling"}; },
          [](const TriggerDefDesc::Logic& logic) { return LogicTrigger{logic.channels}; },
          [](const TriggerDefDesc::Pulse& pulse) {
            return PulseTrigger{pulse.channel, pulse.polarity != "low", pulse.min_width, pulse.max_width};
          },
          [](const TriggerDefDesc::Steps& sequence) {
            StepsTrigger trigger;
            std::ranges::transform(sequence.steps, std::back_inserter(trigger.steps), compile_step);
            return trigger;
          },
          [](const TriggerDefDesc::Ext& ext) { return ExtTrigger{ext.edge != "falling", ext.impedance == "50ohm"}; }},
      desc.kind);
}

// The fallback is `a_or_b`, for an unknown name as well as for its own.
TriggerSequence compile_sequence(const std::string& name) {
  if (name == "a_then_b") return TriggerSequence::a_then_b;
  if (name == "b_then_a") return TriggerSequence::b_then_a;
  if (name == "a_and_b") return TriggerSequence::a_and_b;
  return TriggerSequence::a_or_b;
}

std::string describe_width(std::optional<double> width) { return width ? fmt::format("Some({})", *width) : "None"; }

std::string describe_trigger_def(const TriggerDefDesc& desc, const DeviceSource& source) {
  const auto name = [&](Channel channel) { return channel_name(source, channel); };
  return std::visit<std::string>(
      Overloaded{
          [](const TriggerDefDesc::None&) { return "none"; },
          [&](const TriggerDefDesc::Edge& edge) { return fmt::format("edge {} {}", name(edge.channel), edge.edge); },
          [&](const TriggerDefDesc::Logic& logic) {
            std::vector<std::string> names;
            std::ranges::transform(logic.channels, std::back_inserter(names), name);
            return fmt::format("logic change [{}]", fmt::join(names, ", "));
          },
          [&](const TriggerDefDesc::Pulse& pulse) {
            return fmt::format("pulse {} {} (min={} max={})", name(pulse.channel), pulse.polarity,
                               describe_width(pulse.min_width), describe_width(pulse.max_width));
          },
          [](const TriggerDefDesc::Steps& sequence) { return fmt::format("{}-step sequence", sequence.steps.size()); },
          [](const TriggerDefDesc::Ext& ext) { return fmt::format("ext {} {}", ext.edge, ext.impedance); }},
      desc.kind);
}

}  // namespace

TriggerPlan compile_trigger_plan(const TriggerRequest& request) {
  return {compile_trigger_def(request.trig_a), compile_trigger_def(request.trig_b), compile_sequence(request.sequence)};
}

bool drop_time_constraints(TriggerPlan& plan) {
  bool dropped = false;
  const auto drop = [&](std::optional<double>& least, std::optional<double>& most) {
    // Noted before the clearing, as nothing tells afterwards. One bound is enough, even a bound of
    // 0: a pulse with a least width of 0.001 and no greatest makes the result true.
    dropped = dropped || least || most;
    least = most = std::nullopt;
  };
  for (TriggerDef* trigger : {&plan.a, &plan.b}) {
    if (auto* pulse = std::get_if<PulseTrigger>(trigger)) drop(pulse->min_width, pulse->max_width);
    if (auto* sequence = std::get_if<StepsTrigger>(trigger)) {
      for (TrigStep& step : sequence->steps) drop(step.t_min, step.t_max);
    }
  }
  return dropped;
}

std::string describe_trigger(const std::optional<TriggerRequest>& request, const DeviceSource& source) {
  // Whether the trigger has an effect is judged on a freshly compiled plan, the form the drivers
  // take, and not on the request's words.
  if (!request || !compile_trigger_plan(*request).is_effective()) return "none (immediate)";
  // A position of 0.256 gives 25.6 and reads "26%"; one of -0.002 rounds to -0 and is made a plain
  // 0.
  float percent = std::round(request->position * 100);
  if (percent == 0) percent = 0;  // A position just below 0 would read "-0".
  return fmt::format("A={} B={} seq={} pos={:.0f}%", describe_trigger_def(request->trig_a, source),
                     describe_trigger_def(request->trig_b, source), request->sequence, percent);
}

}  // namespace korvane
