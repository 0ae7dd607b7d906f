/*
 * Runs a script's `on_decode_signals` over one capture and keeps the observer informed. The script
 * asks for edges through read_edges, which blocks in wait_for until the samples are there. Its
 * output collects in a batch, from which hand_over moves it to the writer before it updates the
 * progress. The run calls back through enter and tick; a tick and a wait both use refresh to
 * notice that the capture started over. Finally, execute turns the way the run ended into a
 * DecodeOutcome.
 */
#include "script/api/decoding_run.h"

#include <algorithm>
#include <thread>

#include "core/saturate.h"
#include "script/api/capture_reader.h"
#include "script/api/cursor.js.h"
#include "script/api/output_receiver.h"

namespace korvane {
namespace {

constexpr RunKind DECODING = {"decoding", "on_decode_signals"};
constexpr auto CONSOLE_PERIOD = 100ms;
/// How often a script that waits for samples looks for them.
constexpr auto POLL_INTERVAL = 5ms;

// The cells that are shared with cursor.js.
constexpr std::size_t FURTHEST_CELL = 1;
constexpr std::size_t LEVEL_CELL = 2;
constexpr std::size_t UNTIL_CELL = 3;
constexpr std::size_t POSITIONS_CELL = 4;
constexpr std::size_t POSITION_COUNT_CELL = 5;
/// The cursors that keep their samples where progress is read. Later ones are counted as they move.
constexpr std::size_t POSITIONS = 256;

// Absent and negative samples both become null in the script; sample 0 stays a number.
engine::Value sample_or_null(std::optional<Sample> sample) {
  if (!sample || *sample < 0) return nullptr;
  return static_cast<double>(*sample);
}

class DecodingRun {
 public:
  DecodingRun(const Script& script, const ScriptContext& context, const CaptureHandle& capture, DecoderWriter& writer,
              DecodeObserver& observer)
      : capture_(capture),
        observer_(observer),
        run_(script, context, DECODING,
             ScriptConsole(std::bind_front(&DecodeObserver::console_line, &observer), CONSOLE_PERIOD)),
        batch_(
            run_, [this] { hand_over(); }, POSITIONS),
        output_(run_, writer),
        reader_(capture) {
    batch_.cell(POSITIONS_CELL) = static_cast<double>(batch_.extra_index());
    batch_.cell(POSITION_COUNT_CELL) = POSITIONS;
    run_.add_prelude(CURSOR_JS);
    run_.define("cursor", std::bind_front(&DecodingRun::read_edges, this));
    run_.define("edge_before", std::bind_front(&DecodingRun::edge_before, this));
    run_.expose("trigger_sample", std::bind_front(&DecodingRun::trigger_sample, this));
    run_.expose("oci_sync_get_count", std::bind_front(&DecodingRun::sync_count, this));
    run_.expose("oci_sync_get_step", std::bind_front(&DecodingRun::sync_step, this));
    run_.on_entry([this] { enter(); });
    run_.on_tick([this] { tick(); });
  }

  DecodeOutcome execute(const GuiDesc& gui) {
    using End = DecodeOutcome::End;
    run_.pass_settings(gui);
    bool stopped = false;
    const Result<void> result = run_.execute([&] { return stopped = observer_.should_stop(); });
    // Rows still in the batch go out here, unless the run was halted, as refresh does when the
    // capture starts over.
    if (!run_.halted()) hand_over();
    set_running(false);

    // The order decides: a script that returned counts as returned even if a stop was asked for
    // meanwhile, and a stop goes before a restart.
    if (result) return {End::returned};
    if (stopped) return {End::stopped};
    if (restarted_) return {End::capture_restarted};
    return {entered_ ? End::run_failed : End::init_failed, result.error()};
  }

 private:
  void enter() {
    entered_ = true;
    set_running(true);
  }

  void set_running(bool running) {
    // The observer hears of changes alone, so execute can report the end without knowing whether
    // the script was waiting or had begun.
    if (std::exchange(running_, running) != running) observer_.set_running(running);
  }

  void tick() {
    refresh();
    hand_over();
    run_.console().tick();
  }

  void refresh() {
    if (reader_.refresh()) return;
    restarted_ = true;
    run_.halt("the capture started over");
  }

  /// Makes the output and the progress so far visible.
  void hand_over() {
    batch_.drain([&](Batch::Row row) { output_.take(row); });
    output_.flush();
    // The first cursors keep their samples in the extra cells and the others raise the shared
    // cell, so the furthest is the larger of the two.
    const double furthest = std::max(batch_.cell(FURTHEST_CELL), std::ranges::max(batch_.extra_cells()));
    const double share = furthest * 100 / static_cast<double>(reader_.samples_so_far());
    // The last percentage is the lower bound: at 50 of 100 samples it is 50, and at 100 of 1000 it
    // stays 50 instead of falling to 10.
    percent_ = std::clamp<std::uint8_t>(saturate_cast<std::uint8_t>(share), percent_, 100);
    observer_.set_progress(percent_, output_.sample_point_count());
  }

  /// False when the capture has ended without that sample, or the run is to end.
  bool wait_for(Channel channel, Sample sample) {
    const auto must_wait = [&] {
      return sample >= reader_.known_until(channel) && reader_.is_live() && !run_.halted();
    };
    // Output and progress go out before the observer hears of the pause. The tick also refreshes
    // the reader, which may make the wait needless.
    if (must_wait()) tick();
    while (must_wait()) {
      set_running(false);
      std::this_thread::sleep_for(POLL_INTERVAL);
      refresh();
      run_.console().tick();
    }
    if (run_.halted()) return false;
    // A wait during the script's start, before `on_decode_signals`, must not be reported as
    // running.
    set_running(entered_);
    return sample < reader_.known_until(channel);
  }

  Result<Channel> captured_channel(const Arguments& arguments) const {
    const auto channel = TRY(arguments.whole<Channel>(0, "the channel"));
    if (channel >= reader_.channel_count()) return fail("channel {} does not exist", channel);
    return channel;
  }

  Result<engine::Value> read_edges(const Arguments& arguments) {
    const Channel channel = TRY(captured_channel(arguments));
    const auto first = TRY(arguments.whole<Sample>(1, "the sample", 0));
    const auto edges = std::get<engine::Numbers>(arguments[2]);
    // The window is limited to the length of the script's own array, so the edges written below
    // fit into it.
    const auto size = TRY(arguments.whole<std::size_t>(3, "the window", 1, edges.size()));
    if (!wait_for(channel, first)) return nullptr;
    const CaptureReader::Window window = reader_.read_edges(channel, first, edges.first(size));
    // The return value has room for the number of edges alone; the level and the end of the window
    // travel through the shared cells.
    batch_.cell(LEVEL_CELL) = window.level ? 1 : 0;
    batch_.cell(UNTIL_CELL) = static_cast<double>(window.until);
    return static_cast<double>(window.edges);
  }

  Result<engine::Value> edge_before(const Arguments& arguments) const {
    const Channel channel = TRY(captured_channel(arguments));
    return sample_or_null(reader_.edge_before(channel, TRY(arguments.whole<Sample>(1, "the sample"))));
  }

  engine::Value trigger_sample(const Arguments&) const {
    return sample_or_null(capture_.status->trigger_sample.load());
  }

  engine::Value sync_count(const Arguments&) const {
    return static_cast<double>(oci_sync_count(*capture_.sync_points));
  }

  Result<engine::Value> sync_step(const Arguments& arguments) const {
    const double index = TRY(arguments.number(0, "the index"));
    const auto point = oci_sync_get(*capture_.sync_points, saturate_cast<std::size_t>(index));
    // The sign is checked on the number as given, since an unsigned index can no longer show it.
    if (index < 0 || !point) return nullptr;
    return engine::Record{{"sample_index", static_cast<double>(point->sample)}, {"value", point->value}};
  }

  const CaptureHandle& capture_;
  DecodeObserver& observer_;
  // Members are initialised in this order, and the batch and the output are both built on the run.
  ScriptRun run_;
  Batch batch_;
  OutputReceiver output_;
  CaptureReader reader_;
  std::uint8_t percent_ = 0;
  bool entered_ = false;
  bool running_ = false;
  bool restarted_ = false;
};

}  // namespace

DecodeOutcome run_decoder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                 const CaptureHandle& capture, DecoderWriter& writer, DecodeObserver& observer) {
  return DecodingRun(script, context, capture, writer, observer).execute(gui);
}

}  // namespace korvane
