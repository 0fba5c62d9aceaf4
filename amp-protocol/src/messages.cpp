/*
 * Turns typed settings and requests into AmpMessage values ready for encoding. A builder for a
 * setting checks its ranges, then lets one of the small helpers make the payload and fill in the
 * address fields; a refused value yields an error and no message. The edit variants for equalizer,
 * limiter and gate are unpacked here and passed to the same builders or helpers. Requests without
 * parameters cannot fail and return a plain message. At the end, same_write_target tells whether
 * two messages would write to the same place.
 */
#include "amp/messages.hpp"

#include <algorithm>
#include <cmath>

#include "overloaded.hpp"

namespace amp {

namespace {

// Inclusive on both ends; NaN compares false and so fails.
bool within(float value, float low, float high) { return value >= low && value <= high; }

// The direct form, where 1 stands for true. Settings whose sense on the wire is given by a
// constant go through inverted_byte instead.
std::uint8_t flag(bool value) { return value ? 1 : 0; }

// true_byte must be 0 or 1. With 0, true is sent as 0 and false as 1; with 1 it is the other way
// round.
std::uint8_t inverted_byte(bool value, std::uint8_t true_byte) {
    return value ? true_byte : static_cast<std::uint8_t>(1 - true_byte);
}

// The common end of the builders here. word stays 0, so a setting is addressed by code, channel,
// sub_index and selector alone.
AmpMessage message(std::uint16_t code, std::uint8_t channel, std::uint8_t sub_index,
                   std::uint8_t selector, Bytes payload) {
    return AmpMessage{.code = code,
                      .channel = channel,
                      .sub_index = sub_index,
                      .word = 0,
                      .selector = selector,
                      .payload = std::move(payload)};
}

Bytes f32_payload(float value) {
    Bytes out;
    ByteWriter(out).f32(value);
    return out;
}

Bytes u16_payload(std::uint16_t value) {
    Bytes out;
    ByteWriter(out).u16(value);
    return out;
}

// Space to tilde, so control characters, DEL and bytes from 0x80 up fail. The cast matters because
// char may be signed and such bytes would then be negative. An empty text passes, which leaves the
// minimum length to name_field.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b <= 0x7E;
    });
}

// The text zero-filled to width, or InvalidName when its length or a byte is not allowed.
Result<Bytes> name_field(std::string_view name, std::size_t min_length, std::size_t width) {
    // A name of exactly width bytes is accepted and then has no terminating zero.
    if (name.size() < min_length || name.size() > width || !printable_ascii(name)) {
        return std::unexpected(error::InvalidName{});
    }
    Bytes out(name.begin(), name.end());
    out.resize(width, 0);
    return out;
}

// The caller has already evaluated the range check and picked the error, so this merely chooses
// between the refusal and the message. It lets each float setting state its limits in one
// expression.
Result<AmpMessage> checked_f32(bool accepted, ProtocolError refusal, std::uint16_t code,
                               std::uint8_t channel, std::uint8_t sub_index, std::uint8_t selector,
                               float value) {
    if (!accepted) {
        return std::unexpected(std::move(refusal));
    }
    return message(code, channel, sub_index, selector, f32_payload(value));
}

Result<AmpMessage> eq_f32(std::uint16_t code, std::uint8_t channel, std::uint8_t side,
                          std::uint8_t band, float value, float low, float high) {
    // The band travels in sub_index and the side in selector; the parameter order differs from
    // that of checked_f32, so take care when changing either.
    return checked_f32(within(value, low, high) && band < kEqBandCount, error::EqOutOfRange{}, code,
                       channel, band, side, value);
}

Result<AmpMessage> limiter_f32(std::uint16_t code, std::uint8_t output, float value, float low,
                               float high) {
    return checked_f32(within(value, low, high), error::LimiterOutOfRange{}, code, output, 0,
                       kOutputSide, value);
}

// Times arrive signed; as unsigned 16-bit a negative one lies above 32767 and is refused.
Result<AmpMessage> limiter_u16(std::uint16_t code, std::uint8_t output, std::int16_t value,
                               std::uint16_t low, std::uint16_t high) {
    // -1 becomes 65535, above the upper limit. This works as long as high stays below 32768.
    const auto time = static_cast<std::uint16_t>(value);
    if (time < low || time > high) {
        return std::unexpected(error::LimiterOutOfRange{});
    }
    return message(code, output, 0, kOutputSide, u16_payload(time));
}

// Takes a byte that is already encoded and checks nothing; range tests belong in the caller.
Result<AmpMessage> output_flag(std::uint16_t code, std::uint8_t output, std::uint8_t byte) {
    return message(code, output, 0, kOutputSide, Bytes{byte});
}

}  // namespace

Result<AmpMessage> amp_gain_message(std::uint8_t channel, float gain_db) {
    return checked_f32(within(gain_db, AMP_GAIN_MIN_DB, AMP_GAIN_MAX_DB), error::VolumeOutOfRange{},
                       code::kAmpGain, channel, 0, kInputSide, gain_db);
}

Result<AmpMessage> volume_message(std::uint8_t channel, std::uint8_t selector, float level_db) {
    // Selector 0 has its own range of -24 to 6 dB; other selectors use the output gain limits. The
    // selector itself is passed on unchanged.
    const bool accepted = selector == 0 ? within(level_db, -24.0f, 6.0f)
                                        : within(level_db, OUT_GAIN_MIN_DB, OUT_GAIN_MAX_DB);
    return checked_f32(accepted, error::VolumeOutOfRange{}, code::kVolume, channel, 0, selector,
                       level_db);
}

// No value can be refused here; the Result return type matches the other setting builders.
Result<AmpMessage> mute_message(std::uint8_t channel, std::uint8_t selector, bool muted) {
    return message(code::kMute, channel, 0, selector, Bytes{inverted_byte(muted, kMutedByte)});
}

// The output is the channel and the input goes into sub_index, so each crosspoint is a setting of
// its own. Level and switch share one payload: four bytes of float, then the flag, which means
// that changing one always resends the other.
Result<AmpMessage> route_message(std::uint8_t output, std::uint8_t input, float level_db,
                                 bool enabled) {
    if (!within(level_db, -80.0f, 6.0f)) {
        return std::unexpected(error::VolumeOutOfRange{});
    }
    Bytes payload = f32_payload(level_db);
    payload.push_back(flag(enabled));
    return message(code::kRoute, output, input, 0, std::move(payload));
}

Result<AmpMessage> input_delay_message(std::uint8_t input, float delay_ms) {
    // Inputs may be delayed by up to 100 ms, outputs by 20 ms. Both use the same code, and the
    // selector tells them apart.
    return checked_f32(within(delay_ms, 0.0f, 100.0f), error::DelayOutOfRange{}, code::kDelay,
                       input, 0, kInputSide, delay_ms);
}

Result<AmpMessage> output_delay_message(std::uint8_t output, float delay_ms) {
    return checked_f32(within(delay_ms, 0.0f, 20.0f), error::DelayOutOfRange{}, code::kDelay,
                       output, 0, kOutputSide, delay_ms);
}

Result<AmpMessage> phase_message(std::uint8_t output, bool inverted) {
    return output_flag(code::kPhase, output, flag(inverted));
}

Result<AmpMessage> eq_kind_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                   std::uint8_t kind, bool enabled) {
    if (kind > kEqKindMax || band >= kEqBandCount) {
        return std::unexpected(error::EqOutOfRange{});
    }
    // A disabled band still carries its kind, as the bitwise complement: kind 0 is sent as 0x00
    // when enabled and as 0xFF when disabled. The cast is needed because ~ works on int and would
    // give -1.
    const auto byte = enabled ? kind : static_cast<std::uint8_t>(~kind);
    return message(code::kEqKind, channel, band, side, Bytes{byte});
}

Result<AmpMessage> eq_boost_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                    float boost_db) {
    return eq_f32(code::kEqBoost, channel, side, band, boost_db, -24.0f, 24.0f);
}

Result<AmpMessage> eq_freq_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                   float freq_hz) {
    return eq_f32(code::kEqFreq, channel, side, band, freq_hz, 20.0f, 20000.0f);
}

Result<AmpMessage> eq_q_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                float q) {
    // The lower limit lies above zero, so a Q of 0 is refused.
    return eq_f32(code::kEqQ, channel, side, band, q, 0.01f, 20.0f);
}

// Applies to the whole side of a channel, hence sub_index 0 where the other equalizer messages put
// the band.
Result<AmpMessage> eq_bypass_message(std::uint8_t channel, std::uint8_t side, bool bypass) {
    return message(code::kEqBypass, channel, 0, side, Bytes{flag(bypass)});
}

// Each limiter setting has its own code and range; all are sent to the output side. The
// alternatives must produce the same return type for std::visit.
Result<AmpMessage> limiter_message(std::uint8_t output, const LimiterEdit& edit) {
    using E = LimiterEdit;
    return std::visit(
        Overloaded{
            [&](const E::RmsThreshold& e) {
                return limiter_f32(code::kRmsThreshold, output, e.value, 1.0f, 128.8f);
            },
            [&](const E::RmsAttack& e) {
                return limiter_u16(code::kRmsAttack, output, e.value, 1, 2000);
            },
            [&](const E::RmsRelease& e) -> Result<AmpMessage> {
                // Release is sent as a single byte from 2 to 32, unlike attack, which takes two
                // bytes.
                if (e.value < 2 || e.value > 32) {
                    return std::unexpected(error::LimiterOutOfRange{});
                }
                return output_flag(code::kRmsRelease, output, e.value);
            },
            [&](const E::RmsBypass& e) {
                return output_flag(code::kRmsBypass, output, flag(e.value));
            },
            [&](const E::RmsAuto& e) {
                // This switch is encoded through kRmsAutoByte, while the two bypass switches send
                // 1 for true.
                return output_flag(code::kRmsAuto, output, inverted_byte(e.value, kRmsAutoByte));
            },
            [&](const E::PeakThreshold& e) {
                return limiter_f32(code::kPeakThreshold, output, e.value, 1.4f, 182.0f);
            },
            [&](const E::PeakHold& e) {
                return limiter_u16(code::kPeakHold, output, e.value, 1, 2000);
            },
            [&](const E::PeakDecay& e) {
                return limiter_u16(code::kPeakDecay, output, e.value, 20, 1000);
            },
            [&](const E::PeakBypass& e) {
                return output_flag(code::kPeakBypass, output, flag(e.value));
            },
            [&](const E::Load& e) {
                return limiter_f32(code::kLoad, output, e.value, LOAD_MIN_OHM, LOAD_MAX_OHM);
            },
        },
        edit.edit);
}

Result<AmpMessage> fir_bypass_message(std::uint8_t output, bool bypass) {
    return output_flag(code::kFirBypass, output, flag(bypass));
}

Result<AmpMessage> device_name_message(std::string_view name) {
    // At least one character is required. The field is sent at full width, so zeros overwrite what
    // a longer earlier name left behind.
    auto field = name_field(name, 1, kDeviceNameWidth);
    if (!field) {
        return std::unexpected(field.error());
    }
    return message(code::kDeviceName, 0, 0, 0, std::move(*field));
}

Result<AmpMessage> trim_message(std::uint8_t input, float trim_db, float source_delay_ms) {
    // The delay has no range here, but NaN and infinity are refused. The trim check also refuses
    // NaN, since its comparisons fail.
    if (!within(trim_db, -80.0f, 6.0f) || !std::isfinite(source_delay_ms)) {
        return std::unexpected(error::VolumeOutOfRange{});
    }
    Bytes payload;
    ByteWriter out(payload);
    // Both floats go into one payload, trim first, for eight bytes in all.
    out.f32(trim_db);
    out.f32(source_delay_ms);
    return message(code::kTrim, input, 0, kInputSide, std::move(payload));
}

Result<AmpMessage> gate_on_message(std::uint8_t output, bool on) {
    return output_flag(code::kGateOn, output, inverted_byte(on, kGateOnByte));
}

Result<AmpMessage> speaker_name_message(std::uint8_t output, std::string_view name) {
    // The minimum of 0 permits an empty name, which goes out as a field of zeros; a device name
    // needs at least one character.
    auto field = name_field(name, 0, kSpeakerNameWidth);
    if (!field) {
        return std::unexpected(field.error());
    }
    return message(code::kSpeakerName, output, 0, kOutputSide, std::move(*field));
}

Result<AmpMessage> gate_threshold_message(std::uint8_t output, std::int8_t threshold_db) {
    if (threshold_db < NOISE_GATE_MIN_DB || threshold_db > NOISE_GATE_MAX_DB) {
        return std::unexpected(error::VolumeOutOfRange{});
    }
    // The cast keeps the two's complement bits, so -50 is sent as 0xCE.
    return output_flag(code::kGateThreshold, output, static_cast<std::uint8_t>(threshold_db));
}

// Range checks stay in the builders called here, so an edit and a direct call accept the same
// values. Bypass ignores band, which may then hold any number.
Result<AmpMessage> eq_change_message(std::uint8_t channel, std::uint8_t side, std::uint8_t band,
                                     const EqChange& change) {
    using E = EqChange;
    return std::visit(
        Overloaded{
            [&](const E::Kind& e) {
                return eq_kind_message(channel, side, band, e.kind, e.enabled);
            },
            [&](const E::Boost& e) { return eq_boost_message(channel, side, band, e.value); },
            [&](const E::Freq& e) { return eq_freq_message(channel, side, band, e.value); },
            [&](const E::Q& e) { return eq_q_message(channel, side, band, e.value); },
            [&](const E::Bypass& e) { return eq_bypass_message(channel, side, e.bypass); },
        },
        change.edit);
}

// A new alternative in GateEdit needs its own handler here before this compiles.
Result<AmpMessage> gate_edit_message(std::uint8_t output, const GateEdit& edit) {
    return std::visit(
        Overloaded{
            [&](const GateEdit::On& e) { return gate_on_message(output, e.value); },
            [&](const GateEdit::Threshold& e) { return gate_threshold_message(output, e.value); },
        },
        edit.edit);
}

// The five requests from here on differ in their code alone; address fields are zero and the
// payload is empty.
AmpMessage search_request() { return message(code::kIdentify, 0, 0, 0, {}); }

AmpMessage state_request() { return message(code::kDumpRequest, 0, 0, 0, {}); }

AmpMessage after_first_state_request() { return message(code::kAfterFirstState, 0, 0, 0, {}); }

AmpMessage poll_request() { return message(code::kPoll, 0, 0, 0, {}); }

AmpMessage backup_request() { return message(code::kBackupRequest, 0, 0, 0, {}); }

AmpMessage fir_read_message(std::uint8_t output) {
    return message(code::kFirRead, output, 0, kOutputSide, {});
}

// Has the same address as a read of that output, so the code is all that separates the two.
AmpMessage fir_reset_message(std::uint8_t output) {
    return message(code::kFirReset, output, 0, kOutputSide, {});
}

// The reference is built from the message's own channel, so a read for any output matches, while
// the other fields must equal what fir_read_message produces.
bool is_fir_read(const AmpMessage& message) { return message == fir_read_message(message.channel); }

namespace {

// Payload operation, slot, name zero-filled to 32 bytes. Checks nothing: a longer name is cut
// (the checked builders never pass one).
AmpMessage slot_message(std::uint16_t slot_code, std::uint8_t operation, std::uint8_t slot,
                        std::string_view name) {
    // The first byte selects the operation: 1 saves, 2 recalls and 0 asks for the names.
    // same_write_target relies on these two bytes standing first.
    Bytes payload{operation, slot};
    const std::string_view kept = name.substr(0, kSlotNameWidth);
    payload.insert(payload.end(), kept.begin(), kept.end());
    // Pads the name with zeros and gives the three operations the same payload length.
    payload.resize(kSlotPayloadSize, 0);
    return message(slot_code, 0, 0, 0, std::move(payload));
}

}  // namespace

Result<AmpMessage> save_slot_message(std::uint8_t slot, std::string_view name) {
    // Slots count from 0, so kSlotCount itself is already out of range.
    if (slot >= kSlotCount) {
        return std::unexpected(error::NoSuchSlot{slot});
    }
    // name_field serves as a check here; its padded result is dropped because slot_message pads
    // the name itself.
    if (auto field = name_field(name, 1, kSlotNameWidth); !field) {
        return std::unexpected(field.error());
    }
    return slot_message(code::kSaveSlot, 1, slot, name);
}

Result<AmpMessage> recall_slot_message(std::uint8_t slot) {
    if (slot >= kSlotCount) {
        return std::unexpected(error::NoSuchSlot{slot});
    }
    return slot_message(code::kRecallSlot, 2, slot, {});
}

AmpMessage slot_names_request() { return slot_message(code::kSlotNames, 0, 0, {}); }

// For most codes the address fields decide. A save keeps its slot in the payload, where
// same_setting does not look, so operation and slot are compared as well: two saves to slot 1
// under different names share a target, saves to slots 1 and 2 do not.
bool same_write_target(const AmpMessage& a, const AmpMessage& b) {
    if (!same_setting(a, b)) return false;
    if (a.code != code::kSaveSlot) return true;
    auto slot_key = [](const AmpMessage& m) {
        // Limited to the payload's size, because first() must not ask for more bytes than there
        // are.
        return ByteView(m.payload).first(std::min<std::size_t>(2, m.payload.size()));
    };
    return std::ranges::equal(slot_key(a), slot_key(b));
}

}  // namespace amp
