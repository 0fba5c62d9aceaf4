// The amplifier's preset memory image: backup packets and their collector, restore
// messages, comparison of two images, the clone merge, slot names, the slot directory
// reply and the device-type label. Pure: no I/O.
//
// Image layout (0x88000 bytes):
//   0x00000..0x10000  system area, of which only two parts are read here:
//     0x07000..0x07500  slot-name table, 40 records of 32 bytes
//     0x07800..0x07850  device area, compared as one unit
//   0x10000..0x88000  40 slots of 0x3000 bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/frame.hpp"
#include "amp/json_fields.hpp"
#include "amp/json_writer.hpp"
#include "amp/messages.hpp"

namespace amp {

inline constexpr std::size_t kImageSize = 0x88000;  // 557056
inline constexpr std::size_t kSystemAreaSize = 0x10000;
inline constexpr std::size_t kSlotNameTableOffset = 0x7000;
inline constexpr std::size_t kSlotNameRecordSize = 32;
// 0x500 bytes.
inline constexpr std::size_t kSlotNameTableSize = std::size_t{kSlotCount} * kSlotNameRecordSize;
inline constexpr std::size_t kDeviceAreaOffset = 0x7800;
inline constexpr std::size_t kDeviceAreaSize = 0x50;
inline constexpr std::size_t kSlotAreaOffset = 0x10000;
inline constexpr std::size_t kSlotSize = 0x3000;

inline constexpr std::size_t kBackupPacketSize = 2054;  // count, index, data_len, data
inline constexpr std::size_t kBackupDataSize = 2048;
inline constexpr std::uint16_t kRestorePacketCount = 272;

inline constexpr std::size_t kDeviceLabelSize = 16;

// The preset memory. kImageSize bytes whenever it comes from this module, except a
// finished collection whose packets announced another size; every operation that takes
// an image checks its length.
using DeviceImage = Bytes;

// The 16-byte device-type label: ASCII text padded with zero bytes.
using DeviceLabel = std::array<std::uint8_t, kDeviceLabelSize>;

// One backup packet as carried by a backup reply (function 0x44) or a restore message.
// `data` borrows the 2048 bytes at offset 6 of the payload it was parsed from.
struct BackupPacket {
    std::uint16_t count = 0;     // packets of the whole image
    std::uint16_t index = 0;     // this packet, from 1
    std::uint16_t data_len = 0;  // meaningful bytes of data; looked at in the last packet only
    ByteView data;
};

// Fewer than 2054 bytes: TooShort(actual, 2054). Bytes after 2054 are ignored; no field
// is checked here.
Result<BackupPacket> parse_backup_packet(ByteView payload);

// The state of one running backup. Fresh: empty, count 0, last_index 0.
struct BackupCollector {
    Bytes buffer;
    std::uint16_t count = 0;       // packet count of the running collection
    std::uint16_t last_index = 0;  // last packet accepted, 0 right after a restart
};

// The packet was accepted or ignored as a repeat; the image is not complete yet.
struct BackupPending {
    bool operator==(const BackupPending&) const = default;
};

using BackupOutcome = std::variant<BackupPending, DeviceImage>;

// Adds one packet (i = index, c = count). Every refusal is BackupPacketMismatch(i, c):
// - i 0 or above c: refused, collector unchanged;
// - i 1: restarts the collection with count c (whatever was collected is dropped); the
//   room reserved is at most kImageSize bytes, whatever c says;
// - c not the running count: refused, unchanged (so a fresh collector takes only packet 1);
// - i the last accepted index: a repeat, pending, unchanged;
// - i not the last accepted + 1: refused, unchanged;
// - the last packet (i = c) with data_len 0 or above 2048: refused (a restart by this very
//   packet stays in effect);
// - data shorter than the bytes the packet adds (only a hand-made packet): refused.
// A packet before the last contributes 2048 bytes, the last its data_len bytes. The last
// packet hands over the image ((c - 1) * 2048 + data_len bytes) and empties the buffer;
// count and last_index stay, so a repeat of the last packet is ignored and only a packet 1
// starts anew. Neither c nor the image length is checked against a full memory.
Result<BackupOutcome> collect_backup_packet(BackupCollector& collector, const BackupPacket& packet);

// Restore message k (1..272): code 0x144, channel, sub_index, word and selector 0, payload a
// 2054-byte backup packet {count 272, index k, data_len 2048, image bytes (k-1)*2048 ..
// k*2048}. Image not kImageSize bytes: ImageSizeMismatch("{} instead of {} bytes");
// k outside 1..272: BackupPacketMismatch(k, 272).
Result<AmpMessage> restore_packet(ByteView image, std::uint16_t k);

// The message that opens a restore: code 0x344, every other field 0, no payload.
AmpMessage restore_opening_message();

// The 272 restore messages in index order. Image not kImageSize bytes:
// ImageSizeMismatch("<actual> instead of 557056 bytes").
Result<std::vector<AmpMessage>> restore_messages(ByteView image);

struct ImageComparison {
    bool slots_equal = false;       // 0x10000..0x88000
    bool names_equal = false;       // 0x7000..0x7500
    bool device_equal = false;      // 0x7800..0x7850
    std::uint64_t other_bytes = 0;  // differing positions in 0..0x10000 outside the name table

    bool operator==(const ImageComparison&) const = default;
};

template <>
inline constexpr auto kJsonFields<ImageComparison> = std::tuple{
    json_field("slots_equal", &ImageComparison::slots_equal),
    json_field("names_equal", &ImageComparison::names_equal),
    json_field("device_equal", &ImageComparison::device_equal),
    json_field("other_bytes", &ImageComparison::other_bytes),
};

// Symmetric. Either image not kImageSize bytes: ImageSizeMismatch("wrong length when comparing").
Result<ImageComparison> compare_images(ByteView a, ByteView b);

// One memory slot whose data or name the clone changes on the target.
struct SlotChange {
    std::uint8_t slot = 0;  // 1..40
    std::string before;     // the target's slot name
    std::string after;      // the merged image's (the source's) slot name
    bool data_changed = false;

    bool operator==(const SlotChange&) const = default;
};

template <>
inline constexpr auto kJsonFields<SlotChange> = std::tuple{
    json_field("slot", &SlotChange::slot),
    json_field("before", &SlotChange::before),
    json_field("after", &SlotChange::after),
    json_field("data_changed", &SlotChange::data_changed),
};

struct CloneMerge {
    DeviceImage image;                // to be restored onto the target
    std::vector<SlotChange> changes;  // in slot order
    std::uint64_t used_source = 0;    // source slots whose name is not exactly "Null"
    std::uint64_t used_target = 0;
    std::uint64_t changed_bytes = 0;  // positions where image differs from the target
};

// The clone report: everything but the image.
template <>
inline constexpr auto kJsonFields<CloneMerge> = std::tuple{
    json_field("changes", &CloneMerge::changes),
    json_field("used_source", &CloneMerge::used_source),
    json_field("used_target", &CloneMerge::used_target),
    json_field("changed_bytes", &CloneMerge::changed_bytes),
};

// The target's system area with the source's slot-name table and all 40 source slots.
// The source is checked first, then the target: not kImageSize bytes gives
// ImageSizeMismatch("Source has <n> instead of 557056 bytes") or the same with "Target".
Result<CloneMerge> merge_clone_image(ByteView source, ByteView target);

// Name of slot i (0..39) from the image's name table: up to the first 0x00 or 0xFF byte,
// lossy UTF-8, trimmed of white space. Empty when the record lies outside the image.
std::string slot_name(ByteView image, std::size_t slot);

// Nothing when slot i's 0x3000 data bytes and its slot_name texts are equal in both
// images (also when the slot lies outside either image); otherwise the change
// {i + 1, target's name, merged name, data differ}.
std::optional<SlotChange> compare_slot(ByteView target, ByteView merged, std::size_t slot);

// The slot names of a directory reply (request code 0x23B), in slot order.
struct SlotDirectory {
    std::vector<std::string> names;  // 16, 24 or 40

    bool operator==(const SlotDirectory&) const = default;
};

// Only payloads of exactly 512, 768 or 1280 bytes are directories; anything else gives
// nothing.
std::optional<SlotDirectory> parse_slot_directory(ByteView payload);

// One directory record: bytes up to the first 0x00 (0xFF is text here), lossy UTF-8,
// trimmed.
std::string slot_directory_entry(ByteView record);

// The label "Flow==<byte 5>[,<bytes 9..11>]" padded to 16 bytes (byte 5 zero gives '0';
// the three bytes are added unless byte 7 is '-' or they read "000"). Nothing for a name
// shorter than 15 bytes or with any byte above 0x7F.
std::optional<DeviceLabel> device_type_label(std::string_view device_name);

// JSON values for command results (keys sorted, as every result).
// {slots_equal, names_equal, device_equal, other_bytes}
nlohmann::json image_comparison_to_value(const ImageComparison& comparison);
// The merge without its image: {changes, used_source, used_target, changed_bytes}.
nlohmann::json clone_report_to_value(const CloneMerge& merge);

// The "amp:slots" data in event text form: a JSON array of the names in slot order.
void write_slot_directory(JsonWriter& out, const SlotDirectory& directory);

}  // namespace amp
