/*
 * Runs short decoder scripts through DecodePass and checks how they ended, what they logged and
 * what they stored. Finished captures are decoded on the test's own thread. For live ones, start
 * runs the pass on a second thread while the test delivers samples through LiveCapture and uses
 * the number of pauses to know when the script has used them up.
 */
#include "script/api/decoding_run.h"

#include <future>
#include <random>

#include <fmt/ranges.h>
#include <gmock/gmock.h>

#include "support/eventually.h"
#include "support/script_runs.h"
#include "support/stores.h"

namespace korvane {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using End = DecodeOutcome::End;

Script decoder(std::string_view body) {
  return script_with(fmt::format("function on_decode_signals() {{ {} }}", body));
}

// The signal starts low and changes at each listed sample, so an edge at 0 makes it high from the
// start.
CaptureHandle finished(const std::vector<Sample>& edges, Sample length) {
  return CaptureHandle::finished({store_of(edges, length)}, length);
}

/// A capture of one channel that the test delivers by hand.
struct LiveCapture {
  // Each edge flips the level the writer has reached, so a delivery carries on where the last one
  // stopped. Progress is raised after publishing, so that it does not announce samples that are
  // not there yet.
  void deliver(const std::vector<Sample>& edges, Sample until) {
    for (const Sample edge : edges) writer.push(edge, !writer.level());
    writer.extend(until, writer.level());
    writer.publish();
    handle.status->progress = until;
  }

  // Tells a waiting script that no more samples will come, so that its wait ends.
  void end() const { handle.status->state = CaptureState::done; }

  // Must come before the writer, which is taken from its store.
  CaptureHandle handle{.stores = make_stores(1)};
  TrsWriter writer = handle.stores[0]->writer();
};

// The pass and the capture are used by reference and must outlive the future, whose destructor
// waits for the thread. The script is moved in, because the parameter is gone once this returns.
std::future<DecodeOutcome> start(DecodePass& pass, Script script, const CaptureHandle& capture) {
  return std::async(std::launch::async, [&, script = std::move(script)] { return pass.run(script, capture); });
}

TEST(Cursor, StaysWithinTheCapture) {
  DecodePass pass;
  const Script script = decoder(R"(
    const c = Korvane.cursor(0);
    const show = (result) => console.log(result, c.sample, c.level);
    show(c.prev_edge()); show(c.next_edge(10.9)); show(c.next_edge(11)); show(c.next_edge()); show(c.next_edge());
    show(c.seek(-0.5)); show(c.seek(100)); show(c.seek(99.9)); show(c.prev_edge()); show(c.prev_edge());
    show(c.prev_edge());)");
  // High from the start, with a pulse of no length at 20 and an edge at the very end.
  EXPECT_EQ(pass.run(script, finished({0, 10, 20, 20, 30, 100}, 100)).end, End::returned);
  // A limit is cut to a whole sample and is itself excluded: 10.9 becomes 10 and misses the edge
  // at 10, while 11 finds it. The two changes at 20 cancel out, so the next edge is 30. Sample
  // 99.9 is cut to 99, but -0.5 and 100 lie outside and leave the cursor in place. The edge at 100
  // is outside as well, and the one at 0 does not count as an edge.
  EXPECT_THAT(pass.lines.copy(),
              ElementsAre("false 0 1", "false 0 1", "true 10 0", "true 30 1", "false 30 1", "null 30 1", "null 30 1",
                          "1 99 1", "true 30 1", "true 10 0", "false 10 0"));
  // The cursor ends at 10, but it had been at 99 of 100 samples.
  EXPECT_EQ(pass.percent, 99);
}

TEST(Cursor, PassesOverPulsesOfNoLengthWhereverAWindowEnds) {
  // A real edge every 10 samples, with a pulse of no length between each two, so that windows of any size end on both.
  std::vector<Sample> transitions;
  // Gives 10, 15, 15, 20, 25, 25 and so on.
  for (Sample sample = 10; sample < 100'000; sample += 10)
    transitions.insert(transitions.end(), {sample, sample + 5, sample + 5});
  DecodePass pass;
  // The nth real edge lies at 10 * n and leads to level n % 2, so the third is at 30 and goes
  // high. A pulse wrongly reported, or an edge lost where two windows meet, shifts the count, and
  // the throw ends the run with an error.
  const Script script = decoder(R"(
    const cursor = Korvane.cursor(0);
    let count = 0;
    while (cursor.next_edge()) {
      if (cursor.sample !== 10 * ++count || cursor.level !== count % 2) throw `edge ${count} at ${cursor.sample}`;
    }
    console.log(count);)");
  EXPECT_THAT(pass.run(script, finished(transitions, 100'000)), FieldsAre(End::returned, ""));
  // The multiples of 10 from 10 to 99,990.
  EXPECT_THAT(pass.lines.copy(), ElementsAre("9999"));
}

TEST(Cursor, AgreesWithAPlainListOfEdgesLiveOrNot) {
  // A fixed seed, so that a failing step can be met again.
  std::mt19937 random(1);
  // The gaps are mostly 1 to 8 samples, with about one in fifty drawn from up to 5000, so that
  // both crowded and nearly empty stretches occur. No gap is 0, which lets the script take the
  // level from the count of edges.
  std::vector<Sample> edges = {5};
  while (edges.size() < 20'000) edges.push_back(edges.back() + 1 + random() % (random() % 50 == 0 ? 5000 : 8));
  const Sample length = edges.back() + 100;
  // The list prints as a JavaScript array. The rest is appended after formatting and keeps its
  // single braces. count_up_to gives the number of edges at or before a sample, and its parity is
  // the level: 0 at sample 4 is low, 1 at sample 5 is high. Each step predicts the result, then
  // moves `at` only if the call should succeed. Level 0 is a success too, hence the comparisons
  // with false and null.
  const Script script = decoder(fmt::format("const edges = {}, length = {};", edges, length) + R"(
    let seed = 1;
    const random = (below) => (seed = seed * 48271 % 2147483647) % below;
    function count_up_to(sample) {
      let low = 0;
      for (let high = edges.length; low < high;) {
        const middle = (low + high) >> 1;
        if (edges[middle] <= sample) low = middle + 1; else high = middle;
      }
      return low;
    }
    const cursor = Korvane.cursor(0);
    let at = 0;
    for (let step = 0; step < 200000; ++step) {
      const choice = random(1000);
      let result, expected, target;
      if (choice < 700) {
        const before = choice < 500 ? Infinity : at + random(12);
        target = edges[count_up_to(at)];
        [result, expected] = [cursor.next_edge(before), target < before];
      } else if (choice < 800) {
        target = edges[count_up_to(at - 1) - 1];
        [result, expected] = [cursor.prev_edge(), target !== undefined];
      } else {
        target = choice < 999 ? at + random(400) - 200 : random(at + 9000);
        [result, expected] = [cursor.seek(target), target >= 0 && target < length ? count_up_to(target) % 2 : null];
      }
      if (expected !== false && expected !== null) at = target;
      if (result !== expected || cursor.sample !== at || cursor.level !== count_up_to(at) % 2) throw `step ${step}`;
    })");
  // The walk has to hold on a finished capture first, and then give the same results while samples
  // arrive.
  EXPECT_THAT(DecodePass().run(script, finished(edges, length)), FieldsAre(End::returned, ""));

  DecodePass pass;
  LiveCapture live;
  auto outcome = start(pass, script, live.handle);
  // The 20,000 edges arrive in 40 parts. Each part ends on its own last edge, so the script meets
  // edges at the very limit of what has arrived.
  for (auto next = edges.begin(); next != edges.end(); next += 500) {
    // Read before the delivery, because the script may use up the new samples and pause again
    // before the check below starts.
    const int pauses = pass.pauses;
    live.deliver({next, next + 500}, next[499]);
    // A script that is done or has thrown pauses no more, so a finished outcome also ends the
    // wait.
    ASSERT_TRUE(eventually([&] { return pass.pauses > pauses || outcome.wait_for(0s) == std::future_status::ready; }));
  }
  // Without these last samples and the end, a search past the last edge would go on waiting.
  live.deliver({}, length);
  live.end();
  EXPECT_THAT(outcome.get(), FieldsAre(End::returned, ""));
}

TEST(Cursor, ProgressIsTheFurthestThatAnyCursorWent) {
  // However many cursors there are, and wherever they went back to.
  for (const int cursors : {1, 300}) {
    // With 300 cursors the last one is beyond the 256 that have a position cell of their own, so
    // its way to 60 is counted differently. The limit of 70 keeps it from the edge at 80. Both
    // cursors then go back, to 10 and 20, which must not lower the result.
    DecodePass pass;
    const Script script = decoder(fmt::format(R"(
      const all = Array.from({{ length: {} }}, () => Korvane.cursor(0));
      const last = all[all.length - 1];
      while (last.next_edge(70)) {{}}
      last.seek(10);
      all[0].seek(20);)",
                                              cursors));
    EXPECT_EQ(pass.run(script, finished({0, 10, 20, 30, 60, 80}, 100)).end, End::returned);
    EXPECT_EQ(pass.percent, 60) << cursors;
  }
}

TEST(DecodingRun, ShowsItsWorkWhileItWaitsForSamples) {
  DecodePass pass;
  LiveCapture live;
  live.deliver({10, 50}, 100);
  auto outcome = start(pass, decoder(R"(
    const cursor = Korvane.cursor(0);
    while (cursor.next_edge()) { Korvane.add_byte(0, 0, 0, cursor.sample); console.log(cursor.sample); })"),
                       live.handle);
  // The pause is reported after output and progress have been handed over, so the checks need no
  // further waiting. The third search found no edge before sample 100.
  ASSERT_TRUE(eventually([&] { return pass.pauses == 1; }));
  EXPECT_EQ(decoded_bytes(pass.items), "\x0A\x32");
  EXPECT_THAT(pass.lines.copy(), ElementsAre("10", "50"));
  EXPECT_EQ(pass.percent, 50);

  live.deliver({100}, 1000);
  ASSERT_TRUE(eventually([&] { return pass.pauses == 2; }));
  EXPECT_EQ(decoded_bytes(pass.items), "\x0A\x32\x64");
  // The script is now at 100 of 1000 samples, which is 10 percent, but progress does not fall.
  EXPECT_EQ(pass.percent, 50);
  EXPECT_FALSE(pass.running);

  // The script is waiting at this point, so the stop has to reach it inside the wait.
  pass.stop = true;
  EXPECT_EQ(outcome.get().end, End::stopped);
}

TEST(DecodingRun, EndsWhenTheDeviceStartsOver) {
  DecodePass pass;
  LiveCapture live;
  live.deliver({10}, 100);
  auto outcome = start(pass, decoder("const cursor = Korvane.cursor(0); while (cursor.next_edge());"), live.handle);
  ASSERT_TRUE(eventually([&] { return pass.pauses == 1; }));
  // The new samples go past the old end at 100 and would satisfy the waiting cursor, but they
  // belong to another capture, so the pass has to end instead.
  live.writer.clear();
  live.deliver({20, 30}, 200);
  EXPECT_EQ(outcome.get().end, End::capture_restarted);
}

TEST(DecodingRun, NeverWaitsForTheTriggerOrSyncPoints) {
  const Script script = decoder(R"(
    Korvane.cursor(0);
    console.log(JSON.stringify([Korvane.trigger_sample(), Korvane.oci_sync_get_count(),
                                Korvane.oci_sync_get_step(0), Korvane.oci_sync_get_step(-1)]));)");
  DecodePass pass;
  // No sample is ever delivered and the capture stays live, so a call that waited would block this
  // thread for good.
  const LiveCapture live;
  pass.run(script, live.handle);
  live.handle.status->trigger_sample = 0;
  oci_sync_push(*live.handle.sync_points, 7, true);
  pass.run(script, live.handle);
  // A trigger at sample 0 is told apart from none, and index -1 gives null even when there is a
  // point at 0. The lines of both runs collect in one pass.
  EXPECT_THAT(pass.lines.copy(), ElementsAre("[null,0,null,null]", R"([0,1,{"sample_index":7,"value":true},null])"));
}

TEST(DecodingRun, StoresEveryKindOfOutputUpToAnError) {
  DecodePass pass;
  // The first item fails at its second text, after "half" and perhaps its point were read, and
  // must leave nothing behind. Two curve points at sample 4 are allowed, since equal samples do
  // not decrease; going back to 3 is the error that ends the script.
  const DecodeOutcome outcome = pass.run(decoder(R"(
    try { Korvane.add_item(0, 0, 1, ["half", 2], { sample_points: [[1, 1]] }); } catch {}
    Korvane.add_item(1, 20.9, 30.1, ["long", "short"], { emphasis: "warning", sample_points: [[21.5, 255], [22, 0]] });
    Korvane.add_item(2, 5, 6, "earlier");
    Korvane.add_packet(3, 1, 9, "Title", "Content", { root: false, content_color: "red" });
    Korvane.add_curve("unused");
    const curve = Korvane.add_curve("Volts", { unit: "V", color: "blue", size: 3 });
    curve.add(4, -1.5);
    curve.add(4, 2);
    curve.add(3, 0);)"),
                                         finished({}, 100));
  EXPECT_THAT(outcome,
              FieldsAre(End::run_failed, "test.js:10: [error] Korvane.curve.add: the samples must not decrease"));

  const auto output = pass.items.output();
  const auto text = [&](const char* expected) {
    return testing::ResultOf([&](TextId id) { return output->text(id); }, expected);
  };
  const ItemList items = output->items();
  // The refused item is missing, and the others are sorted by start: 5 comes before 20.
  ASSERT_EQ(items.size(), 2);
  EXPECT_THAT(output->first_content(items[0]), text("earlier"));
  EXPECT_THAT(items[1], FieldsAre(20, 30, testing::_, testing::_, 1, Emphasis::warning));
  EXPECT_THAT(output->contents(items[1]), ElementsAre(text("long"), text("short")));
  EXPECT_THAT(output->points(items[1]), ElementsAre(FieldsAre(21, 255), FieldsAre(22, 0)));
  // Counts the two stored points of the second item; the point of the refused one is not included.
  EXPECT_EQ(pass.sub_items, 2);
  EXPECT_THAT(output->packets()[0], FieldsAre(1, 9, text("Title"), text("Content"), text(""), text("red"), 3, false));
  EXPECT_THAT(output->curve(0).style(), FieldsAre("unused", "", "", 1));
  EXPECT_THAT(output->curve(1).style(), FieldsAre("Volts", "V", "blue", 3));
  EXPECT_THAT(output->curve(1).value_range().value(), FieldsAre(-1.5, 2));
}

TEST(DecodingRun, KeepsTextsApartAcrossBatches) {
  DecodePass pass;
  // The first text is new in each item and the second is one of seven, so both fresh and repeated
  // texts have to find their way: item 10 has "10" and "3". The items may lie beyond the capture,
  // which is one sample long.
  pass.run(decoder("for (let n = 0; n < 50000; ++n) Korvane.add_item(0, n, n, [`${n}`, `${n % 7}`]);"),
           finished({}, 1));
  const auto output = pass.items.output();
  const ItemList items = output->items();
  ASSERT_EQ(items.size(), 50'000);
  for (std::size_t index = 0; index < items.size(); ++index) {
    ASSERT_EQ(output->text(output->contents(items[index])[0]), std::to_string(index));
    ASSERT_EQ(output->text(output->contents(items[index])[1]), std::to_string(index % 7));
  }
}

TEST(DecodingRun, NamesTheMistake) {
  // Some cases are less plain than they look. Samples 1.5 and 1.2 are both cut to 1, so the order
  // is accepted and the value is at fault. 'toString' is a name that plain JavaScript objects
  // inherit, so a careless lookup would find it.
  const std::pair<const char*, const char*> cases[] = {
      {"Korvane.cursor(4)", "cursor: channel 4 does not exist"},
      {"Korvane.cursor(1).level", "cursor: channel 1 does not exist"},
      {"Korvane.cursor('0')", "cursor: the channel must be a number"},
      {"Korvane.cursor(0).seek(Infinity)", "cursor.seek: the sample must be a finite number of samples"},
      {"Korvane.add_item(0, NaN, 1, '')", "add_item: the start must be a finite number of samples"},
      {"Korvane.add_item(0, 2, 1, '')", "add_item: the end must not lie before the start"},
      {"Korvane.add_item(4, 0, 1, '')", "add_item: channel 4 does not exist"},
      {"Korvane.add_item(0, 0, 1, ['', 1])", "add_item: each of the contents must be a text"},
      {"Korvane.add_byte(0, 1.5, 1.2, 0.5)", "add_byte: the value must be a whole number from 0 to 255"},
      {"Korvane.add_packet(0, 1, 0, 'title', '')", "add_packet: the end must not lie before the start"},
      {"Korvane.add_item(0, 0, 1, 5)", "add_item: the contents must be a text or a list of texts"},
      {"Korvane.add_item(0, 0, 1, '', { emphasis: 'toString' })",
       R"(add_item: the emphasis must be "success", "warning" or "error")"},
      {"Korvane.add_packet(0, 0, 1, 'title')", "add_packet: the content must be a text"},
      {"Korvane.add_byte(0, 0, 1, 256)", "add_byte: the value must be a whole number from 0 to 255"},
      {"Korvane.add_curve('', { size: -1 })", "add_curve: the size must be a whole number from 0 to 255"},
      {"Korvane.signal(0)", "signal is not available during decoding"}};
  // One channel, so a cursor on channel 1 is refused, while output may go to channels 0 to 3.
  const CaptureHandle capture = finished({}, 100);
  for (const auto& [body, text] : cases) {
    EXPECT_THAT(DecodePass().run(decoder(body), capture),
                FieldsAre(End::run_failed, std::string("test.js:1: [error] Korvane.") + text));
  }
  // Without the function the script fails before decoding begins, which is a different end.
  EXPECT_THAT(DecodePass().run(script_with(""), capture),
              FieldsAre(End::init_failed, "test.js:1: on_decode_signals is not defined"));
}

}  // namespace
}  // namespace korvane
