/*
 * Turns raw reply payloads from the amplifier into typed structs. decode_reply is the entry point:
 * it picks a parser by the function byte and wraps the outcome in one Reply type. parse_dump calls
 * parse_channel for each channel, which hands the limiter and EQ blocks to parse_limiter and
 * parse_eq; both also serve the speaker preset. The whole-payload parsers check the size first and
 * report a wrong one as an error value, while the block and channel parsers throw
 * std::out_of_range. Fields are mostly read in sequence, so the order of the reads is the wire
 * layout.
 */
#include "amp/parse.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "amp/text.hpp"

namespace amp {

namespace {

// Throws instead of returning an error: a caller that has already checked the total size never
// sees it fire.
void require(ByteView run, std::size_t minimum, const char* what) {
    if (run.size() < minimum) {
        throw std::out_of_range(
            fmt::format("{}: {} bytes given, {} needed", what, run.size(), minimum));
    }
}

// The range must lie inside data, since subspan checks nothing; callers check the size first. The
// text ends at the first zero byte or at the full width.
std::string text_at(ByteView data, std::size_t offset, std::size_t width) {
    return decode_text_field(data.subspan(offset, width));
}

// The comparison acts as an exclusive or: with inverted set, byte 0 gives true and byte 1 gives
// false; without it, 0 gives false.
bool flag(std::uint8_t byte, bool inverted) { return (byte != 0) != inverted; }

// Offsets in the identification reply.
constexpr std::size_t kMachineName = 0;
constexpr std::size_t kInfoName = 32;
constexpr std::size_t kInfoNameSize = 32;
constexpr std::size_t kMac = 64;
constexpr std::size_t kMacSize = 6;
constexpr std::size_t kGainMax = 70;  // then analog inputs, digital inputs, outputs

// Reads N consecutive floats and leaves the reader just behind them, so calls can follow one
// another.
template <std::size_t N>
std::array<float, N> floats(ByteReader& in) {
    std::array<float, N> out{};
    for (float& value : out) value = in.f32();
    return out;
}

}  // namespace

// The run must begin record::kLimiter bytes before the block, not at the block itself. A whole
// channel record therefore fits as it is, and other layouts have to shift their start to match.
Limiter parse_limiter(ByteView run) {
    require(run, record::kLimiter + limiter_block::kSize, "limiter block");
    ByteReader in(run, record::kLimiter);
    Limiter limiter;
    limiter.rms.attack_ms = in.u16();
    limiter.rms.release_factor = in.u8();
    limiter.rms.threshold_v = in.f32();
    limiter.rms.bypass = in.u8() != 0;
    limiter.rms.auto_ = flag(in.u8(), kDumpRmsAutoInverted);
    limiter.rms.max_v = in.f32();
    limiter.peak.hold_ms = in.u16();
    limiter.peak.decay_ms = in.u16();
    limiter.peak.threshold_v = in.f32();
    limiter.peak.bypass = in.u8() != 0;
    limiter.peak.max_v = in.f32();
    return limiter;
}

// The run starts at the block and may be longer; only the first eq_block::kSize bytes matter. Each
// band takes 14 bytes: kind, three floats and the reset byte.
Eq parse_eq(ByteView run) {
    require(run, eq_block::kSize, "EQ block");
    ByteReader in(run);
    Eq eq;
    for (EqBand& band : eq.bands) {
        // The sign carries the enabled state and a disabled band stores the bitwise complement of
        // its kind. Kind 3 is 0x03 when enabled and 0xFC (-4) when disabled, and ~-4 gives 3
        // again. Complementing rather than negating lets kind 0 be disabled too, as -1.
        const std::int8_t kind = in.i8();
        band.enabled = kind >= 0;
        band.kind = static_cast<std::uint8_t>(kind >= 0 ? kind : ~kind);
        band.boost_db = in.f32();
        band.freq_hz = in.f32();
        band.q = in.f32();
        // Without this step every later band, and the bypass byte, would be read one byte off per
        // band.
        in.skip(1);  // the reset byte
    }
    eq.bypass = in.u8() != 0;
    return eq;
}

// Gathers one channel from two places: its own record, and the per-channel arrays elsewhere in the
// Dump. Channel counts from 0.
ChannelState parse_channel(ByteView dump, std::size_t channel) {
    require(dump, kDumpSize, "Dump");
    if (channel >= kChannelCount) {
        throw std::out_of_range(fmt::format("channel {} of a Dump", channel));
    }
    const ByteView r = dump.subspan(dump::channel_record(channel), record::kSize);
    ChannelState c;
    ByteReader in(r);
    c.trim_db = in.f32();
    c.source_delay_ms = in.f32();
    // The seeks jump over stretches of the record that are not decoded here; between two seeks the
    // fields are adjacent, so a read added or removed shifts those after it.
    in.seek(record::kRouting);
    for (RoutingEntry& entry : c.routing) {
        entry.level_db = in.f32();
        entry.enabled = in.u8() != 0;
    }
    c.volume_out_db = in.f32();
    c.output_active = in.u8() != 0;
    in.seek(record::kDelayIn);
    c.delay_in_ms = in.f32();
    c.delay_out_ms = in.f32();
    c.inverted = in.u8() != 0;
    // parse_limiter adds the limiter offset itself and gets the whole record, whereas parse_eq
    // expects a view that starts at its block.
    c.limiter = parse_limiter(r);
    c.eq_in = parse_eq(r.subspan(record::kEqIn));
    c.eq_out = parse_eq(r.subspan(record::kEqOut));
    in.seek(record::kFirBypass);
    c.fir_bypass = in.u8() != 0;
    c.volume_in_db = in.f32();
    c.noise_gate_on = flag(in.u8(), kDumpNoiseGateInverted);
    c.load_ohm = in.f32();
    c.source_name = text_at(r, record::kSourceName, record::kNameSize);
    c.speaker_name = text_at(r, record::kSpeakerName, record::kNameSize);

    // These values are stored as arrays over the channels, outside the records, so they need
    // offsets into the whole Dump. Flags and gate levels take one byte per channel, gains four:
    // channel 2 has its gain at kAmpGain + 8.
    ByteReader system(dump);
    system.seek(dump::kInputActive + channel);
    c.input_active = system.u8() != 0;
    system.seek(dump::kAmpGain + 4 * channel);
    c.amp_gain_db = system.f32();
    system.seek(dump::kNoiseGateDb + channel);
    c.noise_gate_db = system.i8();
    return c;
}

// The exact size check comes first, so the size and channel checks in parse_channel cannot throw
// from here.
Result<DeviceState> parse_dump(ByteView payload) {
    if (payload.size() != kDumpSize) {
        return std::unexpected(error::UnsupportedLength{"Dump", payload.size()});
    }
    DeviceState state;
    for (std::size_t i = 0; i < kChannelCount; ++i) {
        state.channels[i] = parse_channel(payload, i);
    }
    state.name = text_at(payload, dump::kName, dump::kNameSize);
    state.standby = payload[dump::kStandby] != 0;
    state.scene = text_at(payload, dump::kScene, dump::kSceneSize);
    return state;
}

// Two exact sizes are accepted. Only the longer one ends with a fan value; for the shorter one
// h.fan keeps its initial state.
Result<Heartbeat> parse_heartbeat(ByteView payload) {
    if (payload.size() != kHeartbeatSize && payload.size() != kHeartbeatWithFanSize) {
        return std::unexpected(error::UnsupportedLength{"Heartbeat", payload.size()});
    }
    ByteReader in(payload);
    Heartbeat h;
    h.temperatures = floats<5>(in);
    h.output_voltage = floats<4>(in);
    h.output_current = floats<4>(in);
    for (auto& state : h.channel_states) state = in.u8();
    h.input_levels = floats<4>(in);
    h.limiters = floats<4>(in);
    for (auto& state : h.input_states) state = in.i8();
    if (payload.size() == kHeartbeatWithFanSize) {
        h.fan = in.f32();
    }
    return h;
}

// Only a minimum size is required, so a longer reply is accepted and its extra bytes are ignored.
Result<DeviceInfo> parse_identify_reply(ByteView payload) {
    if (payload.size() < kIdentifyMinSize) {
        return std::unexpected(error::TooShort{payload.size(), kIdentifyMinSize});
    }
    DeviceInfo info;
    info.machine_name = text_at(payload, kMachineName, kInfoNameSize);
    info.name = text_at(payload, kInfoName, kInfoNameSize);
    const ByteView mac = payload.subspan(kMac, kMacSize);
    info.mac = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2],
                           mac[3], mac[4], mac[5]);
    ByteReader in(payload, kGainMax);
    info.gain_max = in.u8();
    info.analog_inputs = in.u8();
    info.digital_inputs = in.u8();
    info.outputs = in.u8();
    return info;
}

// The payload holds just the level; the channel number comes from the message around it.
Result<LevelReading> parse_level(std::uint8_t channel, ByteView payload) {
    if (payload.size() != kLevelSize) {
        return std::unexpected(error::UnsupportedLength{"Pegel", payload.size()});
    }
    ByteReader in(payload);
    return LevelReading{.channel = channel, .db = in.f32()};
}

// Returns nothing rather than an error when size or marker differ, because other memory replies
// share the function byte. The size is tested first, so payload[0] is not touched on an empty
// payload.
std::optional<std::string> parse_scene_name(ByteView payload) {
    if (payload.size() != kSceneReplySize || payload[0] != kSceneReplyMarker) {
        return std::nullopt;
    }
    return text_at(payload, 2, kSceneReplySize - 2);
}

// The cast can yield a value that matches no listed kind; the switch folds those into Other, so
// callers only meet the kinds named here.
ReplyKind reply_kind(const AmpMessage& reply) {
    // The kinds are numbered by their function bytes.
    const auto kind = static_cast<ReplyKind>(reply.function());
    switch (kind) {
        case ReplyKind::Identify:
        case ReplyKind::Heartbeat:
        case ReplyKind::Level:
        case ReplyKind::Dump:
        case ReplyKind::FirBlock:
        case ReplyKind::Memory:
        case ReplyKind::BackupPacket:
            return kind;
        default:
            return ReplyKind::Other;
    }
}

Result<Reply> decode_reply(const AmpMessage& reply) {
    const ReplyKind kind = reply_kind(reply);
    const ByteView payload = reply.payload;
    // Moves a parsed value of whatever type into Reply, or passes its error on unchanged, which
    // spares each case the same check.
    auto lift = [](auto decoded) -> Result<Reply> {
        if (!decoded) return std::unexpected(decoded.error());
        return Reply{*std::move(decoded)};
    };
    switch (kind) {
        case ReplyKind::Identify:
            return lift(parse_identify_reply(payload));
        case ReplyKind::Heartbeat:
            return lift(parse_heartbeat(payload));
        case ReplyKind::Level:
            return lift(parse_level(reply.channel, payload));
        case ReplyKind::Dump:
            return lift(parse_dump(payload));
        case ReplyKind::Memory:
            if (auto scene = parse_scene_name(payload)) {
                return Reply{SceneReply{*std::move(scene)}};
            }
            // A memory reply that is not a scene name is still a valid reply, so it comes back
            // undecoded, not as an error.
            return Reply{UndecodedReply{kind}};
        default:
            return Reply{UndecodedReply{kind}};
    }
}

}  // namespace amp
