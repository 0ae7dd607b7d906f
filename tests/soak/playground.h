#pragma once

#include "simulators/nx.h"
#include "simulators/rv40.h"
#include "simulators/rv60.h"
#include "simulators/tk800.h"
#include "soak/vocabulary.h"
#include "support/test_server.h"
#include "support/web_server.h"

namespace korvane {

/// A server with all that its commands can act on: simulated devices, firmware, a script, an editor, a web
/// server and folders.
/// Whatever the vocabulary names is in a temporary folder or on the loopback interface. It belongs to one thread.
class Playground {
 public:
  /// The script, which is a decoder, a signal builder and a pattern generator, and whose output has a bound.
  static constexpr const char* SCRIPT = "busy.js";
  static constexpr const char* RV60 = "7707250000001";
  static constexpr const char* TK810 = "7708018000001";
  static constexpr const char* RV40 = "7707211000001";
  static constexpr const char* NX = "7706200000001";

  /// Returns once the server lists the devices, runs every thread that it starts with, and has no session.
  Playground();

  TestServer& server() { return *server_; }
  const Vocabulary& vocabulary() const { return vocabulary_; }

  /// Undoes what clients have done to the script libraries.
  void reset_libraries() const;

  /// Pulls one device's cable for a moment.
  void replug_device(Dice& dice);

 private:
  void put_files() const;
  void add_places();

  TempDir folder_;
  WebServer web_;
  SimulatorHost host_;
  const std::shared_ptr<SimulatedRv60> rv60_ = std::make_shared<SimulatedRv60>(RV60);
  const std::shared_ptr<SimulatedRv40> rv40_ = std::make_shared<SimulatedRv40>(RV40);
  const std::shared_ptr<SimulatedNx> nx_ = std::make_shared<SimulatedNx>(NX);
  std::shared_ptr<SimulatedTk800> tk810_;
  std::optional<TestServer> server_;
  Vocabulary vocabulary_;
};

}  // namespace korvane
