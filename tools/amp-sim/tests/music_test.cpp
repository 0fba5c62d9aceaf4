/*
 * Drives music_heartbeat directly with a base heartbeat, a dump, a seed, an amplifier address and
 * a time in seconds, so no simulator or clock is needed. Readings are decoded from the returned
 * bytes and held against ranges, against the base and against each other. Because the result
 * depends only on these arguments, two calls that differ in one of them show what that argument
 * does.
 */
#include "amp_sim/music.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

#include "amp_sim/device.hpp"

namespace amp_sim {
namespace {

constexpr std::uint32_t kIp = 0x7F000702;  // 127.0.7.2

// Assembles the value from its lowest byte upwards, so the decoding does not depend on the host's
// byte order.
float f32_at(ByteView b, std::size_t at) {
    std::uint32_t raw = 0;
    for (std::size_t i = 0; i < 4; ++i) raw |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return std::bit_cast<float>(raw);
}

struct Reading {
    float volts, amps, input, limiter;
};

// Each meter is a row of four floats, one per channel, so channel 2 has its volts at 20 + 8 = 28
// and its limiter at 72 + 8 = 80.
Reading channel(ByteView hb, std::size_t i) {
    return {f32_at(hb, 20 + 4 * i), f32_at(hb, 36 + 4 * i), f32_at(hb, 56 + 4 * i),
            f32_at(hb, 72 + 4 * i)};
}

TEST(SimMusic, LevelsMoveLikeMusicWithinTheAmplifiersRanges) {
    const Bytes base = default_heartbeat();
    const Bytes dump = default_dump("Music");
    for (std::size_t i = 0; i < 4; ++i) {
        float low = 1e9f, high = 0;
        std::size_t limited = 0, changes = 0;
        // No input reading is negative, so the first one counts as a change.
        float before = -1;
        for (int step = 0; step < 6000; ++step) {  // five minutes at 20 heartbeats a second
            const Bytes hb = music_heartbeat(base, dump, 7, kIp, step * 0.05);
            const Reading r = channel(hb, i);
            ASSERT_GE(r.input, 0) << i << " at " << step;
            ASSERT_GE(r.volts, 0) << i << " at " << step;
            ASSERT_LE(r.volts, kMusicLimitVolts * 1.1f) << i << " at " << step;
            ASSERT_LE(r.limiter, 0) << i << " at " << step;
            ASSERT_FLOAT_EQ(r.amps, r.volts / 8) << i << " at " << step;  // 8 ohm loads
            if (r.limiter < 0) {
                ++limited;
                ASSERT_GT(r.volts, kMusicLimitVolts) << i << " at " << step;
            }
            // Silence is left out of the span, since a low of 0 would make the ratio below
            // infinite.
            if (r.input > 0) {
                low = std::min(low, r.input);
                high = std::max(high, r.input);
            }
            changes += r.input != before;
            before = r.input;
            ASSERT_EQ(f32_at(hb, 0), f32_at(base, 0));    // temperatures kept
            ASSERT_EQ(f32_at(hb, 92), f32_at(base, 92));  // and the fan
        }
        // More than 20 dB means the loudest reading is over ten times the quietest one that is not
        // silent.
        EXPECT_GT(20 * std::log10(high / low), 20) << "channel " << i << " spans under 20 dB";
        EXPECT_GT(changes, 3000u) << "channel " << i;
        EXPECT_GT(limited, 0u) << "channel " << i << " never limits";
    }
}

TEST(SimMusic, TheSongIsTheSeedsAndEachAmplifierPlaysItsOwnPart) {
    const Bytes base = default_heartbeat(false);
    const Bytes dump = default_dump("Music");
    EXPECT_EQ(music_heartbeat(base, dump, 7, kIp, 12.3), music_heartbeat(base, dump, 7, kIp, 12.3));
    EXPECT_NE(music_heartbeat(base, dump, 7, kIp, 12.3), music_heartbeat(base, dump, 8, kIp, 12.3));
    EXPECT_NE(music_heartbeat(base, dump, 7, kIp, 12.3),
              music_heartbeat(base, dump, 7, kIp + 1, 12.3));
    EXPECT_EQ(music_heartbeat(base, dump, 7, kIp, 1).size(), 92u);
    // 94 bytes is neither the 92-byte nor the 96-byte form, so the base must come back untouched.
    const Bytes odd(94, 1);
    EXPECT_EQ(music_heartbeat(odd, dump, 7, kIp, 1), odd);
}

TEST(SimMusic, GainScalesTheReportAndAMutedOutputReadsNothing) {
    const Bytes base = default_heartbeat();
    Bytes dump = default_dump("Music");
    const Bytes plain = music_heartbeat(base, dump, 3, kIp, 40);
    dump[channel_record(1) + 48] = 0;                   // output B muted
    const float gain = 38;                              // 6 dB above the default 32 dB
    std::memcpy(dump.data() + 2216 + 4 * 2, &gain, 4);  // channel C's amplifier gain
    const Bytes changed = music_heartbeat(base, dump, 3, kIp, 40);
    // The mute silences the output only; the input meter goes on as before.
    EXPECT_EQ(channel(changed, 1).volts, 0);
    EXPECT_EQ(channel(changed, 1).input, channel(plain, 1).input);
    // Guards the division below against a silent moment.
    ASSERT_GT(channel(plain, 2).input, 0);  // playing at this time
    // 6 dB is a factor of 10^(6/20) = 1.995, which lies within 0.01 of 2.
    EXPECT_NEAR(channel(changed, 2).input / channel(plain, 2).input, 2, 0.01);
    EXPECT_EQ(channel(changed, 0).volts, channel(plain, 0).volts);
}

}  // namespace
}  // namespace amp_sim
