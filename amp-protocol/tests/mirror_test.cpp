/*
 * Checks the code that handles the amplifier's 557056-byte preset memory: packets of 2048 data
 * bytes are parsed and collected into a DeviceImage, an image is cut back into restore messages,
 * and two images are compared or merged into a clone. Helpers build payloads and images by hand,
 * and feed() turns the collector's outcome into text so that packet sequences fit in table rows.
 * The collector carries state from packet to packet, so the order of steps within a row matters.
 * The remaining tests read slot names, directories and device labels and check the JSON reports.
 */
#include "amp/mirror.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "hex.hpp"

namespace amp {
namespace {

using ::test::hex;
using ::test::to_hex;

DeviceImage zero_image() { return DeviceImage(kImageSize, 0); }

// Writes the record at 0x7000 + 32 * slot and does not pad it. In a zero image the bytes after a
// short record end the name; a record over 32 bytes would run into the next slot, so callers keep
// to that size.
void set_name(DeviceImage& image, std::size_t slot, const Bytes& record) {
    std::ranges::copy(record, image.begin() + kSlotNameTableOffset + kSlotNameRecordSize * slot);
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A backup payload whose data bytes are all `fill`.
Bytes backup_payload(std::uint16_t index, std::uint16_t count, std::uint16_t data_len,
                     std::uint8_t fill) {
    Bytes payload;
    ByteWriter out(payload);
    // The wire order is count, index, data length, although the parameters start with the index.
    out.u16(count);
    out.u16(index);
    out.u16(data_len);
    // resize keeps the six bytes already written and fills the new ones, 6 + 2048 = 2054 in total.
    // data_len does not shorten the payload, so a row can state a length that disagrees with it.
    payload.resize(kBackupPacketSize, fill);
    return payload;
}

TEST(Mirror, ReadsBackupPackets) {
    // The bytes within index and count differ, so a swapped field or byte order shows: 0x0110 is
    // 272 and goes out as 10 01, 0x0102 is 258 and goes out as 02 01.
    Bytes payload = backup_payload(0x0102, 0x0110, 0x0800, 0xAB);
    EXPECT_EQ(to_hex(ByteView(payload).first(7)), "10 01 02 01 00 08 AB");
    payload.resize(3000, 0xCD);  // bytes after 2054 are ignored
    auto packet = parse_backup_packet(payload);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->count, 272);
    EXPECT_EQ(packet->index, 258);
    EXPECT_EQ(packet->data_len, 2048);
    ASSERT_EQ(packet->data.size(), 2048u);
    // The packet's data is a view into the payload, not a copy, so the payload must outlive the
    // packet.
    EXPECT_EQ(packet->data.data(), payload.data() + 6);
    EXPECT_EQ(packet->data.back(), 0xAB);

    auto short_packet = parse_backup_packet(ByteView(payload).first(2053));
    ASSERT_FALSE(short_packet);
    EXPECT_EQ(error_text(short_packet.error()), "zu kurz: 2053 Byte, mindestens 2054 nötig");
    for (std::size_t n = 0; n < kBackupPacketSize; ++n) {
        auto refused = parse_backup_packet(ByteView(payload).first(n));
        ASSERT_FALSE(refused) << n;
        EXPECT_EQ(refused.error(), ProtocolError{(error::TooShort{n, 2054})}) << n;
    }
}

// One packet fed to the collector; its outcome as "pending", "image <size>: <first byte of
// each 2048-byte block>" or the error text.
struct Step {
    std::uint16_t index;
    std::uint16_t count;
    std::string outcome;
    std::uint16_t data_len = 2048;
    std::uint8_t fill = 0;  // 0: the index
};

std::string feed(BackupCollector& collector, const Step& step) {
    // Marks a packet's bytes with its index, so the image text shows which packet filled which
    // block. The cast keeps the low eight bits of larger indexes.
    const std::uint8_t fill = step.fill != 0 ? step.fill : static_cast<std::uint8_t>(step.index);
    const Bytes payload = backup_payload(step.index, step.count, step.data_len, fill);
    // The parse result can be dereferenced unchecked because backup_payload makes exactly 2054
    // bytes.
    auto outcome = collect_backup_packet(collector, *parse_backup_packet(payload));
    if (!outcome) return error_text(outcome.error());
    if (std::holds_alternative<BackupPending>(*outcome)) return "pending";
    const auto& image = std::get<DeviceImage>(*outcome);
    std::string text = fmt::format("image {}:", image.size());
    // The last block may be short: 4196 bytes are 2048 + 2048 + 100, so the loop reads positions
    // 0, 2048 and 4096 and prints three numbers.
    for (std::size_t at = 0; at < image.size(); at += kBackupDataSize) {
        text += fmt::format(" {}", image[at]);
    }
    return text;
}

TEST(Mirror, CollectorFollowsTheSequenceRules) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Packet 1 starts over, the next index in turn is taken, and a repeat of the last one answers
    // pending while its bytes are dropped. A gap, or an index of 0 or above the count, is refused
    // without losing what was collected. The last packet's data_len must lie in 1 to 2048; earlier
    // packets add 2048 bytes whatever they state, so 2048 + 1 gives 2049. An overlong single
    // packet is refused, yet the older collection is gone by then.
    const Case cases[] = {
        {"in order", {{1, 3, "pending"}, {2, 3, "pending"}, {3, 3, "image 4196: 1 2 3", 100}}},
        {"repeat ignored",
         {{1, 3, "pending"},
          {2, 3, "pending"},
          {2, 3, "pending", 2048, 9},
          {3, 3, "image 4196: 1 2 3", 100}}},
        {"gap refused, expected packet still taken",
         {{1, 3, "pending"},
          {3, 3, "Backup packet 3/3 does not fit", 100},
          {2, 3, "pending"},
          {3, 3, "image 4196: 1 2 3", 100}}},
        {"first packet not 1", {{2, 3, "Backup packet 2/3 does not fit"}}},
        {"packet 1 restarts",
         {{1, 3, "pending", 2048, 10},
          {2, 3, "pending", 2048, 11},
          {1, 3, "pending", 2048, 20},
          {2, 3, "pending", 2048, 21},
          {3, 3, "image 6144: 20 21 22", 2048, 22}}},
        {"count changes", {{1, 272, "pending"}, {2, 273, "Backup packet 2/273 does not fit"}}},
        {"index above count leaves the collection",
         {{1, 4, "pending"},
          {5, 4, "Backup packet 5/4 does not fit"},
          {0, 4, "Backup packet 0/4 does not fit"},
          {2, 4, "pending"}}},
        {"last data_len 0", {{1, 2, "pending"}, {2, 2, "Backup packet 2/2 does not fit", 0}}},
        {"last data_len 2049",
         {{1, 2, "pending"},
          {2, 2, "Backup packet 2/2 does not fit", 2049},
          {2, 2, "image 2049: 1 2", 1}}},
        {"single packet", {{1, 1, "image 2048: 1", 2048}}},
        {"single packet too long, restart stays",
         {{1, 3, "pending"},
          {1, 1, "Backup packet 1/1 does not fit", 2049},
          {2, 3, "Backup packet 2/3 does not fit"}}},
        {"earlier data_len not looked at", {{1, 2, "pending", 0}, {2, 2, "image 2049: 1 2", 1}}},
        {"after completion",
         {{1, 1, "image 5: 1", 5},
          {1, 1, "image 5: 7", 5, 7},
          {2, 2, "Backup packet 2/2 does not fit"}}},
        {"repeat of the last packet after completion",
         {{1, 2, "pending"},
          {2, 2, "image 2051: 1 2", 3},
          {2, 2, "pending", 3},
          {3, 3, "Backup packet 3/3 does not fit"}}},
    };
    for (const Case& c : cases) {
        // A fresh collector for each row, shared by its steps, since an outcome depends on the
        // steps before it.
        BackupCollector collector;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(feed(collector, c.steps[i]), c.steps[i].outcome)
                << c.name << ", step " << i + 1;
        }
    }
}

TEST(Mirror, CollectorStateAfterCompletion) {
    BackupCollector collector;
    EXPECT_EQ(feed(collector, {1, 2, ""}), "pending");
    EXPECT_EQ(collector.buffer.size(), 2048u);
    EXPECT_EQ(feed(collector, {2, 2, "", 10}), "image 2058: 1 2");
    // The buffer is empty once the image is out, but count and last_index remain. That is why a
    // late repeat of packet 2/2 answers pending instead of an error.
    EXPECT_TRUE(collector.buffer.empty());
    EXPECT_EQ(collector.count, 2);
    EXPECT_EQ(collector.last_index, 2);
}

TEST(Mirror, CollectorReservesNoMoreThanAnImage) {
    struct Case {
        std::uint16_t count;
        std::size_t most;
    };
    // The count comes from the packet and must not size memory by itself: 65535 * 2048 would be
    // about 134 MB. 273 is one packet more than an image holds and is capped too.
    for (const Case& c : {Case{0xFFFF, kImageSize}, Case{273, kImageSize}, Case{3, 3 * 2048}}) {
        BackupCollector collector;
        EXPECT_EQ(feed(collector, {1, c.count, ""}), "pending") << c.count;
        EXPECT_LE(collector.buffer.capacity(), c.most) << c.count;
        EXPECT_EQ(collector.count, c.count);
    }
}

TEST(Mirror, CollectorRefusesHandMadePacketsWithTooLittleData) {
    BackupCollector collector;
    const Bytes data(100, 1);
    // Goes around parse_backup_packet, which ensures 2048 data bytes. The collector has to check
    // the view itself, or copying a full block would read past these 100 bytes.
    auto refused = collect_backup_packet(collector, {.count = 2, .index = 1, .data = data});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), "Backup packet 1/2 does not fit");
}

DeviceImage patterned_image() {
    DeviceImage image(kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // i * 31 repeats every 256 bytes and would look alike in every 2048-byte block. Adding the
        // block number separates neighbours: block 0 starts with 0 and block 1 with 1, so
        // exchanged packets change the image.
        image[i] = static_cast<std::uint8_t>(i * 31 + i / 2048);
    }
    return image;
}

TEST(Mirror, RestoreMessagesCarryTheImage) {
    DeviceImage image = zero_image();
    image[0x10000] = 0xAB;  // packet 33, first data byte
    image[kImageSize - 1] = 0xCD;
    auto messages = restore_messages(image);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 272u);
    const AmpMessage& first = messages->front();
    EXPECT_EQ(first.code, 0x0144);
    EXPECT_EQ(first.payload.size(), 2054u);
    // Count 272, index 1, length 2048, low byte first. Indexes start at 1, so the last header
    // carries 10 01 twice and element 32 below is packet 33, 0x21.
    EXPECT_EQ(to_hex(ByteView(first.payload).first(6)), "10 01 01 00 00 08");
    EXPECT_EQ(to_hex(ByteView(messages->back().payload).first(6)), "10 01 10 01 00 08");
    EXPECT_EQ(messages->back().payload.back(), 0xCD);
    EXPECT_EQ(to_hex(ByteView((*messages)[32].payload).first(7)), "10 01 21 00 00 08 AB");
    for (const AmpMessage& m : *messages) {
        // The payloads differ, yet the messages count as one setting.
        EXPECT_TRUE(same_setting(m, AmpMessage{.code = 0x0144, .payload = {}}));
    }

    // The body is 10 + 2054 + 3 = 2067 bytes and gets split; the 05 in the header agrees with the
    // number of datagrams.
    auto datagrams = encode_segmented(first);
    ASSERT_TRUE(datagrams);
    ASSERT_EQ(datagrams->size(), 5u);
    EXPECT_EQ(to_hex(ByteView(datagrams->front()).first(10)), "03 D9 00 00 05 0B 01 01 00 00");

    auto single = restore_packet(image, 33);
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, (*messages)[32]);
}

TEST(Mirror, RestoredPacketsCollectBackIntoTheImage) {
    const DeviceImage image = patterned_image();
    auto messages = restore_messages(image);
    ASSERT_TRUE(messages);
    BackupCollector collector;
    for (std::size_t k = 0; k < messages->size(); ++k) {
        auto datagrams = encode_segmented((*messages)[k]);
        ASSERT_TRUE(datagrams);
        Bytes body;
        // Each datagram brings its own header, which is removed before joining; otherwise header
        // bytes would land inside the body.
        for (const Bytes& d : *datagrams) body.insert(body.end(), d.begin() + kHeaderSize, d.end());
        auto message = parse_message_body(body);
        ASSERT_TRUE(message);
        // The packet views message->payload, which is gone after this pass, so the collector has
        // to copy what it keeps.
        auto packet = parse_backup_packet(message->payload);
        ASSERT_TRUE(packet);
        auto outcome = collect_backup_packet(collector, *packet);
        ASSERT_TRUE(outcome) << k;
        if (k + 1 < messages->size()) {
            EXPECT_TRUE(std::holds_alternative<BackupPending>(*outcome)) << k;
        } else {
            ASSERT_TRUE(std::holds_alternative<DeviceImage>(*outcome));
            EXPECT_TRUE(std::get<DeviceImage>(*outcome) == image);
        }
    }
}

TEST(Mirror, ImageReadersRefuseOtherSizes) {
    const DeviceImage good = zero_image();
    const DeviceImage short_image(kImageSize - 1, 0);
    const DeviceImage long_image(kImageSize + 1, 0);
    // Generic, because the functions return results with different value types; as text they fit
    // one table.
    auto text = [](const auto& result) {
        return result ? std::string("accepted") : error_text(result.error());
    };
    struct Case {
        const char* name;
        std::string actual;
        const char* expected;
    };
    // The sizes are one byte off 557056, plus the empty image. The merge checks the source before
    // the target, so with both wrong the text names the source. restore_packet accepts 1 to 272.
    const Case cases[] = {
        {"restore short", text(restore_messages(short_image)),
         "Preset memory does not fit: 557055 instead of 557056 bytes"},
        {"restore long", text(restore_messages(long_image)),
         "Preset memory does not fit: 557057 instead of 557056 bytes"},
        {"restore empty", text(restore_messages({})),
         "Preset memory does not fit: 0 instead of 557056 bytes"},
        {"packet short", text(restore_packet(short_image, 1)),
         "Preset memory does not fit: 557055 instead of 557056 bytes"},
        {"packet 0", text(restore_packet(good, 0)), "Backup packet 0/272 does not fit"},
        {"packet 273", text(restore_packet(good, 273)), "Backup packet 273/272 does not fit"},
        {"compare first short", text(compare_images(short_image, good)),
         "Preset memory does not fit: wrong length when comparing"},
        {"compare second long", text(compare_images(good, long_image)),
         "Preset memory does not fit: wrong length when comparing"},
        {"merge source short", text(merge_clone_image(short_image, good)),
         "Preset memory does not fit: Source has 557055 instead of 557056 bytes"},
        {"merge source checked first", text(merge_clone_image(long_image, short_image)),
         "Preset memory does not fit: Source has 557057 instead of 557056 bytes"},
        {"merge target long", text(merge_clone_image(good, long_image)),
         "Preset memory does not fit: Target has 557057 instead of 557056 bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
    // Helpers used on unchecked images stay inside them.
    EXPECT_EQ(slot_name(Bytes(kSlotNameTableOffset + 40, 'A'), 0), std::string(32, 'A'));
    // The image ends 40 bytes into the name table: slot 0 has its full 32 bytes, slot 1 just 8, so
    // its name reads as empty.
    EXPECT_EQ(slot_name(Bytes(kSlotNameTableOffset + 40, 'A'), 1), "");
    EXPECT_EQ(slot_name(good, 40), "");
    // False also covers slots that cannot be compared: here the image is one byte short, and below
    // slot 40 lies outside 0 to 39 although both images are identical.
    EXPECT_FALSE(compare_slot(short_image, good, 39));
    EXPECT_FALSE(compare_slot(good, good, 40));
}

TEST(Mirror, ComparesImagesByArea) {
    struct Case {
        const char* name;
        std::vector<std::size_t> changed;
        ImageComparison expected;
    };
    // Expected values read slots equal, names equal, device equal, other bytes. The last one
    // counts differences outside names and slots, so a byte in the device area, 0x7800 to 0x784F,
    // clears its flag and is counted too. 0x7850 lies just behind that area and adds to the count
    // alone, hence 2.
    const Case cases[] = {
        {"equal", {}, {true, true, true, 0}},
        {"name table start", {0x7000}, {true, false, true, 0}},
        {"name table end", {0x74FF}, {true, false, true, 0}},
        {"device area", {0x7800}, {true, true, false, 1}},
        {"device area end and after", {0x784F, 0x7850}, {true, true, false, 2}},
        {"first slot byte", {0x10000}, {false, true, true, 0}},
        {"last byte", {kImageSize - 1}, {false, true, true, 0}},
        {"system area", {0, 0x6FFF, 0x7500, 0xFFFF}, {true, true, true, 4}},
    };
    const DeviceImage a = zero_image();
    for (const Case& c : cases) {
        DeviceImage b = zero_image();
        for (std::size_t at : c.changed) b[at] = 0x5A;
        auto ab = compare_images(a, b);
        auto ba = compare_images(b, a);
        ASSERT_TRUE(ab && ba) << c.name;
        EXPECT_EQ(*ab, c.expected) << c.name;
        EXPECT_EQ(*ba, c.expected) << c.name;
    }
}

// A target and a source that differ in a few places.
struct CloneFixture {
    DeviceImage target = zero_image();
    DeviceImage source = zero_image();

    // Slot arguments count from 0, reported slots from 1. "Null" marks an unused slot, also with
    // trailing blanks, while "NULL" and an empty name do not; the used counts in the merge test
    // rest on this.
    CloneFixture() {
        set_name(target, 0, text_bytes("Null"));
        set_name(target, 1, text_bytes("Null   "));
        set_name(target, 2, text_bytes("NULL"));
        set_name(source, 0, text_bytes("Null"));
        set_name(target, 3, text_bytes("Rock"));
        set_name(source, 3, text_bytes("Jazz"));  // name only: slot 4, data unchanged
        set_name(target, 5, hex("41 42 00 11"));
        set_name(source, 5, hex("41 42 00 22"));  // after the terminator: no change
        set_name(target, 39, text_bytes("Live"));
        set_name(source, 39, text_bytes(" Live "));           // same trimmed name
        source[kSlotAreaOffset + 39 * kSlotSize + 7] = 0x99;  // data of slot 40
        source[0x7800] = 0x01;                                // device area: stays the target's
        source[0x0100] = 0x02;                                // system area: stays the target's
        target[0x0200] = 0x03;
    }
};

TEST(Mirror, CloneMergeKeepsTheTargetsSystemArea) {
    const CloneFixture f;
    auto merge = merge_clone_image(f.source, f.target);
    ASSERT_TRUE(merge);
    const DeviceImage& image = merge->image;
    ASSERT_EQ(image.size(), 0x88000u);
    EXPECT_EQ(image[0x7800], 0x00);
    EXPECT_EQ(image[0x0100], 0x00);
    EXPECT_EQ(image[0x0200], 0x03);
    EXPECT_EQ(to_hex(ByteView(image).subspan(0x7000 + 5 * 32, 4)), "41 42 00 22");
    EXPECT_EQ(slot_name(image, 0), "Null");
    EXPECT_EQ(slot_name(image, 1), "");
    EXPECT_EQ(image[kSlotAreaOffset + 39 * kSlotSize + 7], 0x99);

    // Names are compared trimmed. Slot 6 is absent although a byte behind its terminator changed;
    // slot 40 keeps its name but is listed because its data differs.
    const std::vector<SlotChange> expected = {
        {2, "Null", "", false},
        {3, "NULL", "", false},
        {4, "Rock", "Jazz", false},
        {40, "Live", "Live", true},
    };
    EXPECT_EQ(merge->changes, expected);
    EXPECT_EQ(merge->used_source, 39u);  // an empty name counts as used
    EXPECT_EQ(merge->used_target, 38u);  // "Null" and "Null   "; not "NULL"
    // names of slots 2, 3 (7 + 4 bytes), 4 (4), 6 (1), 40 (6), one data byte
    EXPECT_EQ(merge->changed_bytes, 7u + 4 + 4 + 1 + 6 + 1);

    auto comparison = compare_images(image, f.target);
    ASSERT_TRUE(comparison);
    // Slots and names now follow the source; the 0 confirms that nothing outside them differs from
    // the target.
    EXPECT_EQ(*comparison, (ImageComparison{false, false, true, 0}));
}

TEST(Mirror, CloneOfItselfChangesNothing) {
    const CloneFixture f;
    auto merge = merge_clone_image(f.target, f.target);
    ASSERT_TRUE(merge);
    EXPECT_TRUE(merge->image == f.target);
    EXPECT_TRUE(merge->changes.empty());
    EXPECT_EQ(merge->changed_bytes, 0u);
    EXPECT_EQ(merge->used_source, merge->used_target);
}

TEST(Mirror, ReadsSlotNameRecords) {
    struct Case {
        const char* name;
        Bytes record;
        std::string in_image;
        std::string in_directory;
    };
    // A zero ends both kinds of name. Invalid UTF-8 turns into U+FFFD: C3 before 42 gives one and
    // keeps the B, the cut sequence E2 82 gives one for both bytes, and ED A0 80 gives three.
    const Case cases[] = {
        {"plain", text_bytes("Hall"), "Hall", "Hall"},
        {"0xFF ends only image names", hex("41 42 FF 43"), "AB", "AB\uFFFDC"},
        {"trimmed", text_bytes(" \t Stage 1  "), "Stage 1", "Stage 1"},
        {"no-break space trimmed", hex("C2 A0 41 C2 A0"), "A", "A"},
        {"invalid UTF-8 replaced", hex("41 C3 42 E2 82 43 F0 9F 98 80"),
         "A\uFFFDB\uFFFDC\U0001F600", "A\uFFFDB\uFFFDC\U0001F600"},
        {"surrogate bytes", hex("ED A0 80"), "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"cut sequence at the end", hex("41 E2 82"), "A\uFFFD", "A\uFFFD"},
        {"whole record", Bytes(32, 'x'), std::string(32, 'x'), std::string(32, 'x')},
        {"empty", {}, "", ""},
    };
    for (const Case& c : cases) {
        DeviceImage image = zero_image();
        set_name(image, 7, c.record);
        EXPECT_EQ(slot_name(image, 7), c.in_image) << c.name;
        Bytes record = c.record;
        // A directory entry is a full 32-byte record; in the image the zeros are already there.
        record.resize(kSlotNameRecordSize, 0);
        EXPECT_EQ(slot_directory_entry(record), c.in_directory) << c.name;
    }
}

TEST(Mirror, ParsesSlotDirectoriesOfThreeSizes) {
    struct Case {
        std::size_t size;
        std::optional<std::size_t> names;
    };
    // Accepted sizes are 16, 24 or 40 records of 32 bytes. 1024 would be 32 whole records and is
    // still refused, so divisibility alone is not enough.
    const Case cases[] = {{0, {}},   {511, {}},  {512, 16},  {513, {}},
                          {768, 24}, {1024, {}}, {1280, 40}, {1281, {}}};
    for (const Case& c : cases) {
        Bytes payload(c.size, 0);
        // Record 1 occupies bytes 32 to 63, so the copy needs a payload of at least 64 bytes.
        if (c.size >= 64) std::ranges::copy(text_bytes("Erster"), payload.begin() + 32);
        auto directory = parse_slot_directory(payload);
        ASSERT_EQ(directory.has_value(), c.names.has_value()) << c.size;
        if (!directory) continue;
        ASSERT_EQ(directory->names.size(), *c.names) << c.size;
        EXPECT_EQ(directory->names[0], "") << c.size;
        EXPECT_EQ(directory->names[1], "Erster") << c.size;
    }
}

TEST(Mirror, MakesDeviceTypeLabels) {
    struct Case {
        const char* name;
        std::string device_name;
        std::optional<std::string> label;
    };
    // Names need at least 15 characters, all ASCII. Byte 5 follows the fixed text, with a zero
    // byte shown as 0; bytes 9 to 11 come after a comma unless byte 7 is a dash or they read 000.
    // ABCDEXGYH123ZZZ thus gives X and 123.
    const Case cases[] = {
        {"14 characters", "ABCDEXGYH123ZZ", {}},
        {"not ASCII", "ABCDEXGYH123ZZZZ\xC3\xA4Z", {}},
        {"with digits", "ABCDEXGYH123ZZZ", "Flow==X,123"},
        {"dash at byte 7", "ABCDEXG-H123ZZZ", "Flow==X"},
        {"000", "ABCDEXGYH000ZZZ", "Flow==X"},
        {"any three bytes", "ABCDEXGYH 1-ZZZZZ", "Flow==X, 1-"},
        {"zero byte at 5", std::string("ABCDE\0GYH123ZZZ", 15), "Flow==0,123"},
    };
    for (const Case& c : cases) {
        auto label = device_type_label(c.device_name);
        ASSERT_EQ(label.has_value(), c.label.has_value()) << c.name;
        if (!label) continue;
        // Zero-filled before the copy, so the comparison also demands zeros after the text.
        DeviceLabel expected{};
        std::ranges::copy(*c.label, expected.begin());
        EXPECT_EQ(*label, expected) << c.name;
    }
}

TEST(Mirror, WritesReportsAsJson) {
    CloneMerge merge;
    // Fields run slot, before, after, data changed; the JSON sorts its keys and so shows after
    // first.
    merge.changes = {{4, "Rock", "Jazz", false}, {40, "", "Live \"2\"", true}};
    merge.used_source = 39;
    merge.used_target = 38;
    merge.changed_bytes = 12;
    EXPECT_EQ(
        clone_report_to_value(merge).dump(),
        R"({"changed_bytes":12,"changes":[{"after":"Jazz","before":"Rock","data_changed":false,)"
        R"("slot":4},{"after":"Live \"2\"","before":"","data_changed":true,"slot":40}],)"
        R"("used_source":39,"used_target":38})");
    EXPECT_EQ(clone_report_to_value(CloneMerge{}).dump(),
              R"({"changed_bytes":0,"changes":[],"used_source":0,"used_target":0})");
    EXPECT_EQ(image_comparison_to_value({true, false, true, 7}).dump(),
              R"({"device_equal":true,"names_equal":false,"other_bytes":7,"slots_equal":true})");

    std::string text;
    JsonWriter w(text);
    w.begin_object();
    w.key("data");
    write_slot_directory(w, SlotDirectory{{"A\"B", "\x01\t", "\uFFFD", ""}});
    w.end_object();
    EXPECT_EQ(text, R"({"data":["A\"B","\u0001\t",")"
                    "\uFFFD"
                    R"(",""]})");
}

}  // namespace
}  // namespace amp
