/*
 * Computes meter readings that move like music from the seed, the address, the Dump and the time.
 * music_heartbeat() derives a key for the song and one for each channel, asks input_dbu() for the
 * level at that moment, and carries it through the gain, mute, limiter and load. No state is kept
 * between calls, so the same arguments give the same bytes, and calls may skip or repeat times.
 */
#include "amp_sim/music.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "amp_sim/device.hpp"

namespace amp_sim {

namespace {

constexpr std::size_t kChannels = 4;
constexpr std::size_t kAmpGain = 2216;
constexpr double kDbuVolts = 0.7746;
constexpr double kReportedInputDb = -8.06;  // a 0 dBu input at 36 dB gain reads -8.06 dBV
constexpr double kReportGainDb = 36;

std::uint64_t mix(std::uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A repeatable number in [0, 1) for (key, n).
double unit(std::uint64_t key, std::int64_t n) {
    // Shifting by 11 leaves 53 bits, as many as a double holds exactly; times 2^-53 that stays
    // below 1.
    return static_cast<double>(mix(key ^ mix(static_cast<std::uint64_t>(n))) >> 11) * 0x1p-53;
}

float get_f32(ByteView b, std::size_t at, float otherwise) {
    if (at + 4 > b.size()) return otherwise;
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) raw |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    const float v = std::bit_cast<float>(raw);
    return std::isfinite(v) ? v : otherwise;
}

void put_f32(Bytes& b, std::size_t at, double v) {
    const auto raw = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

// The input level in dBu of one channel's part of the song, or nothing while it rests.
std::optional<double> input_dbu(std::uint64_t song, std::uint64_t part, double t) {
    // Negative numbers are for values that hold for the whole song, so they do not meet the
    // section and jitter numbers, which start at 0.
    const double bpm = 96 + 48 * unit(song, -1);
    const double beat = t * bpm / 60;
    const auto beat_index = static_cast<std::int64_t>(std::floor(beat));
    const std::int64_t section = beat_index / 32;  // eight bars of four beats
    // The tempo comes from the song, so all channels change section together, but each draws its
    // own loudness. A draw of 0.6 gives index 2 (0.6 * 3.999 = 2.4), so -5 dBu; below 0.1 the part
    // rests.
    const double loudness = unit(part, section);
    if (loudness < 0.1) return std::nullopt;
    static constexpr double kSections[] = {-20, -12, -5, 0};
    const double base = kSections[static_cast<std::size_t>(loudness * 3.999)];
    const double period = 6 + 8 * unit(part, -2);
    const double phrase = 3 * std::sin(2 * M_PI * (t / period + unit(part, -3)));
    // A kick on every beat, a smaller hit between, each decaying in about 0.12 s.
    const double since_beat = (beat - std::floor(beat)) * 60 / bpm;
    const double half_beat = 30 / bpm;
    const double since_hit = since_beat < half_beat ? since_beat : since_beat - half_beat;
    const double hit = since_beat < half_beat ? 9 : 4;
    // Starts at +5 dB on the beat and 0 dB on the half beat, then falls toward -4 dB.
    const double envelope = hit * std::exp(-since_hit / 0.12) - 4;
    const double jitter = 3 * (unit(part, static_cast<std::int64_t>(std::floor(t * 20))) - 0.5);
    return std::min(base + phrase + envelope + jitter, 10.0);
}

}  // namespace

Bytes music_heartbeat(ByteView base, ByteView dump, std::uint64_t seed, std::uint32_t ip,
                      double seconds) {
    Bytes hb(base.begin(), base.end());
    if (hb.size() != 92 && hb.size() != 96) return hb;
    const std::uint64_t song = mix(seed);
    const std::uint64_t amp = mix(song ^ ip);
    for (std::size_t i = 0; i < kChannels; ++i) {
        const std::uint64_t part = mix(amp + i);
        const double gain_db = get_f32(dump, kAmpGain + 4 * i, 32.0f);
        const std::size_t record = channel_record(i);
        // A Dump of another size may not reach this byte, so it counts as not muted.
        const bool muted = dump.size() == kDumpBytes && dump[record + 48] == 0;
        const float load = get_f32(dump, record + 374, 8.0f);
        double reported_in = 0, volts = 0, reduction_db = 0;
        if (const auto dbu = input_dbu(song, part, seconds)) {
            const double in = kDbuVolts * std::pow(10.0, *dbu / 20);
            reported_in = in * std::pow(10.0, (kReportedInputDb + gain_db - kReportGainDb) / 20);
            volts = muted ? 0 : in * std::pow(10.0, gain_db / 20);
            // Above the limit, ten decibels more in give one more out. At twice the limit, 6.02 dB
            // over, held is 2^0.1 = 1.07 times the limit and the reduction is 5.42 dB.
            if (volts > kMusicLimitVolts) {
                const double over = volts / kMusicLimitVolts;
                const double held = kMusicLimitVolts * std::pow(over, 0.1);
                reduction_db = 20 * std::log10(volts / held);
                volts = held;
            }
        }
        put_f32(hb, 20 + 4 * i, volts);
        put_f32(hb, 36 + 4 * i, load > 0 ? volts / load : 0);
        put_f32(hb, 56 + 4 * i, reported_in);
        put_f32(hb, 72 + 4 * i, -reduction_db);
    }
    return hb;
}

}  // namespace amp_sim
