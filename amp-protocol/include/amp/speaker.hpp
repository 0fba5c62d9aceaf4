// The output preset: one output channel's settings for a loudspeaker, with the speaker's
// description, as a fixed 2669-byte image (the ".sl" file). Pure: no I/O.
//
// Image layout (little-endian; every byte not listed is 0):
//   0..40 brand, 40..80 family, 80..120 model, 120..170 ways, 170..250 notes (not read back)
//   250 u32 1;  254..286 device name
//   286..2366 neutral FIR block (2080-byte form);  2366 byte 1
//   2367..2508 output EQ block;  2508 f32 output volume;  2512 f32 output delay
//   2516 inverted;  2517..2543 limiter (maximum voltages written 0);  2543 byte 1
//   2544 f32 load;  2548..2564 speaker name;  2564..2669 fixed tail
// Texts are written cleaned (sanitize_text) and read up to the first 0x00 as lossy UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "amp/device_json.hpp"
#include "amp/frame.hpp"
#include "amp/outcome.hpp"
#include "amp/parse.hpp"

namespace amp {

inline constexpr std::size_t kSpeakerPresetSize = 2669;

// The loudspeaker description given when saving. JSON keys as the field names.
struct SpeakerMeta {
    std::string brand{};
    std::string family{};
    std::string model{};
    std::string ways{};
    std::string notes{};

    bool operator==(const SpeakerMeta&) const = default;
};

// What an output preset image gives back (the notes are not read).
struct SpeakerPreset {
    std::string brand{};
    std::string family{};
    std::string model{};
    std::string ways{};
    std::string device{};
    std::string speaker_name{};
    Eq eq_out{};
    float delay_out_ms = 0;
    bool inverted = false;
    Limiter limiter{};
    float load_ohm = 0;
    float volume_out_db = 0;
    bool output_active = false;

    bool operator==(const SpeakerPreset&) const = default;
};

template <>
inline constexpr auto kJsonFields<SpeakerPreset> = std::tuple{
    json_field("brand", &SpeakerPreset::brand),
    json_field("family", &SpeakerPreset::family),
    json_field("model", &SpeakerPreset::model),
    json_field("ways", &SpeakerPreset::ways),
    json_field("device", &SpeakerPreset::device),
    json_field("speaker_name", &SpeakerPreset::speaker_name),
    json_field("eq_out", &SpeakerPreset::eq_out),
    json_field("delay_out_ms", &SpeakerPreset::delay_out_ms),
    json_field("inverted", &SpeakerPreset::inverted),
    json_field("limiter", &SpeakerPreset::limiter),
    json_field("load_ohm", &SpeakerPreset::load_ohm),
    json_field("volume_out_db", &SpeakerPreset::volume_out_db),
    json_field("output_active", &SpeakerPreset::output_active),
};

// The first n characters of the text (a multi-byte UTF-8 character counts once, an
// invalid sequence too), each as one byte: itself when printable ASCII (0x20..0x7E),
// else '_'.
std::string sanitize_text(std::string_view text, std::size_t n);

// The 2669-byte image of one output channel. Takes from the channel only eq_out,
// volume_out_db, delay_out_ms, inverted, the limiter (not its maximum voltages), load_ohm
// and speaker_name; output_active is written true. Texts longer than their fields are cut.
Bytes build_speaker_preset(const SpeakerMeta& meta, std::string_view device_name,
                           const ChannelState& channel);

// Exactly 2669 bytes, else UnsupportedLength("Lautsprecher-Preset", length). Any content
// of that length is read.
Result<SpeakerPreset> parse_speaker_preset(ByteView image);

// The result value: an object with the 13 keys of kJsonFields (sorted by the JSON map),
// floats widened or null, eq_out and limiter in their value forms.
nlohmann::json speaker_preset_to_value(const SpeakerPreset& preset);

enum class SpeakerMetaField { Brand, Family, Model, Ways, Notes };

// "brand", "family", "model", "ways", "notes"; any other key: nothing.
std::optional<SpeakerMetaField> speaker_meta_field(std::string_view key);

// Reads the description from a JSON object. Other keys are skipped unexamined; the known
// keys are read in the object's (byte) order. Errors, as the argument readers word them:
// not an object: "invalid type: <found>, expected struct SpeakerMeta"; a known key whose
// value is not a string: "invalid type: <found>, expected a string"; no "ways":
// "missing field `ways`". The other fields default to the empty text.
Outcome<SpeakerMeta> speaker_meta_visit(const nlohmann::json& object);

}  // namespace amp
