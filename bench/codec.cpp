// The protocol codec: decoding the device state and the heartbeat, and writing a state in
// both JSON forms. Targets: a Dump decode under 2 µs, a state's event text under 15 µs.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "amp/device_json.hpp"
#include "amp/parse.hpp"

namespace {

// A Dump with every float and name filled in, so that no field takes a short path.
amp::Bytes busy_dump() {
    // Zero-filled at full size first, because the patcher below writes at given offsets: bytes
    // that no call touches stay zero, including those after a name's text.
    amp::Bytes dump(amp::kDumpSize, 0);
    amp::BytePatcher p(dump);
    p.bytes(amp::dump::kName, amp::Bytes{'N', 'V', '-', '4', '8', '0', '0', ' ', 'F', 'O', 'H'});
    p.bytes(amp::dump::kScene, amp::Bytes{'G', 'a', 'l', 'a', ' ', 'n', 'i', 'g', 'h', 't'});
    for (std::size_t ch = 0; ch < amp::kChannelCount; ++ch) {
        const std::size_t r = amp::dump::channel_record(ch);
        // The base differs by channel (-3.1, -6.2, -9.3, ...) and the term added below by field
        // offset, so fields within a record get different values.
        const float base = -3.1f * static_cast<float>(ch + 1);
        for (std::size_t at :
             {amp::record::kTrim, amp::record::kSourceDelay, amp::record::kVolumeOut,
              amp::record::kDelayIn, amp::record::kDelayOut, amp::record::kVolumeIn,
              amp::record::kLoadOhm}) {
            p.f32(r + at, base + 0.37f * static_cast<float>(at));
        }
        // A routing entry takes five bytes, a float and then one byte set to 1. Entry 2 starts at
        // kRouting + 10, holds -1.4, and has its byte at kRouting + 14.
        for (std::size_t j = 0; j < amp::kChannelCount; ++j) {
            p.f32(r + amp::record::kRouting + 5 * j, -0.7f * static_cast<float>(j));
            p.u8(r + amp::record::kRouting + 5 * j + 4, 1);
        }
        for (std::size_t eq : {amp::record::kEqIn, amp::record::kEqOut}) {
            for (std::size_t k = 0; k < amp::kEqBandCount; ++k) {
                const std::size_t b = r + eq + amp::eq_block::kBandSize * k;
                // Even bands get 3 and odd ones 0xFA, so both values occur in each EQ block.
                p.u8(b, static_cast<std::uint8_t>(k % 2 ? 0xFA : 3));
                // Rises by 1.1 a band from -4.3: band 3 gets -1.0, band 4 about 0.1.
                p.f32(b + amp::eq_block::kBoost, 1.1f * static_cast<float>(k) - 4.3f);
                p.f32(b + amp::eq_block::kFreq, 31.7f * static_cast<float>(k + 1) * 7.3f);
                p.f32(b + amp::eq_block::kQ, 0.707f + 0.13f * static_cast<float>(k));
            }
        }
        p.bytes(r + amp::record::kSourceName, amp::Bytes{'A', 'n', 'a', 'l', 'o', 'g'});
        // 0xC3 0xA4 is one two-byte UTF-8 character, so this name is not plain ASCII.
        p.bytes(r + amp::record::kSpeakerName, amp::Bytes{'T', 'o', 'p', ' ', 0xC3, 0xA4});
        // Counted from the start of the dump, not from r: the gains form an array of their own,
        // four bytes a channel.
        p.f32(amp::dump::kAmpGain + 4 * ch, 32.3f);
    }
    return dump;
}

// Appends the fields in order without offsets, so moving a line shifts everything after it. The 13
// + 1 + 8 + 1 + 1 values of four bytes make 96 bytes.
amp::Bytes busy_heartbeat() {
    amp::Bytes out;
    amp::ByteWriter w(out);
    for (int i = 0; i < 13; ++i) w.f32(40.3f + static_cast<float>(i));
    w.u32(0xFF7F0100);
    for (int i = 0; i < 8; ++i) w.f32(-1.3f * static_cast<float>(i));
    w.u32(0xFF800100);
    w.f32(1234.5f);
    return out;
}

void BM_DumpDecode(benchmark::State& state) {
    // Built before the loop, so that only decoding is timed.
    const amp::Bytes dump = busy_dump();
    for (auto _ : state) {
        auto decoded = amp::parse_dump(dump);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DumpDecode)->Unit(benchmark::kNanosecond);

void BM_HeartbeatDecode(benchmark::State& state) {
    const amp::Bytes heartbeat = busy_heartbeat();
    for (auto _ : state) {
        auto decoded = amp::parse_heartbeat(heartbeat);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_HeartbeatDecode)->Unit(benchmark::kNanosecond);

void BM_StateEventText(benchmark::State& state) {
    // Dereferenced unchecked: busy_dump() must stay a dump that parse_dump accepts.
    const amp::DeviceState device = *amp::parse_dump(busy_dump());
    for (auto _ : state) {
        std::string text = amp::device_state_text(device);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_StateEventText)->Unit(benchmark::kNanosecond);

void BM_StateResultValue(benchmark::State& state) {
    const amp::DeviceState device = *amp::parse_dump(busy_dump());
    for (auto _ : state) {
        // The value lives for one turn, so the time includes destroying the JSON tree as well as
        // building it.
        nlohmann::json value = amp::device_state_to_value(device);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_StateResultValue)->Unit(benchmark::kNanosecond);

}  // namespace
