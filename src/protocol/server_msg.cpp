// The catalogue of messages: the one place where their writers are compiled.
#include "core/json/mapping.h"
#include "protocol/annotations.h"
#include "protocol/capabilities.h"
#include "protocol/capture.h"
#include "protocol/catalogue.h"
#include "protocol/decoded.h"
#include "protocol/decoders.h"
#include "protocol/devices.h"
#include "protocol/files.h"
#include "protocol/generation.h"
#include "protocol/overlay.h"
#include "protocol/pattern.h"
#include "protocol/reports.h"
#include "protocol/scripts.h"
#include "protocol/session.h"
#include "protocol/settings.h"
#include "protocol/views.h"
#include "protocol/workspaces.h"

// clang-format off
#define KORVANE_EACH_MESSAGE(X) \
  X(ServerInfo) X(Hello) X(FileInfo) X(DeviceInfo) X(FirmwareStatus) X(FirmwareProgress) X(FirmwareDone) \
  X(DeviceSerialSet) X(FtdiResetDone) X(AutosaveState) X(CrashState) X(ReportText) X(ReportSent) X(ProxyState) \
  X(WorkspaceDuplicated) X(IoProgress) X(IoDone) X(Busy) X(Error) X(FileState) X(UiState) X(DeviceOffer) \
  X(DeviceAttached) X(Workspaces) X(WorkspaceClosed) X(CaptureConfig) X(TriggerCount) X(State) X(Progress) \
  X(PretrigProgress) X(Log) X(CaptureRefused) X(LogHistory) X(NextTransition) X(Capabilities) X(HwDevices) \
  X(Scripts) X(ScriptSync) X(ScriptFileAccessRequest) X(OnlineScripts) X(ScriptDetails) X(ScriptOpResult) \
  X(ScriptUsage) X(ScriptGui) X(AddDecoderResult) X(Decoders) X(Vacs) X(DecodeProgress) X(AddPatternResult) \
  X(PatternGenerator) X(AddBuilderResult) X(Generation) X(PatternPreview) X(BaudDetect) X(Packets) X(PacketGroups) \
  X(ItemRows) X(HexRows) X(HexMatch) X(MarkerAdded) X(MeasureAdded) X(Annotations) X(Overlay)
// clang-format on

namespace korvane {
namespace {

// Ties a message type's wire name to its schema. The serializers and the catalogue both read this
// constant, so the name listed for a type is the name it is sent under.
template <typename Message>
constexpr CatalogueEntry ENTRY = {json::WORD<Message>.text(), &json::SCHEMA<Message>};

// Shared by all message types, which is why the message comes as an untyped pointer. It must point
// to an object of the very type that the entry's schema describes, as the compiler cannot check
// the pair here.
std::string serialize_server_message(const CatalogueEntry& entry, const void* message) {
  json::Writer writer(json::Style::message);
  // The name goes ahead of the fields, as in {"type":"firmware_done","error":null}.
  json::write_variant(TYPE_KEY, entry.wire_name, *entry.schema, writer, message);
  return std::move(writer).text();
}

}  // namespace

// The qualified name only compiles for a type whose to_json is already declared in msg. It also
// makes the parameter list and body look names up in msg first, so ScriptDetails means the message
// and not the record of that name in korvane.
#define KORVANE_DEFINE_TO_JSON(Type) \
  std::string msg::to_json(const Type& message) { return serialize_server_message(ENTRY<Type>, &message); }
// A type left off the list gets neither a definition nor a catalogue entry.
KORVANE_EACH_MESSAGE(KORVANE_DEFINE_TO_JSON)

#define KORVANE_LIST_ENTRY(Type) ENTRY<msg::Type>,
std::vector<CatalogueEntry> message_catalogue() { return {KORVANE_EACH_MESSAGE(KORVANE_LIST_ENTRY)}; }

}  // namespace korvane
