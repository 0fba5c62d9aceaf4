/*
 * Builds and reads system preset images, and names the settings in which two Dumps differ. An
 * image is a Dump followed by the neutral FIR part, a marker and zero padding; parsing decodes the
 * Dump through parse_dump and compares the FIR part with the neutral one. For the comparison,
 * dump_changes walks the bytes, setting_at maps each differing byte to a name through two range
 * tables, and eq_changes handles the bytes inside EQ blocks.
 */
#include "amp/system_preset.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/text.hpp"

namespace amp {

namespace {

constexpr std::string_view kMarker = "FIR==2080";
constexpr std::size_t kFirBlocks = 4;

// One neutral block repeated kFirBlocks times. The same bytes are written when building and
// compared when parsing, so a change here also changes what counts as neutral.
Bytes neutral_fir_part() {
    const Bytes block = neutral_fir_block();
    Bytes part;
    part.reserve(kFirBlocks * block.size());
    for (std::size_t i = 0; i < kFirBlocks; ++i)
        part.insert(part.end(), block.begin(), block.end());
    return part;
}

struct Range {
    std::size_t first;  // both ends included
    std::size_t last;
    std::string_view name;
};

// Offsets from the start of the Dump. A one-byte setting has equal ends because both are included.
constexpr std::array kSystemRanges{
    Range{dump::kStandby, dump::kStandby, "Standby"},
    Range{dump::kEncoderLock, dump::kEncoderLock, "Encoder lock"},
    Range{dump::kBridge, dump::kBridge + 1, "Bridge"},
    Range{dump::kInputLink, dump::kInputLink + 31, "Input link"},
    Range{dump::kOutputLink, dump::kOutputLink + 31, "Output link"},
    Range{dump::kAnalogMatrix, dump::kAnalogMatrix + 3, "AnalogMatrix"},
    Range{dump::kPriority, dump::kPriority + 15, "Priority"},
};

enum class Side { Input, Output };

struct RecordRange {
    std::size_t first;
    std::size_t last;
    Side side;
    std::string_view name;  // empty: an EQ block, named by eq_changes
};

// Offsets from the start of a channel record, so one table serves all channels. The side decides
// whether a change is reported under the input or the output. Bytes in no range yield no name.
constexpr std::array kRecordRanges{
    RecordRange{record::kDante, record::kDante + 7, Side::Input, "Dante Gain/Delay"},
    RecordRange{record::kAes, record::kAes + 7, Side::Input, "AES Gain/Delay"},
    RecordRange{record::kSourceSelect, record::kSourceSelect, Side::Input, "Source select"},
    RecordRange{record::kLimiter + limiter_block::kRmsMax,
                record::kLimiter + limiter_block::kRmsMax + 3, Side::Output, "RMS maximum"},
    RecordRange{record::kLimiter + limiter_block::kPeakMax,
                record::kLimiter + limiter_block::kPeakMax + 3, Side::Output, "Peak maximum"},
    RecordRange{record::kEqIn, record::kEqIn + eq_block::kSize - 1, Side::Input, ""},
    RecordRange{record::kEqOut, record::kEqOut + eq_block::kSize - 1, Side::Output, ""},
    RecordRange{record::kDzdy, record::kDzdy, Side::Output, "dzdy"},
    RecordRange{record::kFirBypass, record::kFirBypass, Side::Output, "FIR bypass"},
    RecordRange{record::kSourceName, record::kSourceName + record::kNameSize - 1, Side::Input,
                "Source name"},
    RecordRange{record::kDeq, record::kSize - 1, Side::Output, "DEQ"},
};

// The setting a Dump byte from 32 on belongs to, or nothing.
std::optional<std::string> setting_at(std::size_t n) {
    for (const Range& r : kSystemRanges) {
        if (n >= r.first && n <= r.last) return std::string(r.name);
    }
    const std::size_t records_end = dump::channel_record(kChannelCount);
    if (n < dump::kChannels || n >= records_end) return std::nullopt;
    // The quotient is the channel and the remainder the offset in its record: a byte 5 past
    // kChannels + 2 * kChannelStride is offset 5 of channel 2.
    const std::size_t channel = (n - dump::kChannels) / dump::kChannelStride;
    const std::size_t o = (n - dump::kChannels) % dump::kChannelStride;
    for (const RecordRange& r : kRecordRanges) {
        if (o < r.first || o > r.last) continue;
        // Inputs are numbered from 1 and outputs lettered from A, so channel 2 appears as "Input
        // 3" or "Output C".
        const std::string prefix = r.side == Side::Input
                                       ? fmt::format("Input {}", channel + 1)
                                       : fmt::format("Output {}", static_cast<char>('A' + channel));
        if (!r.name.empty()) return fmt::format("{}: {}", prefix, r.name);
        // eq_changes wants the offset inside the EQ block, hence the subtraction. A byte it does
        // not name ends the search with no name.
        const auto eq = eq_changes(o - r.first);
        if (!eq) return std::nullopt;
        return fmt::format("{}: {}", prefix, *eq);
    }
    return std::nullopt;
}

}  // namespace

Result<Bytes> build_system_preset(ByteView dump) {
    // Parsed only to reject a bad Dump; the decoded state is dropped and the bytes are copied
    // unchanged, so fields the parser ignores survive.
    if (auto state = parse_dump(dump); !state) {
        return std::unexpected(state.error());
    }
    Bytes image(dump.begin(), dump.end());
    image.reserve(kSystemPresetSize);
    const Bytes fir = neutral_fir_part();
    image.insert(image.end(), fir.begin(), fir.end());
    image.insert(image.end(), kMarker.begin(), kMarker.end());
    // Fills the space after the marker with zeros up to the fixed size.
    image.resize(kSystemPresetSize, 0);
    return image;
}

Result<SystemPreset> parse_system_preset(ByteView image) {
    if (image.size() != kSystemPresetSize) {
        return std::unexpected(error::UnsupportedLength{"System Preset", image.size()});
    }
    const ByteView dump = image.first(kDumpSize);
    auto state = parse_dump(dump);
    if (!state) return std::unexpected(state.error());
    const ByteView fir =
        image.subspan(kSystemPresetFirOffset, kSystemPresetMarkerOffset - kSystemPresetFirOffset);
    SystemPreset preset;
    // The name has to be copied before the next line moves the state away.
    preset.info.device = state->name;
    preset.info.state = std::move(*state);
    preset.info.fir_neutral = std::ranges::equal(fir, neutral_fir_part());
    preset.dump.assign(dump.begin(), dump.end());
    return preset;
}

nlohmann::json system_preset_info_to_value(const SystemPresetInfo& info) {
    return to_json_value(info);
}

// Names the bypass byte, the reset bytes, and the gain and Q bytes of the first and last band.
// Anything else gives nothing, so dump_changes stays silent about it. With the 14-byte bands
// parse_eq reads, offset 10 lies in band 0's Q and is named, while offset 24 is the same byte of
// band 1 and is not.
std::optional<std::string_view> eq_changes(std::size_t offset) {
    if (offset == eq_block::kBypass) return "EQ bypass";
    // The bypass byte follows the last band, so offsets behind it must not reach the band
    // arithmetic.
    if (offset > eq_block::kBypass) return std::nullopt;
    const std::size_t band = offset / eq_block::kBandSize;
    const std::size_t at = offset % eq_block::kBandSize;
    if (at == eq_block::kReset) return "EQ reset";
    const bool boost = at >= eq_block::kBoost && at < eq_block::kFreq;
    const bool q = at >= eq_block::kQ && at < eq_block::kReset;
    if ((band == 0 || band == kEqBandCount - 1) && (boost || q)) {
        return "Gain/Q on high- or low-pass";
    }
    return std::nullopt;
}

// Both Dumps must have the exact size. Names come in the order of their first differing byte, and
// an empty list can also mean that only bytes without a name differ.
Result<std::vector<std::string>> dump_changes(ByteView a, ByteView b) {
    for (ByteView d : {a, b}) {
        if (d.size() != kDumpSize) {
            return std::unexpected(error::UnsupportedLength{"Dump", d.size()});
        }
    }
    std::vector<std::string> names;
    // The name field is compared as a whole and reported once, so the loop below starts behind it.
    if (!std::ranges::equal(a.first(dump::kNameSize), b.first(dump::kNameSize))) {
        names.emplace_back("Device type");
    }
    for (std::size_t n = dump::kNameSize; n < kDumpSize; ++n) {
        if (a[n] == b[n]) continue;
        auto name = setting_at(n);
        // A changed float usually differs in several bytes that all map to one setting; the search
        // keeps its name from being listed again.
        if (name && std::ranges::find(names, *name) == names.end()) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

}  // namespace amp
