#include <algorithm>
#include <functional>

#include "core/shorten.h"
#include "script/output/merge.h"
#include "script/output/output.h"
#include "workspace/views/decoded.h"
#include "workspace/views/row_filter.h"

namespace korvane {
namespace {

constexpr std::uint32_t MAX_PAGE_ROWS = 2048;
constexpr std::uint32_t MAX_PAGE_BYTES = 4096;
/// What the texts of one column may take, in equal shares for the rows asked for. A text is stored once however many
/// rows have it, so without this a page could be thousands of times the size of its decoder's output.
constexpr std::size_t MAX_COLUMN_BYTES = 32 << 20;

/// Leaves those that are not `hidden` and that `listed` holds, unless that is empty.
void choose(DecoderSources& decoders, const std::vector<InstanceId>& hidden, const std::vector<InstanceId>& listed) {
  std::erase_if(decoders, [&](const DecoderSource& decoder) {
    const auto is_in = [&](const auto& ids) { return std::ranges::count(ids, decoder.instance_id) > 0; };
    return is_in(hidden) || (!listed.empty() && !is_in(listed));
  });
}

template <typename List>
Merge<List> merge_of(const DecoderSources& decoders, List (DecoderOutput::*list)() const) {
  std::vector<List> lists;
  for (const DecoderSource& decoder : decoders) lists.push_back(std::invoke(list, *decoder.output));
  return Merge(std::move(lists));
}

std::vector<RowMatcher> matchers_of(const DecoderSources& decoders, const RowFilter& filter) {
  std::vector<RowMatcher> matchers;
  for (const DecoderSource& decoder : decoders) matchers.emplace_back(filter, *decoder.output);
  return matchers;
}

/// The rows that a client asks for, out of all that a view shows.
struct Page {
  std::uint64_t offset;
  std::uint64_t size;

  bool holds(std::uint64_t row) const { return row >= offset && row - offset < size; }

  /// A text of one of its rows.
  std::string text(const DecoderOutput& output, TextId id) const {
    return shorten(output.text(id), MAX_COLUMN_BYTES / size);
  }

  /// Calls `take` with the page's rows, for a view that shows every row of `merge`. Returns how many those are.
  std::uint64_t take_from(auto& merge, auto take) const {
    merge.seek(offset);
    for (std::uint64_t row = offset; row < merge.size() && holds(row); ++row) take(*merge.next());
    return merge.size();
  }
};

using PacketPlace = Merge<PacketList>::Place;

/// A head and the children that follow it.
struct Group {
  std::size_t end_index;
  Sample end;  ///< The latest of all its packets.
};

Group group_at(const PacketList& packets, std::size_t head) {
  Group group{head + 1, packets[head].end};
  for (; group.end_index < packets.size() && !packets[group.end_index].root; ++group.end_index) {
    group.end = std::max(group.end, packets[group.end_index].end);
  }
  return group;
}

/// Calls `show` with each packet that the filter lets through, and whether it heads its group. A head that matches
/// brings all its children; a child that matches brings its head.
void show_packets(Merge<PacketList>& merge, std::vector<RowMatcher> matchers, auto show) {
  while (const auto head = merge.next()) {
    RowMatcher& matcher = matchers[head->source];
    const Group group = group_at(merge.list(head->source), head->index);
    const bool whole = matcher.matches_packet(merge[*head], group.end);
    bool head_shown = whole;
    if (whole) show(*head, true);
    for (std::size_t index = head->index + 1; index < group.end_index; ++index) {
      const PacketPlace child = *merge.next();
      if (!whole && !matcher.matches_packet(merge[child], merge[child].end)) continue;
      if (!std::exchange(head_shown, true)) show(*head, true);
      show(child, false);
    }
  }
}

PacketRow packet_row(const Page& page, const DecoderSource& decoder, const PacketList& packets, std::size_t index) {
  const DecPacket& packet = packets[index];
  const auto text = [&](TextId id) { return page.text(*decoder.output, id); };
  return {.instance_id = decoder.instance_id,
          .root = packet.root,
          .channel = packet.channel,
          .start = packet.start,
          .end = packet.root ? group_at(packets, index).end : packet.end,
          .title = text(packet.title),
          .content = text(packet.content),
          .title_bg = text(packet.title_color),
          .content_bg = text(packet.content_color)};
}

ItemRow item_row(const Page& page, const DecoderSource& decoder, const DecItem& item) {
  return {.instance_id = decoder.instance_id,
          .channel = item.channel,
          .start = item.start,
          .end = item.end,
          .content = page.text(*decoder.output, decoder.output->first_content(item)),
          .emphasis = std::to_underlying(item.emphasis)};
}

/// Finds a pattern, overlaps included, in bytes that come one at a time. Its work is linear in them, whatever the
/// pattern: this is the search of Knuth, Morris and Pratt.
class PatternSearch {
 public:
  explicit PatternSearch(ByteView pattern) : pattern_(pattern), borders_(pattern.size() + 1) {
    for (std::size_t size = 1; size < pattern.size(); ++size) {
      borders_[size + 1] = extend(borders_[size], pattern[size]);
    }
  }

  /// Whether a match ends with `byte`.
  bool feed(std::uint8_t byte) {
    matched_ = extend(matched_ == pattern_.size() ? borders_[matched_] : matched_, byte);
    return matched_ == pattern_.size();
  }

 private:
  std::size_t extend(std::size_t matched, std::uint8_t byte) const {
    while (matched > 0 && pattern_[matched] != byte) matched = borders_[matched];
    return pattern_[matched] == byte ? matched + 1 : 0;
  }

  ByteView pattern_;
  /// For each size of the pattern's beginning, the size of the longest shorter beginning that it also ends with.
  std::vector<std::size_t> borders_;
  std::size_t matched_ = 0;
};

}  // namespace

msg::ItemRows items_page(const cmd::ItemsPage& query, DecoderSources decoders) {
  choose(decoders, query.hidden, query.filter.sources);
  auto merge = merge_of(decoders, &DecoderOutput::items);
  const Page page{query.offset, std::min(query.count, MAX_PAGE_ROWS)};
  msg::ItemRows reply{.id = query.id};
  const auto take = [&](auto place) { reply.items.push_back(item_row(page, decoders[place.source], merge[place])); };
  if (!tests_rows(query.filter)) {
    reply.total = page.take_from(merge, take);
    return reply;
  }
  auto matchers = matchers_of(decoders, query.filter);
  while (const auto place = merge.next()) {
    if (!matchers[place->source].matches_item(merge[*place])) continue;
    if (page.holds(reply.total++)) take(*place);
  }
  return reply;
}

msg::Packets packet_page(const cmd::PacketPage& query, DecoderSources decoders) {
  choose(decoders, {}, query.filter.sources);
  auto merge = merge_of(decoders, &DecoderOutput::packets);
  const Page page{query.offset, std::min(query.count, MAX_PAGE_ROWS)};
  msg::Packets reply{.id = query.id};
  const auto take = [&](PacketPlace place) {
    reply.packets.push_back(packet_row(page, decoders[place.source], merge.list(place.source), place.index));
  };
  if (!tests_rows(query.filter)) {
    reply.total = page.take_from(merge, take);
    return reply;
  }
  show_packets(merge, matchers_of(decoders, query.filter), [&](PacketPlace place, bool /*is_head*/) {
    if (page.holds(reply.total++)) take(place);
  });
  return reply;
}

msg::PacketGroups packet_groups(const cmd::PacketGroups& query, DecoderSources decoders) {
  choose(decoders, {}, query.filter.sources);
  auto merge = merge_of(decoders, &DecoderOutput::packets);
  msg::PacketGroups reply{.id = query.id};
  show_packets(merge, matchers_of(decoders, query.filter), [&](PacketPlace place, bool is_head) {
    ++reply.total;
    if (is_head) {
      reply.groups.push_back({.instance_id = decoders[place.source].instance_id, .start = merge[place].start});
    } else {
      ++reply.groups.back().children;
    }
  });
  return reply;
}

msg::HexRows hex_page_merged(const cmd::HexPageMerged& query, DecoderSources decoders) {
  choose(decoders, query.hidden, {});
  auto merge = merge_of(decoders, &DecoderOutput::bytes);
  const Page page{query.offset, std::min(query.count, MAX_PAGE_BYTES)};
  msg::HexRows reply{.id = query.id};
  reply.total = page.take_from(merge, [&](auto place) {
    const HexByte& byte = merge[place];
    reply.bytes.push_back({.channel = byte.channel, .start = byte.start, .end = byte.end, .byte = byte.value});
  });
  return reply;
}

msg::HexMatch hex_find(const cmd::HexFind& query, DecoderSources decoders) {
  msg::HexMatch reply{.id = query.id};
  if (query.pattern.empty()) return reply;
  choose(decoders, query.hidden, {});
  auto merge = merge_of(decoders, &DecoderOutput::bytes);
  PatternSearch search(query.pattern);
  // The search goes round: a match on the wrong side of `from` is kept only while there is none on the right side.
  const auto is_on_right_side = [&](std::uint64_t index) {
    return query.backwards ? index <= query.from : index >= query.from;
  };
  const auto is_better = [&](std::uint64_t later, std::uint64_t earlier) {
    return is_on_right_side(later) == is_on_right_side(earlier) ? query.backwards : is_on_right_side(later);
  };
  for (std::uint64_t end = 1; const auto place = merge.next(); ++end) {
    if (!search.feed(merge[*place].value)) continue;
    ++reply.count;
    const std::uint64_t index = end - query.pattern.size();
    if (reply.index && !is_better(index, *reply.index)) continue;
    reply.index = index;
    reply.ordinal = reply.count;
  }
  return reply;
}

}  // namespace korvane
