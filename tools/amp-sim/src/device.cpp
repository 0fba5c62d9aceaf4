/*
 * Builds and changes the simulated amplifier's state, which is kept as raw bytes. The default
 * functions make the start values of the Dump, the image, the FIR blocks and the heartbeat.
 * apply_setting() takes a decoded write, lets place_of() find the offset and width it replaces,
 * and copies the payload over those bytes, so the next Dump sent shows the change. Nothing is
 * locked here; the caller has to guard the buffers.
 */
#include "amp_sim/device.hpp"

#include <bit>
#include <cstring>

namespace amp_sim {

namespace {

constexpr std::size_t kChannels = 4;
constexpr std::size_t kInputActive = 2192;
constexpr std::size_t kAmpGain = 2216;
constexpr std::size_t kGateThreshold = 2232;
// The input side's 141 bytes, ten bands of 14 and one more, end where the output side's begin: 85
// + 141 = 226.
constexpr std::size_t kEqIn = 85;
constexpr std::size_t kEqOut = 226;

void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_f32(Bytes& b, std::size_t at, float v) {
    const auto raw = std::bit_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(raw >> (8 * i));
}

// Each band takes 14 bytes: a byte at 0, then floats at 1, 5 and 9, the same offsets place_of()
// uses for codes 0x011E, 0x011F, 0x0120 and 0x0122.
void put_eq(Bytes& d, std::size_t at) {
    static constexpr float kFreqs[10] = {20, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 20000};
    for (std::size_t k = 0; k < 10; ++k) {
        const std::size_t band = at + 14 * k;
        const bool pass_filter = k == 0 || k == 9;
        d[band] = pass_filter ? 0xFF : 0x00;  // high- and low-pass off, peaking bands flat
        put_f32(d, band + 1, 0.0f);
        put_f32(d, band + 5, kFreqs[k]);
        put_f32(d, band + 9, pass_filter ? 0.7f : 1.4f);
    }
}

// Where a setting lies in the Dump: offset and width of the payload it replaces.
struct Place {
    std::size_t at;
    std::size_t width;
};

// The channel must be 0 to 3 for every code, even 0x013C, whose place does not depend on it.
// Example: code 0x0120 for band 2 with a selector other than 0 gives r + 226 + 28 + 5 = r + 259,
// four bytes wide. A code or index without a place gives nothing, and the write is refused.
std::optional<Place> place_of(const Message& m) {
    if (m.channel >= kChannels) return std::nullopt;
    const std::size_t r = channel_record(m.channel);
    const bool out = m.selector != 0;
    const std::size_t eq = r + (out ? kEqOut : kEqIn);
    const bool band_ok = m.sub_index <= 9;
    switch (m.code) {
        case 0x0108:
            return Place{kAmpGain + 4 * m.channel, 4};
        case 0x0109:
            return Place{r + (out ? 44u : 369u), 4};
        case 0x010A:
            return Place{out ? r + 48 : kInputActive + m.channel, 1};
        case 0x010C:
            // Four entries of 5 bytes fill r + 24 to r + 43; a higher index would run into the
            // field at r + 44.
            if (m.sub_index >= kChannels) return std::nullopt;
            return Place{r + 24 + 5 * m.sub_index, 5};
        case 0x010E:
            return Place{r + (out ? 54u : 50u), 4};
        case 0x0112:
            return Place{r + 58, 1};
        case 0x011E:
            return band_ok ? std::optional(Place{eq + 14 * m.sub_index, 1}) : std::nullopt;
        case 0x011F:
            return band_ok ? std::optional(Place{eq + 14 * m.sub_index + 1, 4}) : std::nullopt;
        case 0x0120:
            return band_ok ? std::optional(Place{eq + 14 * m.sub_index + 5, 4}) : std::nullopt;
        case 0x0122:
            return band_ok ? std::optional(Place{eq + 14 * m.sub_index + 9, 4}) : std::nullopt;
        case 0x0124:
            return Place{eq + 140, 1};
        case 0x0125:
            return Place{r + 59, 2};
        case 0x0126:
            return Place{r + 61, 1};
        case 0x0127:
            return Place{r + 62, 4};
        case 0x0128:
            return Place{r + 72, 2};
        case 0x0129:
            return Place{r + 74, 2};
        case 0x012A:
            return Place{r + 76, 4};
        case 0x012C:
            return Place{r + 368, 1};
        case 0x012E:
            return Place{r + 66, 1};
        case 0x012F:
            return Place{r + 80, 1};
        case 0x0130:
            return Place{r + 67, 1};  // stored as sent: 0 = automatic
        case 0x013C:
            return Place{0, 32};
        case 0x013E:
            return Place{r, 8};  // trim, then source delay
        case 0x0145:
            return Place{r + 373, 1};
        case 0x0148:
            return Place{r + 374, 4};
        case 0x014D:
            return Place{r + 394, 16};
        case 0x0157:
            return Place{kGateThreshold + m.channel, 1};
        default:
            return std::nullopt;
    }
}

}  // namespace

// Longer text is cut and shorter text padded with zeros, so no rest of an older name stays behind.
// Text of full width has no closing zero, which is why get_text() also stops at the width. The
// buffer must reach to at + width.
void put_text(Bytes& into, std::size_t at, std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) {
        into[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
}

std::string get_text(ByteView from, std::size_t at, std::size_t width) {
    std::string out;
    for (std::size_t i = at; i < at + width && i < from.size() && from[i] != 0; ++i) {
        out.push_back(static_cast<char>(from[i]));
    }
    return out;
}

Bytes default_dump(std::string_view name) {
    Bytes d(kDumpBytes, 0);
    put_text(d, 0, 32, name);
    for (std::size_t i = 0; i < kChannels; ++i) {
        const std::size_t r = channel_record(i);
        for (std::size_t j = 0; j < kChannels; ++j) {
            d[r + 24 + 5 * j + 4] = i == j ? 1 : 0;  // level 0 dB, diagonal on
        }
        d[r + 48] = 1;            // output active
        put_u16(d, r + 59, 100);  // RMS attack ms
        d[r + 61] = 16;           // release factor
        put_f32(d, r + 62, 100.0f);
        d[r + 67] = 1;  // RMS automatic off
        put_f32(d, r + 68, 128.8f);
        put_u16(d, r + 72, 10);
        put_u16(d, r + 74, 200);
        put_f32(d, r + 76, 140.0f);
        put_f32(d, r + 81, 182.0f);
        put_eq(d, r + kEqIn);
        put_eq(d, r + kEqOut);
        put_f32(d, r + 374, 8.0f);
        const char label = static_cast<char>('1' + i);
        put_text(d, r + 378, 16, std::string("Input ") + label);
        put_text(d, r + 394, 16, std::string("Speaker ") + static_cast<char>('A' + i));
        d[kInputActive + i] = 1;
        put_f32(d, kAmpGain + 4 * i, 32.0f);
        // Stored as a signed byte: -80 becomes 0xB0.
        d[kGateThreshold + i] = static_cast<std::uint8_t>(-80);
    }
    return d;
}

Bytes default_image() {
    Bytes image(kImageBytes, 0);
    for (std::size_t i = 0; i < kSlots; ++i) put_text(image, kSlotNameTable + 32 * i, 32, "Null");
    return image;
}

// A 1 followed by zeros is the impulse response that passes a signal unchanged.
Bytes neutral_fir_block() {
    Bytes block(kFirBlockBytes, 0);
    put_text(block, 0, 32, "---");
    put_f32(block, 32, 1.0f);
    return block;
}

// The fan's float, when present, comes last at offset 92, so the other offsets hold for both
// sizes.
Bytes default_heartbeat(bool with_fan) {
    Bytes hb(with_fan ? 96 : 92, 0);
    const float temperatures[5] = {31.5f, 32.0f, 32.5f, 33.0f, 38.0f};
    for (std::size_t i = 0; i < 5; ++i) put_f32(hb, 4 * i, temperatures[i]);
    if (with_fan) put_f32(hb, 92, 1200.0f);
    return hb;
}

// False leaves the Dump as it was: the code has no place, the Dump has another size than
// kDumpBytes, for which the offsets are made, or the payload does not fit the place exactly.
bool apply_setting(Bytes& dump, const Message& write) {
    const auto place = place_of(write);
    if (!place || dump.size() != kDumpBytes || write.payload.size() != place->width) {
        return false;
    }
    if (write.code == 0x0145) {
        // The write says 0 for "gate on"; the state's flag says 1 for it.
        dump[place->at] = write.payload[0] == 0 ? 1 : 0;
        return true;
    }
    std::memcpy(dump.data() + place->at, write.payload.data(), place->width);
    return true;
}

}  // namespace amp_sim
