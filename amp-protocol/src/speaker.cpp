/*
 * Builds and reads the fixed-size image of a speaker preset, and takes the descriptive texts for
 * it from JSON. Building starts from a zeroed image and patches each field at its offset; parsing
 * checks the size and reads the same offsets. The EQ and limiter blocks have the layout used in a
 * Dump, so parse_eq and parse_limiter read back what write_eq_block and write_limiter_block store.
 * Texts are reduced to printable ASCII on the way in.
 */
#include "amp/speaker.hpp"

#include <array>
#include <fmt/format.h>

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/text.hpp"

namespace amp {

namespace {

struct TextField {
    std::size_t offset;
    std::size_t size;
};

constexpr TextField kBrand{0, 40};
constexpr TextField kFamily{40, 40};
constexpr TextField kModel{80, 40};
constexpr TextField kWays{120, 50};
constexpr TextField kNotes{170, 80};
constexpr std::size_t kVersion = 250;  // u32 1
constexpr TextField kDevice{254, 32};
// The block has the 2080 bytes up to kEqMarker.
constexpr std::size_t kFir = 286;
constexpr std::size_t kEqMarker = 2366;  // byte 1
constexpr std::size_t kEqOut = 2367;
constexpr std::size_t kVolumeOut = 2508;
constexpr std::size_t kDelayOut = 2512;
constexpr std::size_t kInverted = 2516;
constexpr std::size_t kLimiterRun = 2458;  // parse_limiter reads its block at run + 59
constexpr std::size_t kLimiter = kLimiterRun + record::kLimiter;  // 2517
constexpr std::size_t kOutputActive = 2543;
constexpr std::size_t kLoadOhm = 2544;
constexpr TextField kSpeakerName{2548, 16};
constexpr std::size_t kTail = 2564;

// Bytes 2564..2669, the same in every preset.
Bytes fixed_tail() {
    Bytes tail;
    ByteWriter out(tail);
    for (int i = 0; i < 8; ++i) out.u16(72);
    for (int i = 0; i < 4; ++i) out.u16(888);
    for (int i = 0; i < 4; ++i) out.u8(1);
    for (int i = 0; i < 4; ++i) {
        for (float v : {-135.0f, -65.0f, 0.0f, 21.0f}) out.f32(v);
    }
    out.f32(100.0f);
    out.f32(1000.0f);
    out.f32(10000.0f);
    out.u8(1);
    return tail;
}

// Writes only the cleaned text and no terminator. The zeroed image supplies the padding after a
// shorter text; a text that fills the field has no zero behind it, which read_text copes with by
// stopping at the field's end.
void write_text(BytePatcher& image, TextField field, std::string_view text) {
    const std::string clean = sanitize_text(text, field.size);
    image.bytes(field.offset,
                ByteView(reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size()));
}

std::string read_text(ByteView image, TextField field) {
    return decode_text_field(image.subspan(field.offset, field.size));
}

// Counterpart of parse_eq. The reset byte of each band is not written and keeps what the image
// held, 0 in a fresh one.
void write_eq_block(BytePatcher& image, std::size_t at, const Eq& eq) {
    for (std::size_t b = 0; b < kEqBandCount; ++b) {
        const EqBand& band = eq.bands[b];
        const std::size_t base = at + eq_block::kBandSize * b;
        // A disabled band stores the complement of its kind, which sets the sign bit parse_eq
        // tests: kind 2 becomes 0xFD.
        image.u8(base + eq_block::kKind,
                 band.enabled ? band.kind : static_cast<std::uint8_t>(~band.kind));
        image.f32(base + eq_block::kBoost, band.boost_db);
        image.f32(base + eq_block::kFreq, band.freq_hz);
        image.f32(base + eq_block::kQ, band.q);
    }
    image.u8(at + eq_block::kBypass, eq.bypass ? 1 : 0);
}

// The limiter block without its two maximum voltages, which stay 0.
void write_limiter_block(BytePatcher& image, std::size_t at, const Limiter& limiter) {
    using namespace limiter_block;
    image.u16(at + kRmsAttack, limiter.rms.attack_ms);
    image.u8(at + kRmsRelease, limiter.rms.release_factor);
    image.f32(at + kRmsThreshold, limiter.rms.threshold_v);
    image.u8(at + kRmsBypass, limiter.rms.bypass ? 1 : 0);
    // Stored the other way round from the two bypass bytes: automatic on is 0. parse_limiter reads
    // this byte with kDumpRmsAutoInverted, so the two have to agree.
    image.u8(at + kRmsAuto, limiter.rms.auto_ ? 0 : 1);
    image.u16(at + kPeakHold, limiter.peak.hold_ms);
    image.u16(at + kPeakDecay, limiter.peak.decay_ms);
    image.f32(at + kPeakThreshold, limiter.peak.threshold_v);
    image.u8(at + kPeakBypass, limiter.peak.bypass ? 1 : 0);
}

float read_f32(ByteView image, std::size_t at) { return ByteReader(image, at).f32(); }

// Describes a JSON value for an error message. Booleans and numbers are quoted with their value;
// strings, arrays and objects are named by type only, so large contents stay out of the message.
std::string json_kind(const nlohmann::json& value) {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        case value_t::null:
            return "null";
        case value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Unsigned numbers are fetched as such because values above the int64 range would not
        // survive the signed branch.
        case value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case value_t::string:
            return "a string";
        case value_t::array:
            return "a sequence";
        case value_t::object:
            return "a map";
        default:
            return "a value";
    }
}

}  // namespace

// Returns at most n bytes of printable ASCII. Each other character, control characters included,
// becomes a single '_' however many bytes it had: "Müller" gives "M_ller", 6 bytes from 7.
std::string sanitize_text(std::string_view text, std::size_t n) {
    // Repairing the text first means the lead byte alone tells a character's length, with no need
    // to check the bytes after it.
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(std::min(n, valid.size()));
    // The limit counts output bytes. As each character yields exactly one, cutting at n cannot
    // split a character.
    for (std::size_t i = 0; i < valid.size() && out.size() < n;) {
        const auto lead = static_cast<std::uint8_t>(valid[i]);
        std::size_t length = 1;
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        out.push_back(lead >= 0x20 && lead <= 0x7E ? static_cast<char>(lead) : '_');
        i += length;
    }
    return out;
}

Bytes build_speaker_preset(const SpeakerMeta& meta, std::string_view device_name,
                           const ChannelState& channel) {
    // The zero fill is part of the format here: text padding, the EQ reset bytes and the limiter's
    // maximum voltages are never written afterwards.
    Bytes bytes(kSpeakerPresetSize, 0);
    BytePatcher image(bytes);
    write_text(image, kBrand, meta.brand);
    write_text(image, kFamily, meta.family);
    write_text(image, kModel, meta.model);
    write_text(image, kWays, meta.ways);
    write_text(image, kNotes, meta.notes);
    image.u32(kVersion, 1);
    write_text(image, kDevice, device_name);
    image.bytes(kFir, neutral_fir_block());
    image.u8(kEqMarker, 1);
    write_eq_block(image, kEqOut, channel.eq_out);
    image.f32(kVolumeOut, channel.volume_out_db);
    image.f32(kDelayOut, channel.delay_out_ms);
    image.u8(kInverted, channel.inverted ? 1 : 0);
    write_limiter_block(image, kLimiter, channel.limiter);
    // Written as 1 whatever channel.output_active holds, so a preset built here parses as active.
    image.u8(kOutputActive, 1);
    image.f32(kLoadOhm, channel.load_ohm);
    write_text(image, kSpeakerName, channel.speaker_name);
    image.bytes(kTail, fixed_tail());
    return bytes;
}

// The exact size check covers all the fixed offsets below, and the minimum sizes parse_eq and
// parse_limiter demand. The notes, the version, the FIR block and the tail are not read back.
Result<SpeakerPreset> parse_speaker_preset(ByteView image) {
    if (image.size() != kSpeakerPresetSize) {
        return std::unexpected(error::UnsupportedLength{"Lautsprecher-Preset", image.size()});
    }
    SpeakerPreset preset;
    preset.brand = read_text(image, kBrand);
    preset.family = read_text(image, kFamily);
    preset.model = read_text(image, kModel);
    preset.ways = read_text(image, kWays);
    preset.device = read_text(image, kDevice);
    preset.speaker_name = read_text(image, kSpeakerName);
    // The view runs to the end of the image; parse_eq uses only the block at its start.
    preset.eq_out = parse_eq(image.subspan(kEqOut));
    preset.delay_out_ms = read_f32(image, kDelayOut);
    preset.inverted = image[kInverted] != 0;
    preset.limiter = parse_limiter(image.subspan(kLimiterRun));
    preset.load_ohm = read_f32(image, kLoadOhm);
    preset.volume_out_db = read_f32(image, kVolumeOut);
    preset.output_active = image[kOutputActive] != 0;
    return preset;
}

nlohmann::json speaker_preset_to_value(const SpeakerPreset& preset) {
    return to_json_value(preset);
}

// Keys must match exactly, including case.
std::optional<SpeakerMetaField> speaker_meta_field(std::string_view key) {
    if (key == "brand") return SpeakerMetaField::Brand;
    if (key == "family") return SpeakerMetaField::Family;
    if (key == "model") return SpeakerMetaField::Model;
    if (key == "ways") return SpeakerMetaField::Ways;
    if (key == "notes") return SpeakerMetaField::Notes;
    return std::nullopt;
}

// Only `ways` is required; the other texts keep their defaults when absent. The first known key
// with a value that is not a string ends the visit with an error.
Outcome<SpeakerMeta> speaker_meta_visit(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected struct SpeakerMeta", json_kind(object)));
    }
    SpeakerMeta meta;
    // Records that the key was present, not that it had content: an empty string for `ways` is
    // accepted.
    bool has_ways = false;
    for (const auto& [key, value] : object.items()) {
        const auto field = speaker_meta_field(key);
        // Unknown keys are passed over before the type check, so they may hold values of any type.
        if (!field) continue;
        if (!value.is_string()) {
            return std::unexpected(
                fmt::format("invalid type: {}, expected a string", json_kind(value)));
        }
        std::string text = value.get<std::string>();
        switch (*field) {
            case SpeakerMetaField::Brand:
                meta.brand = std::move(text);
                break;
            case SpeakerMetaField::Family:
                meta.family = std::move(text);
                break;
            case SpeakerMetaField::Model:
                meta.model = std::move(text);
                break;
            case SpeakerMetaField::Ways:
                meta.ways = std::move(text);
                has_ways = true;
                break;
            case SpeakerMetaField::Notes:
                meta.notes = std::move(text);
                break;
        }
    }
    if (!has_ways) {
        return std::unexpected(std::string("missing field `ways`"));
    }
    return meta;
}

}  // namespace amp
