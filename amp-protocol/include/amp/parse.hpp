// Reply decoding: the device state ("Dump"), heartbeat, identification, level and scene
// replies, and the EQ and limiter blocks that other images reuse.
//
// Every decoder checks the length first and copies everything out of its input; values
// are taken as they come (no range or NaN checks). Text fields are read with
// decode_text_field (amp/text.hpp). Pure: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "amp/bytes.hpp"
#include "amp/frame.hpp"
#include "amp/messages.hpp"  // kEqBandCount, shared with the EQ builders

namespace amp {

// ---- Layouts -----------------------------------------------------------------------

inline constexpr std::size_t kChannelCount = 4;
inline constexpr std::size_t kDumpSize = 2687;
inline constexpr std::size_t kHeartbeatSize = 92;
inline constexpr std::size_t kHeartbeatWithFanSize = 96;
inline constexpr std::size_t kIdentifyMinSize = 75;
inline constexpr std::size_t kLevelSize = 4;
inline constexpr std::size_t kSceneReplySize = 34;
inline constexpr std::uint8_t kSceneReplyMarker = 4;  // byte 0 of a scene reply

// Offsets in the Dump.
namespace dump {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kNameSize = 32;
inline constexpr std::size_t kStandby = 32;
inline constexpr std::size_t kEncoderLock = 33;
inline constexpr std::size_t kBridge = 34;  // 2 bytes
inline constexpr std::size_t kChannels = 36;
inline constexpr std::size_t kChannelStride = 515;
inline constexpr std::size_t kInputLink = 2096;   // 32 bytes
inline constexpr std::size_t kOutputLink = 2128;  // 32 bytes
inline constexpr std::size_t kScene = 2160;
inline constexpr std::size_t kSceneSize = 32;
inline constexpr std::size_t kInputActive = 2192;   // 1 byte per channel
inline constexpr std::size_t kAnalogMatrix = 2196;  // 4 bytes
inline constexpr std::size_t kPriority = 2200;      // 16 bytes
inline constexpr std::size_t kAmpGain = 2216;       // f32 per channel
inline constexpr std::size_t kNoiseGateDb = 2232;   // signed byte per channel
inline constexpr std::size_t kTail = 2236;          // 451 bytes up to the end, not decoded

constexpr std::size_t channel_record(std::size_t channel) {
    return kChannels + kChannelStride * channel;
}
}  // namespace dump

// Offsets in a 515-byte channel record.
namespace record {
inline constexpr std::size_t kSize = 515;
inline constexpr std::size_t kTrim = 0;
inline constexpr std::size_t kSourceDelay = 4;
inline constexpr std::size_t kDante = 8;  // 8 bytes
inline constexpr std::size_t kAes = 16;   // 8 bytes
inline constexpr std::size_t kRouting = 24;
inline constexpr std::size_t kRoutingStride = 5;  // f32 level, flag
inline constexpr std::size_t kVolumeOut = 44;
inline constexpr std::size_t kOutputActive = 48;
inline constexpr std::size_t kSourceSelect = 49;
inline constexpr std::size_t kDelayIn = 50;
inline constexpr std::size_t kDelayOut = 54;
inline constexpr std::size_t kInverted = 58;
inline constexpr std::size_t kLimiter = 59;  // 26-byte limiter block
inline constexpr std::size_t kEqIn = 85;     // 141-byte EQ block
inline constexpr std::size_t kEqOut = 226;   // 141-byte EQ block
inline constexpr std::size_t kDzdy = 367;
inline constexpr std::size_t kFirBypass = 368;
inline constexpr std::size_t kVolumeIn = 369;
inline constexpr std::size_t kNoiseGateOn = 373;
inline constexpr std::size_t kLoadOhm = 374;
inline constexpr std::size_t kSourceName = 378;
inline constexpr std::size_t kSpeakerName = 394;
inline constexpr std::size_t kNameSize = 16;  // both names
inline constexpr std::size_t kDeq = 410;      // 105 bytes up to the end, not decoded
}  // namespace record

// Offsets in the 26-byte limiter block (record offset = kLimiter + block offset).
namespace limiter_block {
inline constexpr std::size_t kSize = 26;
inline constexpr std::size_t kRmsAttack = 0;  // u16
inline constexpr std::size_t kRmsRelease = 2;
inline constexpr std::size_t kRmsThreshold = 3;
inline constexpr std::size_t kRmsBypass = 7;
inline constexpr std::size_t kRmsAuto = 8;  // inverted: 0 = automatic
inline constexpr std::size_t kRmsMax = 9;
inline constexpr std::size_t kPeakHold = 13;   // u16
inline constexpr std::size_t kPeakDecay = 15;  // u16
inline constexpr std::size_t kPeakThreshold = 17;
inline constexpr std::size_t kPeakBypass = 21;
inline constexpr std::size_t kPeakMax = 22;
}  // namespace limiter_block

// The 141-byte EQ block: ten 14-byte bands, then the bypass flag.
namespace eq_block {
inline constexpr std::size_t kSize = 141;
inline constexpr std::size_t kBandSize = 14;
inline constexpr std::size_t kBypass = 140;
// Offsets within a band.
inline constexpr std::size_t kKind = 0;  // signed: v >= 0 enabled kind v, v < 0 disabled kind ~v
inline constexpr std::size_t kBoost = 1;
inline constexpr std::size_t kFreq = 5;
inline constexpr std::size_t kQ = 9;
inline constexpr std::size_t kReset = 13;  // not decoded
}  // namespace eq_block

// Flag polarity of the Dump. The RMS auto byte is stored inverted (0 = automatic). The
// noise-gate byte reads as a plain flag (non-zero = on), although the write that sets it
// is inverted; keep both decisions here.
inline constexpr bool kDumpRmsAutoInverted = true;
inline constexpr bool kDumpNoiseGateInverted = false;

// ---- The device model ----------------------------------------------------------------

struct RoutingEntry {
    float level_db = 0;
    bool enabled = false;

    bool operator==(const RoutingEntry&) const = default;
};

struct EqBand {
    std::uint8_t kind = 0;  // 0..127 as decoded; the builders accept 0..10
    bool enabled = false;
    float boost_db = 0;
    float freq_hz = 0;
    float q = 0;

    bool operator==(const EqBand&) const = default;
};

// Bands 0 high-pass, 1..8 parametric, 9 low-pass.
struct Eq {
    std::array<EqBand, kEqBandCount> bands{};
    bool bypass = false;

    bool operator==(const Eq&) const = default;
};

struct RmsLimiter {
    std::uint16_t attack_ms = 0;
    std::uint8_t release_factor = 0;  // a factor of the attack time
    float threshold_v = 0;
    bool bypass = false;
    bool auto_ = false;  // JSON key "auto"
    float max_v = 0;

    bool operator==(const RmsLimiter&) const = default;
};

struct PeakLimiter {
    std::uint16_t hold_ms = 0;
    std::uint16_t decay_ms = 0;
    float threshold_v = 0;
    bool bypass = false;
    float max_v = 0;

    bool operator==(const PeakLimiter&) const = default;
};

struct Limiter {
    RmsLimiter rms;
    PeakLimiter peak;

    bool operator==(const Limiter&) const = default;
};

// Input i and output i of the device. routing[j] is the route from input j to this output.
struct ChannelState {
    std::array<RoutingEntry, kChannelCount> routing{};
    std::string source_name;
    std::string speaker_name;
    float trim_db = 0;
    float source_delay_ms = 0;
    float volume_in_db = 0;
    float volume_out_db = 0;
    bool input_active = false;
    bool output_active = false;
    float delay_in_ms = 0;
    float delay_out_ms = 0;
    bool inverted = false;
    bool noise_gate_on = false;
    std::int8_t noise_gate_db = 0;
    float amp_gain_db = 0;
    Limiter limiter;
    float load_ohm = 0;
    Eq eq_in;
    Eq eq_out;
    bool fir_bypass = false;

    bool operator==(const ChannelState&) const = default;
};

struct DeviceState {
    std::string name;
    bool standby = false;
    std::string scene;
    std::array<ChannelState, kChannelCount> channels{};

    bool operator==(const DeviceState&) const = default;
};

struct Heartbeat {
    std::array<float, 5> temperatures{};  // outputs 0..3, then the power supply, in °C
    std::array<float, 4> output_voltage{};
    std::array<float, 4> output_current{};
    std::array<std::uint8_t, 4> channel_states{};
    std::array<float, 4> input_levels{};
    std::array<float, 4> limiters{};  // gain reduction in dB
    std::array<std::int8_t, 4> input_states{};
    std::optional<float> fan;  // only in the 96-byte form

    bool operator==(const Heartbeat&) const = default;
};

struct DeviceInfo {
    std::string machine_name;
    std::string name;
    std::string mac;  // "00:1A:2B:3C:4D:5E"
    std::uint8_t gain_max = 0;
    std::uint8_t analog_inputs = 0;
    std::uint8_t digital_inputs = 0;
    std::uint8_t outputs = 0;

    bool operator==(const DeviceInfo&) const = default;
};

struct LevelReading {
    std::uint8_t channel = 0;
    float db = 0;

    bool operator==(const LevelReading&) const = default;
};

// The current scene name from a memory reply.
struct SceneReply {
    std::string name;

    bool operator==(const SceneReply&) const = default;
};

// ---- Decoders ------------------------------------------------------------------------

// Exactly 2687 bytes, else UnsupportedLength("Dump", length).
Result<DeviceState> parse_dump(ByteView payload);

// Channel 0..3 of a Dump. Precondition (checked, std::out_of_range when broken): the
// input is a whole Dump and channel < 4.
ChannelState parse_channel(ByteView dump, std::size_t channel);

// The limiter block at bytes 59..85 of the run (a channel record, or an output preset
// image from its byte 2458). Precondition (checked, std::out_of_range): at least 85 bytes.
Limiter parse_limiter(ByteView run);

// The EQ block at the start of the run. Precondition (checked, std::out_of_range): at
// least 141 bytes.
Eq parse_eq(ByteView run);

// 92 or 96 bytes (fan only in the longer form), else UnsupportedLength("Heartbeat", length).
Result<Heartbeat> parse_heartbeat(ByteView payload);

// At least 75 bytes, else TooShort(actual, 75); bytes from 74 on are not read.
Result<DeviceInfo> parse_identify_reply(ByteView payload);

// `channel` is the reply's channel byte; the payload must be exactly 4 bytes (an f32),
// else UnsupportedLength("Pegel", length).
Result<LevelReading> parse_level(std::uint8_t channel, ByteView payload);

// The scene name of a 34-byte memory reply whose byte 0 is 4 (text at 2..34); anything
// else gives nothing.
std::optional<std::string> parse_scene_name(ByteView payload);

// ---- Dispatch by the reply's function byte ---------------------------------------------

enum class ReplyKind : std::uint8_t {
    Identify = 0x00,
    Heartbeat = 0x06,
    Level = 0x09,
    Dump = 0x1B,
    FirBlock = 0x2B,      // decoded by the FIR module
    Memory = 0x3B,        // a scene name here, else the slot directory of the memory module
    BackupPacket = 0x44,  // decoded by the memory module
    Other = 0xFF,
};

ReplyKind reply_kind(const AmpMessage& reply);

// A reply this module does not decode: a FIR block, a backup packet, a memory reply that
// is no scene name (try the slot directory), or an unknown function.
struct UndecodedReply {
    ReplyKind kind = ReplyKind::Other;

    bool operator==(const UndecodedReply&) const = default;
};

using Reply =
    std::variant<UndecodedReply, DeviceInfo, Heartbeat, LevelReading, DeviceState, SceneReply>;

// Decodes a reply by its function byte with the decoder above; their errors pass up.
Result<Reply> decode_reply(const AmpMessage& reply);

}  // namespace amp
