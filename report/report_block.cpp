#include "report_block.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "beacon.h"
#include "catalogue.h"
#include "conversions.h"

namespace ze4 {

namespace {

constexpr std::string_view kEol = "\r\n";

// The fields of a snapshot that a block shows, where the fixed text stops.
enum class Field : std::uint8_t { SeqNo, RtcTime, Number, ErrLogDate, ErrLogCode, ErrLogAddress };

// Walks the block of one snapshot: sink.Text(t) for each piece of fixed text,
// sink.Put(field, channel) where a field of the snapshot goes (channel only
// for Number). The one place the block's layout is written.
template <class Sink>
void WalkBlock(Sink& sink) {
  static const std::string heading = std::string(kEol) + "ZE4 Telemetry ***   Seq No: ";
  static const std::string hashes = std::string(55, '#') + std::string(kEol) + std::string(kEol);
  static const std::string date = PadRight("ErrorLog Date", 20) + ": ";
  static const std::string code = PadRight("ErrorLog Code", 20) + ": ";
  static const std::string address = PadRight("ErrorLog Address", 20) + ": ";
  // What stands before and after each channel's number.
  struct ChannelTexts {
    std::array<std::string, kValueCount> before, after;
  };
  static const ChannelTexts channels = [] {
    ChannelTexts t;
    const ChannelCatalogue& catalogue = DefaultCatalogue();
    for (std::size_t ch = 0; ch < kValueCount; ++ch) {
      t.before[ch] = PadRight(catalogue[ch].Label, 20) + ": ";
      t.after[ch] = " " + catalogue[ch].Unit + std::string(kEol);
    }
    return t;
  }();
  sink.Text(heading);
  sink.Put(Field::SeqNo, 0);
  sink.Text("    [ RTC: ");
  sink.Put(Field::RtcTime, 0);
  sink.Text(" ]\r\n");
  sink.Text(hashes);
  for (const ChannelGroup& group : ChannelGroups()) {
    sink.Text(group.reportHeader);
    sink.Text(kEol);
    if (group.first == kLastErrorFirst) {
      sink.Text(date);
      sink.Put(Field::ErrLogDate, 0);
      sink.Text(kEol);
      sink.Text(code);
      sink.Put(Field::ErrLogCode, 0);
      sink.Text(kEol);
      sink.Text(address);
      sink.Put(Field::ErrLogAddress, 0);
      sink.Text(kEol);
      continue;
    }
    for (int ch = group.first; ch <= group.last; ++ch) {
      sink.Text(channels.before[static_cast<std::size_t>(ch)]);
      sink.Put(Field::Number, ch);
      sink.Text(channels.after[static_cast<std::size_t>(ch)]);
    }
  }
}

char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutInteger(char* out, long long value) { return std::to_chars(out, out + 24, value).ptr; }

// Every field but the numbers.
char* PutText(const SnapshotRecord& rec, Field field, char* out) {
  switch (field) {
    case Field::SeqNo: return PutInteger(out, static_cast<long long>(rec.SeqNo));
    case Field::RtcTime: return Put(out, rec.RtcTime.View());
    case Field::ErrLogDate: return Put(out, rec.ErrLogDate.View());
    case Field::ErrLogCode: return PutInteger(out, rec.ErrLogCode);
    case Field::ErrLogAddress: return Put(out, rec.ErrLogAddress.View());
    case Field::Number: break;
  }
  return out;
}

// Writes the block straight from the walk, every number formatted anew.
struct DirectSink {
  const SnapshotRecord& rec;
  char decimalSep;
  char* out;
  void Text(std::string_view text) { out = ze4::Put(out, text); }
  void Put(Field field, int channel) {
    out = field == Field::Number
              ? out + FormatTwoDecimals(rec.Values[static_cast<std::size_t>(channel)], decimalSep,
                                        out)
              : PutText(rec, field, out);
  }
};

// The walk written down once for ReportBlockFormatter: the fixed texts in one
// string (the texts between two fields joined into one piece), and the fields
// in order, each with the piece that follows it.
struct BlockLayout {
  struct Piece {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  struct Step {
    Field field;
    std::uint8_t channel;
    std::uint8_t payloadOffset;  // where the channel's lowest byte lies
    bool byByte;                 // the value comes from that byte alone
    std::uint16_t textAt;        // its formula's first text in the formatter's table
    Piece after;
  };
  // A piece is copied in whole blocks of kChunk bytes and then cut to its
  // size, so the string has kChunk spare bytes at its end, and a block being
  // formatted always has that much room beyond its end.
  static constexpr std::size_t kChunk = 32;
  std::string texts;
  Piece lead;
  std::vector<Step> steps;
};

const BlockLayout& Layout() {
  static const BlockLayout layout = [] {
    struct Recorder {
      BlockLayout& layout;
      void Text(std::string_view text) {
        layout.texts += text;
        // The text goes to the piece after the last field, or before the first.
        BlockLayout::Piece& open = layout.steps.empty() ? layout.lead : layout.steps.back().after;
        open.size += static_cast<std::uint32_t>(text.size());
      }
      void Put(Field field, int channel) {
        const ChannelSource source = SourceOfChannel(channel);
        layout.steps.push_back({field,
                                static_cast<std::uint8_t>(channel),
                                static_cast<std::uint8_t>(source.payloadOffset),
                                field == Field::Number && source.oneByte,
                                static_cast<std::uint16_t>(source.formula * 256),
                                {static_cast<std::uint32_t>(layout.texts.size()), 0}});
      }
    };
    BlockLayout l;
    Recorder recorder{l};
    WalkBlock(recorder);
    l.texts.append(BlockLayout::kChunk, '\0');
    return l;
  }();
  return layout;
}

char* PutPiece(char* out, const char* texts, BlockLayout::Piece piece) {
  const char* from = texts + piece.offset;
  for (std::uint32_t i = 0; i < piece.size; i += BlockLayout::kChunk) {
    std::memcpy(out + i, from + i, BlockLayout::kChunk);
  }
  return out + piece.size;
}

}  // namespace

std::string ReportHeaderText() { return std::string(kReportBanner) + "\r\n\r\n"; }

char* FormatReportBlock(const SnapshotRecord& rec, char decimalSep, char* out) {
  DirectSink sink{rec, decimalSep, out};
  WalkBlock(sink);
  return sink.out;
}

void FormatReportBlock(const SnapshotRecord& rec, char decimalSep, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + kMaxReportBlockBytes);
  char* end = FormatReportBlock(rec, decimalSep, out.data() + start);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

ReportBlockFormatter::ReportBlockFormatter(char decimalSep)
    : decimalSep_(decimalSep), texts_(new Text[kFormulaCount * 256]) {
  // The text of every byte under every formula a one-byte channel uses,
  // worked out by the decoder itself from a payload holding that byte.
  std::array<bool, kFormulaCount> made{};
  for (const BlockLayout::Step& step : Layout().steps) {
    if (!step.byByte || std::exchange(made[step.textAt / 256], true)) continue;
    BeaconPayload payload{};
    for (int byte = 0; byte < 256; ++byte) {
      payload[step.payloadOffset] = static_cast<std::uint8_t>(byte);
      char text[32];
      const int size = FormatTwoDecimals(DecodeChannel(payload, step.channel), decimalSep_, text);
      Text& t = texts_[step.textAt + static_cast<std::size_t>(byte)];
      t.size = size <= static_cast<int>(sizeof t.chars) ? static_cast<std::uint8_t>(size) : kUnfit;
      std::memcpy(t.chars, text, sizeof t.chars);
    }
  }
}

inline char* ReportBlockFormatter::PutNumber(const BeaconPayload& payload, std::size_t channel,
                                             std::size_t payloadOffset, bool byByte,
                                             std::size_t textAt, char* out) const {
  if (byByte) {
    const Text& t = texts_[textAt + payload[payloadOffset]];
    if (t.size != kUnfit) [[likely]] {
      // Copied whole, then cut to its size: the block always has that much room.
      std::memcpy(out, t.chars, sizeof t.chars);
      return out + t.size;
    }
  }
  const double value = DecodeChannel(payload, static_cast<int>(channel));
  // Counters and timers are whole numbers: written at once.
  if (value >= 0 && value < 4294967296.0 && !std::signbit(value)) {
    const auto whole = static_cast<std::uint32_t>(value);
    if (static_cast<double>(whole) == value) {
      char* p = std::to_chars(out, out + 10, whole).ptr;
      p[0] = decimalSep_;
      p[1] = '0';
      p[2] = '0';
      return p + 3;
    }
  }
  return out + FormatTwoDecimals(value, decimalSep_, out);
}

char* ReportBlockFormatter::Format(const BeaconPayload& payload, char* out) {
  const BlockLayout& layout = Layout();
  const char* texts = layout.texts.data();
  DecodeBeaconFields(payload, fields_);
  out = PutPiece(out, texts, layout.lead);
  for (const BlockLayout::Step& step : layout.steps) {
    out = step.field == Field::Number
              ? PutNumber(payload, step.channel, step.payloadOffset, step.byByte, step.textAt, out)
              : PutText(fields_, step.field, out);
    out = PutPiece(out, texts, step.after);
  }
  return out;
}

}  // namespace ze4
