// Output and system preset images and the Dump difference list. The input is read as it
// stands, then cut or zero-padded to each image size so that every reader runs in depth.
#include <cstddef>
#include <cstdint>

#include "amp/speaker.hpp"
#include "amp/system_preset.hpp"

namespace {

amp::Bytes sized(amp::ByteView input, std::size_t offset, std::size_t size) {
    amp::Bytes out(size, 0);
    for (std::size_t i = 0; i < size && offset + i < input.size(); ++i) out[i] = input[offset + i];
    return out;
}

amp::Bytes rebuilt(const amp::SpeakerPreset& p) {
    amp::ChannelState channel;
    channel.eq_out = p.eq_out;
    channel.volume_out_db = p.volume_out_db;
    channel.delay_out_ms = p.delay_out_ms;
    channel.inverted = p.inverted;
    channel.limiter = p.limiter;
    channel.load_ohm = p.load_ohm;
    channel.speaker_name = p.speaker_name;
    const amp::SpeakerMeta meta{p.brand, p.family, p.model, p.ways, ""};
    return amp::build_speaker_preset(meta, p.device, channel);
}

void read_speaker(amp::ByteView image) {
    auto preset = amp::parse_speaker_preset(image);
    if (!preset) return;
    (void)amp::speaker_preset_to_value(*preset).dump();
    // Building from what was read is stable after one pass (texts become clean ASCII).
    const amp::Bytes once = rebuilt(*preset);
    auto again = amp::parse_speaker_preset(once);
    if (!again || rebuilt(*again) != once) __builtin_trap();
}

void read_system(amp::ByteView image, amp::ByteView other_dump) {
    auto preset = amp::parse_system_preset(image);
    if (!preset) return;
    (void)amp::system_preset_info_to_value(preset->info).dump();
    auto built = amp::build_system_preset(preset->dump);
    if (!built) __builtin_trap();
    auto back = amp::parse_system_preset(*built);
    if (!back || back->dump != preset->dump || !back->info.fir_neutral) __builtin_trap();
    auto changes = amp::dump_changes(preset->dump, other_dump);
    auto reverse = amp::dump_changes(other_dump, preset->dump);
    if (changes.has_value() != reverse.has_value()) __builtin_trap();
    if (changes && *changes != *reverse) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const amp::ByteView input(data, size);
    read_speaker(input);
    read_system(input, sized(input, 0, amp::kDumpSize));
    (void)amp::dump_changes(input, sized(input, 0, amp::kDumpSize));
    read_speaker(sized(input, 0, amp::kSpeakerPresetSize));
    read_system(sized(input, 0, amp::kSystemPresetSize),
                sized(input, amp::kDumpSize, amp::kDumpSize));
    return 0;
}
