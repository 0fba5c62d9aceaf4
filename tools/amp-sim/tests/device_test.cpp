/*
 * Checks the amplifier's memory model without any network: apply_setting puts one message into a
 * dump made by default_dump, and the bytes are then compared at fixed offsets. Fields of a channel
 * are addressed from channel_record(n), while some per-channel tables lie at absolute offsets.
 * Accepted writes must land exactly there, and refused ones must leave the dump as it was. The
 * sizes and names of the default dump, image, FIR block and heartbeat are pinned as well.
 */
#include "amp_sim/device.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"

namespace amp_sim {
namespace {

using ::test::hex;
using ::test::to_hex;

TEST(SimDevice, WritesLandAtTheirDumpOffsets) {
    struct Case {
        const char* name;
        Message write;
        std::size_t at;
        // Hex text expected in the dump; null means the payload itself is expected there, byte for
        // byte.
        const char* bytes;
    };
    const std::size_t r2 = channel_record(2);
    // EQ bands are 14 bytes apart: output band 3 starts at 226 + 3 * 14 = 226 + 42, and input band
    // 9 at 85 + 126, with its Q at byte 9 of the band. The gate is stored inverted, so payload 0
    // becomes 01 and payload 1 becomes 00.
    const Case cases[] = {
        {"route output 2 from input 1",
         {.code = 0x010C, .channel = 2, .sub_index = 1, .payload = hex("00 00 C0 C0 01")},
         r2 + 29,
         "00 00 C0 C0 01"},
        {"channel volume",
         {.code = 0x0109, .channel = 2, .payload = hex("00 00 80 BF")},
         r2 + 369,
         "00 00 80 BF"},
        {"output gain",
         {.code = 0x0109, .channel = 2, .selector = 1, .payload = hex("00 00 80 BF")},
         r2 + 44,
         "00 00 80 BF"},
        {"input mute", {.code = 0x010A, .channel = 2, .payload = {0}}, 2194, "00"},
        {"output mute",
         {.code = 0x010A, .channel = 2, .selector = 1, .payload = {0}},
         r2 + 48,
         "00"},
        {"output EQ band 3 kind 5 off",
         {.code = 0x011E, .channel = 2, .sub_index = 3, .selector = 1, .payload = {0xFA}},
         r2 + 226 + 42,
         "FA"},
        {"input EQ band 9 Q",
         {.code = 0x0122, .channel = 2, .sub_index = 9, .payload = hex("00 00 20 41")},
         r2 + 85 + 126 + 9,
         "00 00 20 41"},
        {"RMS attack",
         {.code = 0x0125, .channel = 2, .selector = 1, .payload = hex("D0 07")},
         r2 + 59,
         "D0 07"},
        {"RMS automatic on",
         {.code = 0x0130, .channel = 2, .selector = 1, .payload = {0}},
         r2 + 67,
         "00"},
        {"gate on is stored as 1",
         {.code = 0x0145, .channel = 2, .selector = 1, .payload = {0}},
         r2 + 373,
         "01"},
        {"gate off is stored as 0",
         {.code = 0x0145, .channel = 2, .selector = 1, .payload = {1}},
         r2 + 373,
         "00"},
        {"gate threshold",
         {.code = 0x0157, .channel = 3, .selector = 1, .payload = {0x9C}},
         2235,
         "9C"},
        {"amplifier gain",
         {.code = 0x0108, .channel = 3, .payload = hex("00 00 40 42")},
         2228,
         "00 00 40 42"},
        {"trim and source delay",
         {.code = 0x013E, .channel = 2, .payload = hex("00 00 C0 C0 00 00 80 3F")},
         r2,
         "00 00 C0 C0 00 00 80 3F"},
        {"device name", {.code = 0x013C, .payload = Bytes(32, 'N')}, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A new dump for each case keeps an earlier write from satisfying a later check.
        Bytes dump = default_dump("SimAmp-4x800-001");
        ASSERT_TRUE(apply_setting(dump, c.write)) << c.name;
        const Bytes want = c.bytes ? hex(c.bytes) : c.write.payload;
        EXPECT_EQ(to_hex(ByteView(dump).subspan(c.at, want.size())), to_hex(want)) << c.name;
    }
}

TEST(SimDevice, RefusesWritesThatDoNotFitTheDump) {
    struct Case {
        const char* name;
        Message write;
    };
    // The limits sit one step below these values: channels, like route inputs, run from 0 to 3 and
    // bands from 0 to 9, and a level takes four bytes.
    const Case cases[] = {
        {"channel 4", {.code = 0x0109, .channel = 4, .payload = Bytes(4, 0)}},
        {"band 10", {.code = 0x011F, .sub_index = 10, .payload = Bytes(4, 0)}},
        {"route from input 4", {.code = 0x010C, .sub_index = 4, .payload = Bytes(5, 0)}},
        {"payload too short", {.code = 0x0109, .payload = Bytes(3, 0)}},
        {"unknown code", {.code = 0x01EE, .payload = {1}}},
    };
    const Bytes fresh = default_dump("SimAmp-4x800-001");
    for (const Case& c : cases) {
        Bytes dump = fresh;
        EXPECT_FALSE(apply_setting(dump, c.write)) << c.name;
        // A refusal must happen before any byte is written, so the whole dump is compared.
        EXPECT_EQ(dump, fresh) << c.name;
    }
}

TEST(SimDevice, DefaultsHaveTheirFixedSizesAndNames) {
    const Bytes dump = default_dump("SimAmp-4x800-001");
    ASSERT_EQ(dump.size(), 2687u);
    EXPECT_EQ(get_text(dump, 0, 32), "SimAmp-4x800-001");
    EXPECT_EQ(get_text(dump, channel_record(3) + 394, 16), "Speaker D");
    const Bytes image = default_image();
    ASSERT_EQ(image.size(), 0x88000u);
    // Slot 39 is the last of 40 names of 32 bytes each, 1280 bytes in all.
    EXPECT_EQ(get_text(image, kSlotNameTable + 32 * 39, 32), "Null");
    const Bytes fir = neutral_fir_block();
    EXPECT_EQ(to_hex(ByteView(fir).first(4)), "2D 2D 2D 00");
    EXPECT_EQ(to_hex(ByteView(fir).subspan(32, 8)), "00 00 80 3F 00 00 00 00");
    EXPECT_EQ(default_heartbeat().size(), 96u);
    // The short form lacks the last four bytes, where the long one holds the fan value at offset
    // 92.
    EXPECT_EQ(default_heartbeat(false).size(), 92u);
}

}  // namespace
}  // namespace amp_sim
