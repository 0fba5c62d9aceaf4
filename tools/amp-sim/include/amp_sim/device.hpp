// What a simulated amplifier holds: its 2687-byte state (the Dump), its 0x88000-byte
// preset memory image, four FIR blocks and its meters, with plausible defaults, and how a
// setting write changes the Dump.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "amp_sim/codec.hpp"

namespace amp_sim {

inline constexpr std::size_t kDumpBytes = 2687;
inline constexpr std::size_t kImageBytes = 0x88000;
inline constexpr std::size_t kPacketData = 2048;
inline constexpr std::size_t kPacketBytes = 2054;    // count, index, data_len, 2048 data bytes
inline constexpr std::size_t kFirBlockBytes = 2080;  // name 32, 512 float taps
inline constexpr std::size_t kSlots = 40;
inline constexpr std::size_t kSlotNameTable = 0x7000;  // 40 records of 32 bytes
inline constexpr std::size_t kSceneOffset = 2160;      // scene name in the Dump, 32 bytes

// Dump offset of channel record i (515 bytes each).
constexpr std::size_t channel_record(std::size_t channel) { return 36 + 515 * channel; }

// A neutral, plausible state: the name at 0, unmuted, diagonal routing at 0 dB, flat EQs,
// limiters open, 8 ohm loads, 32 dB amplifier gain, gate off at -80 dB, no scene name.
Bytes default_dump(std::string_view name);

// Zero memory whose 40 slot names read "Null" (unused).
Bytes default_image();

// Name "---", tap 0 = 1.0, the other 511 taps 0.
Bytes neutral_fir_block();

// 96 bytes with the fan (92 without): temperatures 31.5 to 33 and 38 for the supply, the
// rest 0, fan 1200.
Bytes default_heartbeat(bool with_fan = true);

// Applies a setting write (access byte 1, functions 0x08..0x57 of the request vocabulary)
// to a Dump. False, and nothing changed, for a code the Dump does not hold, a channel,
// band or input out of range, or a payload of the wrong width.
bool apply_setting(Bytes& dump, const Message& write);

// A fixed-width text field: the text's bytes cut to width, then zero bytes.
void put_text(Bytes& into, std::size_t at, std::size_t width, std::string_view text);

// The text of a fixed-width field up to its first zero byte.
std::string get_text(ByteView from, std::size_t at, std::size_t width);

}  // namespace amp_sim
