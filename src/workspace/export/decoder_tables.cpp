#include <algorithm>
#include <set>

#include "core/find.h"
#include "script/output/output.h"
#include "workspace/export/tables.h"

namespace korvane {
namespace {

/// The three kinds of entries. Each says where they are, and which fields a cell has for one and for none.
struct Items {
  using List = ItemList;
  static List list(const DecoderOutput& output) { return output.items(); }
  static void push_heading(CsvLine& line, const std::string& name) { line.push_field(name); }
  static void push_cell(CsvLine& line, const DecoderOutput& output, const DecItem* item) {
    line.push_field(item ? output.text(output.first_content(*item)) : "");
  }
};

struct HexBytes {
  using List = ByteList;
  static List list(const DecoderOutput& output) { return output.bytes(); }
  static void push_heading(CsvLine& line, const std::string& name) { line.push_field(name); }
  static void push_cell(CsvLine& line, const DecoderOutput&, const HexByte* byte) {
    line.push_field(byte ? fmt::format("0x{:02X}", byte->value) : "");
  }
};

struct Packets {
  using List = PacketList;
  static List list(const DecoderOutput& output) { return output.packets(); }
  static void push_heading(CsvLine& line, const std::string& name) {
    line.push_field(name);
    line.push_field("DATA");
  }
  static void push_cell(CsvLine& line, const DecoderOutput& output, const DecPacket* packet) {
    line.push_field(packet ? output.text(packet->title) : "");
    line.push_field(packet ? output.text(packet->content) : "");
  }
};

struct Column {
  std::optional<Channel> channel;  ///< Without one, it takes all of its decoder's entries.
  std::size_t next = 0;            ///< Where to look for its next entry.
};

/// Items get a column for each channel that has any.
std::vector<Column> columns_of(const ItemList& items) {
  std::set<Channel> channels;
  for (std::size_t index = 0; index < items.size(); ++index) channels.insert(items[index].channel);
  std::vector<Column> columns;
  columns.reserve(channels.size());
  for (const Channel channel : channels) columns.push_back({channel});
  if (columns.empty()) columns.emplace_back();
  return columns;
}

std::vector<Column> columns_of(const auto& /*list*/) { return {Column{}}; }

/// One decoder's columns. It goes through the entries in their stored order, a group at a time: the neighbours that
/// start at one sample. They are read where they lie, so a group of any size takes no memory.
template <typename Kind>
class DecoderColumns {
 public:
  explicit DecoderColumns(const DecoderSource& decoder)
      : decoder_(decoder), entries_(Kind::list(*decoder.output)), columns_(columns_of(entries_)) {}

  std::size_t size() const { return entries_.size(); }

  void push_headings(CsvExport& csv) const {
    for (const Column& column : columns_) {
      const std::string suffix = column.channel ? " " + csv.workspace.channel_name(*column.channel) : "";
      Kind::push_heading(csv.line, decoder_.name + suffix);
    }
  }

  std::optional<Sample> next_start() const {
    if (group_end_ == size()) return std::nullopt;
    return entries_[group_end_].start;
  }

  /// Returns the size of the group, which is empty unless the next entry starts at `start`.
  std::size_t enter_group(Sample start) {
    const std::size_t first = group_end_;
    for (Column& column : columns_) column.next = first;
    while (next_start() == start) ++group_end_;
    return group_end_ - first;
  }

  /// Adds each column's next entry of the group to the line. Returns how many columns had one.
  std::size_t push_cells(CsvLine& line) {
    std::size_t filled = 0;
    for (Column& column : columns_) {
      const auto* entry = take_entry(column);
      Kind::push_cell(line, *decoder_.output, entry);
      if (entry) ++filled;
    }
    return filled;
  }

 private:
  auto take_entry(Column& column) const -> decltype(&std::declval<const typename Kind::List&>()[0]) {
    while (column.next < group_end_) {
      const auto& entry = entries_[column.next++];
      if (!column.channel || column.channel == entry.channel) return &entry;
    }
    return nullptr;
  }

  DecoderSource decoder_;
  typename Kind::List entries_;
  std::vector<Column> columns_;
  std::size_t group_end_ = 0;
};

std::optional<Sample> earliest_start(const auto& decoders) {
  std::optional<Sample> earliest;
  for (const auto& decoder : decoders) {
    const std::optional<Sample> start = decoder.next_start();
    if (start && (!earliest || *start < *earliest)) earliest = start;
  }
  return earliest;
}

IoResult<> write_rows(CsvExport& csv, auto& decoders) {
  std::uint64_t total = 0;
  for (const auto& decoder : decoders) total += decoder.size();

  std::uint64_t entered = 0;
  while (const std::optional<Sample> start = earliest_start(decoders)) {
    std::uint64_t done = entered;
    for (auto& decoder : decoders) entered += decoder.enter_group(*start);
    if (*start < csv.from || *start >= csv.to) {
      TRY(csv.step(entered, total));
      continue;
    }
    while (done < entered) {
      csv.line.begin_row(*start);
      for (auto& decoder : decoders) done += decoder.push_cells(csv.line);
      TRY(csv.line.end_line());
      TRY(csv.step(done, total));
    }
  }
  return {};
}

template <typename Kind>
IoResult<> write_decoder_table(CsvExport& csv, const std::vector<InstanceId>& instances) {
  const DecoderSources sources = csv.workspace.decoder_sources();
  std::vector<DecoderColumns<Kind>> decoders;
  for (const InstanceId instance : instances) {
    if (const auto* source = find_by(sources, &DecoderSource::instance_id, instance)) decoders.emplace_back(*source);
  }
  if (decoders.empty()) return fail("no protocol selected");

  csv.line.begin_header();
  for (const auto& decoder : decoders) decoder.push_headings(csv);
  TRY(csv.line.end_line());
  return write_rows(csv, decoders);
}

}  // namespace

IoResult<> write_item_table(CsvExport& csv, const std::vector<InstanceId>& instances) {
  return write_decoder_table<Items>(csv, instances);
}

IoResult<> write_byte_table(CsvExport& csv, const std::vector<InstanceId>& instances) {
  return write_decoder_table<HexBytes>(csv, instances);
}

IoResult<> write_packet_table(CsvExport& csv, const std::vector<InstanceId>& instances) {
  return write_decoder_table<Packets>(csv, instances);
}

}  // namespace korvane
