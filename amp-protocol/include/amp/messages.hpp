// Request builders: one pure function per device setting that range-checks the value and
// returns the AmpMessage carrying it. Nothing is sent from here.
//
// Common to every builder: word 0, access byte 1 (set) unless stated, floats and 16-bit
// numbers little-endian. Range checks are inclusive at both ends and made on the 32-bit
// float passed in: NaN fails every check, infinities fall outside every range. Channel
// numbers are the caller's to validate (0..3); builders do not test them.
//
// Texts sent to the device must be printable ASCII (0x20..0x7E); the field is the text's
// bytes zero-filled to its width. Anything else gives InvalidName.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "amp/frame.hpp"

namespace amp {

// Selector values where a function serves both sides.
inline constexpr std::uint8_t kInputSide = 0;
inline constexpr std::uint8_t kOutputSide = 1;

// Function codes: low byte the device function, high byte the access byte.
namespace code {
inline constexpr std::uint16_t kAmpGain = 0x0108;
inline constexpr std::uint16_t kVolume = 0x0109;
inline constexpr std::uint16_t kMute = 0x010A;
inline constexpr std::uint16_t kRoute = 0x010C;
inline constexpr std::uint16_t kDelay = 0x010E;
inline constexpr std::uint16_t kPhase = 0x0112;
inline constexpr std::uint16_t kEqKind = 0x011E;
inline constexpr std::uint16_t kEqBoost = 0x011F;
inline constexpr std::uint16_t kEqFreq = 0x0120;
inline constexpr std::uint16_t kEqQ = 0x0122;
inline constexpr std::uint16_t kEqBypass = 0x0124;
inline constexpr std::uint16_t kRmsAttack = 0x0125;
inline constexpr std::uint16_t kRmsRelease = 0x0126;
inline constexpr std::uint16_t kRmsThreshold = 0x0127;
inline constexpr std::uint16_t kPeakHold = 0x0128;
inline constexpr std::uint16_t kPeakDecay = 0x0129;
inline constexpr std::uint16_t kPeakThreshold = 0x012A;
inline constexpr std::uint16_t kFirBypass = 0x012C;
inline constexpr std::uint16_t kRmsBypass = 0x012E;
inline constexpr std::uint16_t kPeakBypass = 0x012F;
inline constexpr std::uint16_t kRmsAuto = 0x0130;
inline constexpr std::uint16_t kDeviceName = 0x013C;
inline constexpr std::uint16_t kTrim = 0x013E;
inline constexpr std::uint16_t kGateOn = 0x0145;
inline constexpr std::uint16_t kLoad = 0x0148;
inline constexpr std::uint16_t kSpeakerName = 0x014D;
inline constexpr std::uint16_t kGateThreshold = 0x0157;
inline constexpr std::uint16_t kSaveSlot = 0x003B;
inline constexpr std::uint16_t kRecallSlot = 0x013B;
inline constexpr std::uint16_t kSlotNames = 0x023B;

inline constexpr std::uint16_t kIdentify = 0x0200;
inline constexpr std::uint16_t kPoll = 0x0206;
inline constexpr std::uint16_t kDumpRequest = 0x021B;
inline constexpr std::uint16_t kAfterFirstState = 0x031B;
inline constexpr std::uint16_t kBackupRequest = 0x0244;
inline constexpr std::uint16_t kFirRead = 0x022B;
inline constexpr std::uint16_t kFirReset = 0x062B;

// Built by other modules; listed to keep the vocabulary in one place.
inline constexpr std::uint16_t kFirUpload = 0x012B;
inline constexpr std::uint16_t kRestorePacket = 0x0144;
inline constexpr std::uint16_t kRestoreOpen = 0x0344;
}  // namespace code

// Bounds the page repeats for its controls.
inline constexpr float AMP_GAIN_MIN_DB = 30.0f;
inline constexpr float AMP_GAIN_MAX_DB = 48.0f;
inline constexpr float OUT_GAIN_MIN_DB = -18.0f;
inline constexpr float OUT_GAIN_MAX_DB = 0.0f;
inline constexpr std::int8_t NOISE_GATE_MIN_DB = -100;
inline constexpr std::int8_t NOISE_GATE_MAX_DB = 0;
inline constexpr float LOAD_MIN_OHM = 1.0f;
inline constexpr float LOAD_MAX_OHM = 100.0f;

// Wire bytes of the flags the device keeps inverted: this byte means true, 1 means false.
inline constexpr std::uint8_t kMutedByte = 0;    // mute_message: 0 = muted
inline constexpr std::uint8_t kGateOnByte = 0;   // gate_on_message: 0 = gate on
inline constexpr std::uint8_t kRmsAutoByte = 0;  // RmsAuto: 0 = automatic

inline constexpr std::size_t kDeviceNameWidth = 32;
inline constexpr std::size_t kSpeakerNameWidth = 16;
inline constexpr std::size_t kSlotNameWidth = 32;
inline constexpr std::size_t kSlotPayloadSize = 34;  // operation, slot, name field
inline constexpr std::uint8_t kSlotCount = 40;
inline constexpr std::uint8_t kEqBandCount = 10;
inline constexpr std::uint8_t kEqKindMax = 10;

// One EQ edit of one band; the command supplies channel, side and band.
struct EqChange {
    struct Kind {
        std::uint8_t kind = 0;
        bool enabled = false;
        bool operator==(const Kind&) const = default;
    };
    struct Boost {
        float value = 0;
        bool operator==(const Boost&) const = default;
    };
    struct Freq {
        float value = 0;
        bool operator==(const Freq&) const = default;
    };
    struct Q {
        float value = 0;
        bool operator==(const Q&) const = default;
    };
    struct Bypass {  // the whole EQ of the side; the band is not used
        bool bypass = false;
        bool operator==(const Bypass&) const = default;
    };
    std::variant<Kind, Boost, Freq, Q, Bypass> edit;

    bool operator==(const EqChange&) const = default;
};

// One edit of an output's limiter or load. Times are signed as the record carries them;
// limiter_message compares them as unsigned 16-bit, so a negative time is refused.
struct LimiterEdit {
    struct RmsThreshold {
        float value = 0;
        bool operator==(const RmsThreshold&) const = default;
    };
    struct RmsAttack {
        std::int16_t value = 0;
        bool operator==(const RmsAttack&) const = default;
    };
    struct RmsRelease {
        std::uint8_t value = 0;
        bool operator==(const RmsRelease&) const = default;
    };
    struct RmsBypass {
        bool value = false;
        bool operator==(const RmsBypass&) const = default;
    };
    struct RmsAuto {
        bool value = false;
        bool operator==(const RmsAuto&) const = default;
    };
    struct PeakThreshold {
        float value = 0;
        bool operator==(const PeakThreshold&) const = default;
    };
    struct PeakHold {
        std::int16_t value = 0;
        bool operator==(const PeakHold&) const = default;
    };
    struct PeakDecay {
        std::int16_t value = 0;
        bool operator==(const PeakDecay&) const = default;
    };
    struct PeakBypass {
        bool value = false;
        bool operator==(const PeakBypass&) const = default;
    };
    struct Load {
        float value = 0;
        bool operator==(const Load&) const = default;
    };
    std::variant<RmsThreshold, RmsAttack, RmsRelease, RmsBypass, RmsAuto, PeakThreshold, PeakHold,
                 PeakDecay, PeakBypass, Load>
        edit;

    bool operator==(const LimiterEdit&) const = default;
};

// One edit of an output's noise gate.
struct GateEdit {
    struct On {
        bool value = false;
        bool operator==(const On&) const = default;
    };
    struct Threshold {
        std::int8_t value = 0;
        bool operator==(const Threshold&) const = default;
    };
    std::variant<On, Threshold> edit;

    bool operator==(const GateEdit&) const = default;
};

// The "field" tag texts, in variant order (the order a reader lists them in).
inline constexpr std::array<std::string_view, 5> kEqChangeTags = {"kind", "boost", "freq", "q",
                                                                  "bypass"};
inline constexpr std::array<std::string_view, 10> kLimiterEditTags = {
    "rms_threshold",  "rms_attack", "rms_release", "rms_bypass",  "rms_auto",
    "peak_threshold", "peak_hold",  "peak_decay",  "peak_bypass", "load"};
inline constexpr std::array<std::string_view, 2> kGateEditTags = {"on", "threshold"};
static_assert(std::variant_size_v<decltype(EqChange::edit)> == kEqChangeTags.size());
static_assert(std::variant_size_v<decltype(LimiterEdit::edit)> == kLimiterEditTags.size());
static_assert(std::variant_size_v<decltype(GateEdit::edit)> == kGateEditTags.size());

// ---- Setting builders -------------------------------------------------------------------

// 0x0108, selector 0, f32. 30 <= gain <= 48, else VolumeOutOfRange.
Result<AmpMessage> amp_gain_message(std::uint8_t channel, float gain_db);

// 0x0109, f32. Selector 0 (channel volume): -24 <= level <= 6; any other selector (1 is
// the output gain): -18 <= level <= 0. Else VolumeOutOfRange.
Result<AmpMessage> volume_message(std::uint8_t channel, std::uint8_t selector, float level_db);

// 0x010A, one byte sent inverted (kMutedByte when muted). Never fails.
Result<AmpMessage> mute_message(std::uint8_t channel, std::uint8_t selector, bool muted);

// 0x010C, channel = output, sub-index = input, selector 0; f32 level then the enabled flag.
// -80 <= level <= 6, else VolumeOutOfRange.
Result<AmpMessage> route_message(std::uint8_t output, std::uint8_t input, float level_db,
                                 bool enabled);

// 0x010E selector 0, f32. 0 <= delay <= 100, else DelayOutOfRange.
Result<AmpMessage> input_delay_message(std::uint8_t input, float delay_ms);

// 0x010E selector 1, f32. 0 <= delay <= 20, else DelayOutOfRange.
Result<AmpMessage> output_delay_message(std::uint8_t output, float delay_ms);

// 0x0112 selector 1, flag byte. Never fails.
Result<AmpMessage> phase_message(std::uint8_t output, bool inverted);

// 0x011E, sub-index = band, selector = side; the kind byte, or its bitwise complement when
// disabled. kind <= 10 and band <= 9, else EqOutOfRange.
Result<AmpMessage> eq_kind_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                   std::uint8_t kind, bool enabled);

// 0x011F, f32. -24 <= boost <= 24 and band <= 9, else EqOutOfRange.
Result<AmpMessage> eq_boost_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                    float boost_db);

// 0x0120, f32. 20 <= frequency <= 20000 and band <= 9, else EqOutOfRange.
Result<AmpMessage> eq_freq_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                   float freq_hz);

// 0x0122, f32. 0.01 <= Q <= 20 and band <= 9, else EqOutOfRange.
Result<AmpMessage> eq_q_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                float q);

// 0x0124, sub-index 0, flag byte: the whole EQ of that side. Never fails.
Result<AmpMessage> eq_bypass_message(std::uint8_t channel, std::uint8_t side, bool bypass);

// Code and range by variant, selector 1, sub-index 0; LimiterOutOfRange when refused:
//   RmsThreshold 0x0127 f32 1..128.8     RmsAttack 0x0125 u16 1..2000
//   RmsRelease   0x0126 u8  2..32        RmsBypass 0x012E flag
//   RmsAuto      0x0130 inverted flag    PeakThreshold 0x012A f32 1.4..182
//   PeakHold     0x0128 u16 1..2000      PeakDecay 0x0129 u16 20..1000
//   PeakBypass   0x012F flag             Load 0x0148 f32 1..100
Result<AmpMessage> limiter_message(std::uint8_t output, const LimiterEdit& edit);

// 0x012C selector 1, flag byte. Never fails.
Result<AmpMessage> fir_bypass_message(std::uint8_t output, bool bypass);

// 0x013C, 32-byte field. 1 to 32 printable ASCII bytes, else InvalidName.
Result<AmpMessage> device_name_message(std::string_view name);

// 0x013E selector 0, f32 trim then f32 source delay. -80 <= trim <= 6 and the source delay
// finite (no other limit), else VolumeOutOfRange.
Result<AmpMessage> trim_message(std::uint8_t input, float trim_db, float source_delay_ms);

// 0x0145 selector 1, one byte sent inverted (kGateOnByte when on). Never fails.
Result<AmpMessage> gate_on_message(std::uint8_t output, bool on);

// 0x014D selector 1, 16-byte field. 0 to 16 printable ASCII bytes, else InvalidName.
Result<AmpMessage> speaker_name_message(std::uint8_t output, std::string_view name);

// 0x0157 selector 1, the signed byte. -100 <= threshold <= 0, else VolumeOutOfRange.
Result<AmpMessage> gate_threshold_message(std::uint8_t output, std::int8_t threshold_db);

// ---- Edit records to builders ------------------------------------------------------------

// Kind, Boost, Freq and Q go to the band's builder; Bypass to eq_bypass_message (band unused).
Result<AmpMessage> eq_change_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                     const EqChange& change);

// On to gate_on_message, Threshold to gate_threshold_message.
Result<AmpMessage> gate_edit_message(std::uint8_t output, const GateEdit& edit);

// ---- Requests without a value -------------------------------------------------------------

// Channel, sub-index, word and selector 0, no payload.
AmpMessage search_request();             // 0x0200, answered by identification replies
AmpMessage state_request();              // 0x021B, answered by a Dump
AmpMessage after_first_state_request();  // 0x031B, sent once after a device's first Dump
AmpMessage poll_request();               // 0x0206, answered by a heartbeat
AmpMessage backup_request();             // 0x0244, answered by backup packets

// 0x022B and 0x062B: read or reset one output's FIR. The channel as given (unchecked),
// sub-index 0, selector 1, no payload. The block read comes back as a reply of function
// 0x2B whose channel byte need not be the output's.
AmpMessage fir_read_message(std::uint8_t output);
AmpMessage fir_reset_message(std::uint8_t output);

// Whether the message is a FIR read as fir_read_message builds it, for any channel: code
// 0x022B, sub-index 0, word 0, selector 1, no payload.
bool is_fir_read(const AmpMessage& message);

// ---- Memory slots (function 0x3B, channel, sub-index and selector 0) ---------------------

// 0x003B (access 0), operation 1. slot <= 39 else NoSuchSlot(slot); then a name of 1 to 32
// printable ASCII bytes, else InvalidName.
Result<AmpMessage> save_slot_message(std::uint8_t slot, std::string_view name);

// 0x013B, operation 2, 32 zero bytes. slot <= 39 else NoSuchSlot(slot).
Result<AmpMessage> recall_slot_message(std::uint8_t slot);

// 0x023B, 34 zero bytes: asks for the slot-name directory.
AmpMessage slot_names_request();

// Whether a later write `b` sets what `a` sets, so that b may take a's place in a queue:
// same_setting, and for two stores (0x003B) also the same first two payload bytes
// (operation and slot), since a store names its slot in the payload.
bool same_write_target(const AmpMessage& a, const AmpMessage& b);

}  // namespace amp
