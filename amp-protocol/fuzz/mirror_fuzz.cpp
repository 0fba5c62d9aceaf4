// The preset memory image paths. The first byte picks one, modulo 3:
//   0  backup packets: a stream of chunks, each two length bytes then its bytes; every chunk
//      is parsed as it stands, then zero-filled to a full packet and collected;
//   1  slot directory, directory entry and device-type label over the rest;
//   2  two images: the rest is a list of 6-byte patches {offset (u32, modulo the image
//      size), value, side (bit 0 first image, bit 1 second)}; leftover bytes shorten the
//      second image by their number; then comparison, merges, restore messages, reports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "amp/mirror.hpp"
#include "chunks.hpp"

namespace {

void backup_stream(amp::ByteView input) {
    amp::BackupCollector collector;
    fuzz::for_each_chunk(input, [&](amp::ByteView chunk) {
        if (auto refused = amp::parse_backup_packet(chunk); !refused) {
            (void)amp::error_text(refused.error());
        }
        amp::Bytes padded(chunk.begin(), chunk.end());
        padded.resize(std::max(padded.size(), amp::kBackupPacketSize), 0);
        auto packet = amp::parse_backup_packet(padded);
        if (!packet) return;
        auto outcome = amp::collect_backup_packet(collector, *packet);
        if (!outcome) (void)amp::error_text(outcome.error());
    });
}

void names(amp::ByteView input) {
    if (auto directory = amp::parse_slot_directory(input)) {
        std::string text;
        amp::JsonWriter w(text);
        amp::write_slot_directory(w, *directory);
    }
    (void)amp::slot_directory_entry(input.first(std::min<std::size_t>(input.size(), 32)));
    (void)amp::slot_name(input, 0);
    (void)amp::device_type_label(
        std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
}

void images(amp::ByteView input) {
    amp::DeviceImage a(amp::kImageSize, 0);
    amp::DeviceImage b(amp::kImageSize - input.size() % 6, 0);
    for (std::size_t at = 0; at + 6 <= input.size(); at += 6) {
        amp::ByteReader in(input.subspan(at, 6));
        const std::size_t offset = in.u32() % amp::kImageSize;
        const std::uint8_t value = in.u8();
        const std::uint8_t side = in.u8();
        if (side & 1) a[offset] = value;
        if ((side & 2) && offset < b.size()) b[offset] = value;
    }
    if (auto comparison = amp::compare_images(a, b)) {
        (void)amp::image_comparison_to_value(*comparison).dump();
    }
    for (auto merge : {amp::merge_clone_image(a, b), amp::merge_clone_image(b, a)}) {
        if (!merge) {
            (void)amp::error_text(merge.error());
            continue;
        }
        (void)amp::clone_report_to_value(*merge).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::strict);
    }
    (void)amp::restore_messages(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const amp::ByteView input(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            backup_stream(input);
            break;
        case 1:
            names(input);
            break;
        default:
            images(input);
            break;
    }
    return 0;
}
