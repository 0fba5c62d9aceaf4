/*
 * Handles whole memory images of the device: collecting one from numbered backup packets, cutting
 * one into restore packets, comparing two, and merging the slots of one into another.
 * collect_backup_packet keeps its progress in a BackupCollector that the caller holds between
 * packets; the other functions work on their arguments alone. The restore, compare and merge
 * functions insist on exactly kImageSize bytes before they cut out areas by fixed offsets. Slot
 * names and directory entries are read through the same helper, and the results can be turned into
 * JSON at the end.
 */
#include "amp/mirror.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "amp/json_writer.hpp"
#include "amp/text.hpp"

namespace amp {

namespace {

ProtocolError size_mismatch(std::string detail) {
    return error::ImageSizeMismatch{std::move(detail)};
}

// A name record's text before its first terminator, lossy UTF-8, trimmed.
std::string record_text(ByteView record, bool ff_terminates) {
    // Without any terminator the whole record is the name. 0xFF ends it only on request: names in
    // an image are read that way, directory entries are not.
    const auto end = std::find_if(record.begin(), record.end(), [&](std::uint8_t b) {
        return b == 0x00 || (ff_terminates && b == 0xFF);
    });
    return std::string(trim_white_space(decode_text_field(ByteView(record.begin(), end))));
}

// The part of an image at [offset, offset + length); empty when it lies outside.
ByteView area(ByteView image, std::size_t offset, std::size_t length) {
    // The first test keeps the subtraction from wrapping below zero, and subtracting avoids the
    // overflow that offset + length could have.
    if (offset > image.size() || length > image.size() - offset) return {};
    return image.subspan(offset, length);
}

ByteView slot_data(ByteView image, std::size_t slot) {
    return area(image, kSlotAreaOffset + kSlotSize * slot, kSlotSize);
}

bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// Positions of equal-length spans at which the bytes differ.
std::uint64_t count_differences(ByteView a, ByteView b) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

std::uint64_t used_slots(ByteView image) {
    std::uint64_t used = 0;
    // A slot counts as used unless its trimmed name is exactly "Null".
    for (std::size_t i = 0; i < kSlotCount; ++i) used += slot_name(image, i) != "Null";
    return used;
}

}  // namespace

Result<BackupPacket> parse_backup_packet(ByteView payload) {
    if (payload.size() < kBackupPacketSize) {
        return std::unexpected(error::TooShort{payload.size(), kBackupPacketSize});
    }
    ByteReader in(payload);
    BackupPacket packet;
    packet.count = in.u16();
    packet.index = in.u16();
    packet.data_len = in.u16();
    // The data field is taken at its full fixed size. data_len may be smaller and is applied
    // later, in collect_backup_packet.
    packet.data = in.take(kBackupDataSize);
    return packet;
}

// Packets must arrive in order, counted from 1. For c = 3 the indices 1, 2, 2, 3 give pending
// three times and then the image, while 1, 3 is a mismatch. The finished image has whatever length
// the packets add up to, which its users compare with kImageSize.
Result<BackupOutcome> collect_backup_packet(BackupCollector& collector,
                                            const BackupPacket& packet) {
    const std::uint16_t i = packet.index;
    const std::uint16_t c = packet.count;
    const auto mismatch = [&] { return std::unexpected(error::BackupPacketMismatch{i, c}); };
    if (i == 0 || i > c) return mismatch();
    // Packet 1 starts afresh at any time and drops a transfer that was left half done.
    if (i == 1) {
        // The count comes from the device: never let it decide how much memory is reserved.
        collector.buffer = Bytes{};
        collector.buffer.reserve(std::min(std::size_t{c} * kBackupDataSize, kImageSize));
        collector.count = c;
        collector.last_index = 0;
    } else {
        if (c != collector.count) return mismatch();
        // A repeat of the packet just stored is accepted without appending it again, so a resent
        // packet does not double its data. This test must precede the one for the successor.
        if (i == collector.last_index) return BackupPending{};
        if (i != collector.last_index + 1) return mismatch();
    }
    std::size_t n = kBackupDataSize;
    // The stated length counts in the last packet alone; earlier ones contribute a full block.
    if (i == c) {
        n = packet.data_len;
        if (n == 0 || n > kBackupDataSize) return mismatch();
    }
    if (packet.data.size() < n) return mismatch();
    collector.buffer.insert(collector.buffer.end(), packet.data.begin(), packet.data.begin() + n);
    collector.last_index = i;
    if (i < c) return BackupPending{};
    DeviceImage image = std::move(collector.buffer);
    // A moved-from vector has no guaranteed content, so it is set to empty explicitly.
    collector.buffer = Bytes{};
    return image;
}

// k counts from 1, like the index in the packet, so packet 1 carries the bytes from offset 0. The
// payload has the layout that parse_backup_packet reads: count, index, length, data.
Result<AmpMessage> restore_packet(ByteView image, std::uint16_t k) {
    if (image.size() != kImageSize) {
        return std::unexpected(
            size_mismatch(fmt::format("{} instead of {} bytes", image.size(), kImageSize)));
    }
    if (k == 0 || k > kRestorePacketCount) {
        return std::unexpected(error::BackupPacketMismatch{k, kRestorePacketCount});
    }
    AmpMessage message{.code = code::kRestorePacket, .payload = {}};
    message.payload.reserve(kBackupPacketSize);
    ByteWriter out(message.payload);
    out.u16(kRestorePacketCount);
    out.u16(k);
    out.u16(static_cast<std::uint16_t>(kBackupDataSize));
    out.bytes(image.subspan((k - 1) * kBackupDataSize, kBackupDataSize));
    return message;
}

// restore_messages does not include this message, so it has to be sent separately.
AmpMessage restore_opening_message() {
    return AmpMessage{.code = code::kRestoreOpen, .payload = {}};
}

// The first failure ends the loop, and no partial list is returned.
Result<std::vector<AmpMessage>> restore_messages(ByteView image) {
    std::vector<AmpMessage> messages;
    messages.reserve(kRestorePacketCount);
    for (std::uint16_t k = 1; k <= kRestorePacketCount; ++k) {
        auto message = restore_packet(image, k);
        if (!message) return std::unexpected(message.error());
        messages.push_back(std::move(*message));
    }
    return messages;
}

Result<ImageComparison> compare_images(ByteView a, ByteView b) {
    // With both lengths fixed, the subspans below stay inside the images and the paired areas have
    // equal size.
    if (a.size() != kImageSize || b.size() != kImageSize) {
        return std::unexpected(size_mismatch("wrong length when comparing"));
    }
    const auto names = [](ByteView image) {
        return image.subspan(kSlotNameTableOffset, kSlotNameTableSize);
    };
    const auto device = [](ByteView image) {
        return image.subspan(kDeviceAreaOffset, kDeviceAreaSize);
    };
    const auto slots = [](ByteView image) { return image.subspan(kSlotAreaOffset); };
    const std::size_t names_end = kSlotNameTableOffset + kSlotNameTableSize;
    ImageComparison result;
    result.slots_equal = same_bytes(slots(a), slots(b));
    result.names_equal = same_bytes(names(a), names(b));
    result.device_equal = same_bytes(device(a), device(b));
    // Counts differing bytes of the system area on both sides of the slot name table, which has
    // its own result.
    result.other_bytes =
        count_differences(a.first(kSlotNameTableOffset), b.first(kSlotNameTableOffset)) +
        count_differences(a.subspan(names_end, kSystemAreaSize - names_end),
                          b.subspan(names_end, kSystemAreaSize - names_end));
    return result;
}

// The result keeps the target's system area, apart from the slot name table, and takes names and
// slot data from the source.
Result<CloneMerge> merge_clone_image(ByteView source, ByteView target) {
    for (auto [label, image] : {std::pair{"Source", source}, std::pair{"Target", target}}) {
        if (image.size() != kImageSize) {
            return std::unexpected(size_mismatch(
                fmt::format("{} has {} instead of {} bytes", label, image.size(), kImageSize)));
        }
    }
    CloneMerge merge;
    // The system area must be in place before the name table is copied over it, and the slots are
    // appended behind it. Their offsets match the image layout only while the slot area starts
    // where the system area ends.
    merge.image.assign(target.begin(), target.begin() + kSystemAreaSize);
    std::ranges::copy(source.subspan(kSlotNameTableOffset, kSlotNameTableSize),
                      merge.image.begin() + kSlotNameTableOffset);
    merge.image.insert(merge.image.end(), source.begin() + kSlotAreaOffset, source.end());
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // Compared against the merged image, so the list shows what the target would gain or lose.
        if (auto change = compare_slot(target, merge.image, i)) {
            merge.changes.push_back(std::move(*change));
        }
    }
    merge.changed_bytes = count_differences(merge.image, target);
    merge.used_source = used_slots(source);
    merge.used_target = used_slots(target);
    return merge;
}

// A slot number out of range or an image too short for the record gives an empty name.
std::string slot_name(ByteView image, std::size_t slot) {
    if (slot >= kSlotCount) return {};
    return record_text(
        area(image, kSlotNameTableOffset + kSlotNameRecordSize * slot, kSlotNameRecordSize), true);
}

std::optional<SlotChange> compare_slot(ByteView target, ByteView merged, std::size_t slot) {
    if (slot >= kSlotCount) return std::nullopt;
    const ByteView before_data = slot_data(target, slot);
    const ByteView after_data = slot_data(merged, slot);
    if (before_data.empty() || after_data.empty()) return std::nullopt;
    // Takes a slot counted from 0 and reports it counted from 1. A slot is reported if its name or
    // its data differs, so a mere renaming counts as a change.
    SlotChange change{.slot = static_cast<std::uint8_t>(slot + 1),
                      .before = slot_name(target, slot),
                      .after = slot_name(merged, slot),
                      .data_changed = !same_bytes(before_data, after_data)};
    if (!change.data_changed && change.before == change.after) return std::nullopt;
    return change;
}

std::optional<SlotDirectory> parse_slot_directory(ByteView payload) {
    const std::size_t n = payload.size();
    // Only directories of 16, 24 or 40 records are accepted, which also ensures that each step of
    // the loop finds a complete record.
    if (n != 16 * kSlotNameRecordSize && n != 24 * kSlotNameRecordSize &&
        n != 40 * kSlotNameRecordSize) {
        return std::nullopt;
    }
    SlotDirectory directory;
    for (std::size_t at = 0; at < n; at += kSlotNameRecordSize) {
        directory.names.push_back(slot_directory_entry(payload.subspan(at, kSlotNameRecordSize)));
    }
    return directory;
}

std::string slot_directory_entry(ByteView record) { return record_text(record, false); }

std::optional<DeviceLabel> device_type_label(std::string_view device_name) {
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    // Fifteen characters cover the highest position read below, which is 11.
    if (device_name.size() < 15 || !std::ranges::all_of(device_name, ascii)) return std::nullopt;
    std::string text = "Flow==";
    // Example: "ABCDE2X1Y123ZZZ" has '2' at position 5, no '-' at 7 and "123" from 9, so the text
    // is "Flow==2,123". With "000" from 9, or '-' at 7, it stays "Flow==2".
    text.push_back(device_name[5] == '\0' ? '0' : device_name[5]);
    if (device_name[7] != '-') {
        const std::string_view digits = device_name.substr(9, 3);
        if (digits != "000") {
            text.push_back(',');
            text.append(digits);
        }
    }
    // Starts zeroed, so a short text is padded with zeros; a longer one is cut to the label's
    // size.
    DeviceLabel label{};
    std::copy_n(text.begin(), std::min(text.size(), label.size()), label.begin());
    return label;
}

nlohmann::json image_comparison_to_value(const ImageComparison& comparison) {
    return to_json_value(comparison);
}

nlohmann::json clone_report_to_value(const CloneMerge& merge) { return to_json_value(merge); }

void write_slot_directory(JsonWriter& out, const SlotDirectory& directory) {
    write_json(out, directory.names);
}

}  // namespace amp
