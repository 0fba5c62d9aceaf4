/*
 * Carries out the list, load and save commands by joining the library's folders and name handling
 * with the amp parsers and builders. A load goes from folder to path to bytes to decoded value; a
 * save resolves its path, writes, and answers with the name and path really used. Each step
 * returns its error at once, so later steps do not run. Output presets get the device state from
 * the caller, while system presets fetch the stored Dump through a lookup the caller supplies.
 */
#include "commands/library_commands.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "amp/device_json.hpp"
#include "amp/fir.hpp"
#include "amp/speaker.hpp"
#include "amp/system_preset.hpp"
#include "amp/text.hpp"
#include "commands/library.hpp"
#include "platform/paths.hpp"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Shared by both preset saves: one lacks the device's state, the other its stored Dump.
constexpr std::string_view kNoDump = "No dump, please connect";

CommandResult list_folder(const Outcome<std::filesystem::path>& folder,
                          std::string_view extension) {
    if (!folder) return command_error(folder.error());
    // list_library gives an empty list for a folder it cannot open, so creating the folder first
    // is what lets a failure here reach the page. On a first use the answer is an empty list from
    // a folder that now exists.
    if (auto created = create_folder(*folder); !created) return command_error(created.error());
    return file_list_to_value(*folder, list_library(*folder, extension));
}

// The named file of a resolved folder, read whole; errors worded with the name as sent.
Outcome<amp::Bytes> read_library_file(const fs::path& folder, std::string_view name,
                                      std::string_view extension) {
    // The name is checked inside library_file_path, before the disk is touched. Read errors carry
    // the name as sent, not the full path.
    auto path = library_file_path(folder, name, extension);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected(io_error_with_name(name, io_error_text(bytes.error())));
    return std::move(*bytes);
}

Outcome<std::string> read_library_text(const Outcome<std::filesystem::path>& folder,
                                       std::string_view name, std::string_view extension) {
    if (!folder) return std::unexpected(folder.error());
    auto bytes = read_library_file(*folder, name, extension);
    if (!bytes) return std::unexpected(bytes.error());
    // The text goes into a JSON value, and the JSON library throws when it serializes invalid
    // UTF-8, so bad bytes are replaced here.
    return amp::to_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// A preset file of a resolved folder, read and decoded; errors worded with the name.
template <class Parse>
auto read_preset(const Outcome<std::filesystem::path>& folder, std::string_view name,
                 std::string_view extension, Parse parse)
    -> Outcome<typename std::invoke_result_t<Parse, amp::ByteView>::value_type> {
    // The result type is taken from the parser: one that returns an expected T makes this an
    // Outcome of T, with the ProtocolError turned into text.
    if (!folder) return std::unexpected(folder.error());
    auto bytes = read_library_file(*folder, name, extension);
    if (!bytes) return std::unexpected(bytes.error());
    // The bytes are freed on return, so what the parser gives back must own its data and not point
    // into them.
    auto preset = parse(*bytes);
    if (!preset) return std::unexpected(protocol_error_with_name(name, preset.error()));
    return std::move(*preset);
}

nlohmann::json taps_to_value(const amp::Taps& taps) {
    nlohmann::json list = nlohmann::json::array();
    for (const float tap : taps) list.push_back(amp::float_to_value(tap));
    return list;
}

// Where a preset is saved: the cleaned name in its folder; "exists" when that file is
// there and may not be replaced.
Outcome<std::filesystem::path> preset_save_path(const Outcome<std::filesystem::path>& folder,
                                                std::string_view file, std::string_view extension,
                                                bool overwrite) {
    if (!folder) return folder;
    auto path = library_save_path(*folder, file, extension);
    // Tests the cleaned name, so different names can collide: "a/b" and "a:b" both become "a_b".
    // This is only the early answer, given before an image is written; without overwrite, the
    // exclusive creation in write_preset decides.
    if (path && file_exists(*path) && !overwrite) return std::unexpected(std::string("exists"));
    return path;
}

// A preset save: an overwrite replaces the file whole, a first save creates it
// exclusively so that two saves at once cannot both write ("exists" for the second).
CommandResult write_preset(const fs::path& path, const amp::Bytes& image, bool overwrite) {
    if (overwrite) {
        if (auto written = replace_file(path, image); !written)
            return command_error(written.error());
    } else {
        auto created = create_file_exclusively(path, image);
        // Two levels are tested: the outer one is a failed creation with its own error text, the
        // inner false means that the name was taken since preset_save_path looked.
        if (!created) return command_error(created.error());
        if (!*created) return command_error("exists");
    }
    return saved_file_result(path);
}

}  // namespace

CommandResult list_eq_files() { return list_folder(eq_folder(), "txt"); }
CommandResult list_fir_files() { return list_folder(fir_folder(), "txt"); }
CommandResult list_system_presets() { return list_folder(system_presets_folder(), "sd"); }

CommandResult list_output_presets() {
    const Outcome<std::filesystem::path> folder = output_presets_folder();
    auto listing = list_folder(folder, "sl");
    if (!listing) return listing;
    // Each row's file is opened again through its path to add the speaker. A file that gives no
    // summary keeps its row with a null speaker, so one bad preset does not end the listing.
    for (auto& row : listing->at("files")) {
        const auto summary = speaker_summary(row.at("path").get<std::string>());
        row["speaker"] = summary ? speaker_summary_to_value(*summary) : nlohmann::json(nullptr);
    }
    return listing;
}

CommandResult load_eq_file(const NameArg& args) {
    auto text = read_library_text(eq_folder(), args.name, "txt");
    if (!text) return command_error(text.error());
    return nlohmann::json{{"name", args.name}, {"text", std::move(*text)}};
}

CommandResult save_eq_file(const EqFile& args) {
    const Outcome<std::filesystem::path> folder = eq_folder();
    if (!folder) return command_error(folder.error());
    auto path = library_save_path(*folder, args.name, "txt");
    if (!path) return command_error(path.error());
    // Unlike the preset saves, there is no look for an existing file, so a name that cleans to the
    // same text replaces the earlier curve.
    if (auto written = replace_file(*path, args.text); !written)
        return command_error(written.error());
    // The name in the answer is the cleaned one and may differ from the one sent: "a/b" comes back
    // as "a_b".
    return saved_file_result(*path);
}

CommandResult load_fir_file(const NameArg& args) {
    auto text = read_library_text(fir_folder(), args.name, "txt");
    if (!text) return command_error(text.error());
    auto taps = amp::fir_text_to_taps(*text);
    if (!taps) return command_error(protocol_error_with_name(args.name, taps.error()));
    return nlohmann::json{{"name", args.name}, {"taps", taps_to_value(*taps)}};
}

CommandResult save_fir_file(const FirFile& args) {
    // The count is tested before the taps are turned into text, so a wrong count is reported ahead
    // of a bad tap value.
    if (args.taps.size() != amp::kFirTaps) {
        return command_error(fmt::format("FIR needs {} taps", amp::kFirTaps));
    }
    // Before anything is created: a tap that is not finite would not read back.
    auto text = amp::fir_taps_to_text(args.taps);
    if (!text) return command_error(protocol_error_text(text.error()));
    const Outcome<std::filesystem::path> folder = fir_folder();
    if (!folder) return command_error(folder.error());
    auto path = library_save_path(*folder, args.name, "txt");
    if (!path) return command_error(path.error());
    if (auto written = replace_file(*path, *text); !written) return command_error(written.error());
    return saved_file_result(*path);
}

CommandResult parse_fir_text(const TextArg& args) {
    auto taps = amp::fir_text_to_taps(args.text);
    // There is no file here, so the error stands without the name that load_fir_file puts before
    // it.
    if (!taps) return command_error(protocol_error_text(taps.error()));
    return nlohmann::json{{"taps", taps_to_value(*taps)}};
}

CommandResult read_output_preset(const NameArg& args) {
    // library_file_path makes the same check, but only after the folder is resolved. Checking here
    // as well makes a bad name the reported error even when the folder is unavailable.
    if (auto checked = check_file_name(args.name); !checked) return command_error(checked.error());
    auto preset = read_preset(output_presets_folder(), args.name, "sl", amp::parse_speaker_preset);
    if (!preset) return command_error(preset.error());
    return amp::speaker_preset_to_value(*preset);
}

CommandResult save_output_preset(const SavePreset& args, const amp::DeviceState* state) {
    if (state == nullptr) return command_error(std::string(kNoDump));
    // Channels count from 0, so with four of them 0 to 3 pass. This guards the index below and
    // comes before preset_save_path, so a refused channel creates no folder.
    if (args.channel >= state->channels.size()) {
        return command_error(fmt::format(kBadChannel, args.channel));
    }
    const auto path = preset_save_path(output_presets_folder(), args.file, "sl", args.overwrite);
    if (!path) return command_error(path.error());
    // The image joins the descriptive texts from the page with the device's name and the one
    // addressed channel from the snapshot.
    const amp::SpeakerMeta meta{args.brand, args.family, args.model, args.ways, args.notes};
    const amp::Bytes image =
        amp::build_speaker_preset(meta, state->name, state->channels[args.channel]);
    return write_preset(*path, image, args.overwrite);
}

CommandResult read_system_preset(const NameArg& args, const DumpLookup& stored_dump) {
    auto preset = read_preset(system_presets_folder(), args.name, "sd", amp::parse_system_preset);
    if (!preset) return command_error(preset.error());

    // The lookup has three outcomes: an error ends the command, an empty optional skips the
    // comparison, and a Dump is compared. Hence *dump tests for presence and **dump is the bytes.
    auto dump = stored_dump();
    if (!dump) return command_error(dump.error());
    nlohmann::json untransferable = nlohmann::json::array();
    if (*dump) {
        auto changes = amp::dump_changes(preset->dump, **dump);
        if (!changes) return command_error(protocol_error_text(changes.error()));
        for (auto& change : *changes) untransferable.push_back(std::move(change));
    }
    // Depends on the preset alone, so "FIR" can be listed even when `compared` is false. An empty
    // list therefore means that nothing differs only if `compared` is true.
    if (!preset->info.fir_neutral) untransferable.push_back("FIR");
    return nlohmann::json{{"preset", amp::system_preset_info_to_value(preset->info)},
                          {"untransferable", std::move(untransferable)},
                          {"compared", dump->has_value()}};
}

CommandResult save_system_preset(const SaveSystem& args, const DumpLookup& stored_dump) {
    auto dump = stored_dump();
    if (!dump) return command_error(dump.error());
    if (!*dump) return command_error(std::string(kNoDump));
    // Runs before the image is built, so a taken name is answered without that work.
    const auto path = preset_save_path(system_presets_folder(), args.file, "sd", args.overwrite);
    if (!path) return command_error(path.error());
    auto image = amp::build_system_preset(**dump);
    if (!image) return command_error(protocol_error_text(image.error()));
    return write_preset(*path, *image, args.overwrite);
}

std::optional<std::uint16_t> firmware_number(std::string_view device) {
    // The field is bytes 12, 13 and 14, so 15 bytes are needed; the check also keeps substr from
    // throwing or returning fewer than three characters.
    if (device.size() < 15) return std::nullopt;
    const std::string_view field = device.substr(12, 3);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto value = [](char c) { return static_cast<std::uint16_t>(c - '0'); };
    // "119" gives 1 * 100 + 1 * 10 + 9 = 119 and "007" gives 7. The largest result, 999, fits the
    // 16-bit type.
    if (digit(field[0]) && digit(field[1]) && digit(field[2])) {
        return static_cast<std::uint16_t>(value(field[0]) * 100 + value(field[1]) * 10 +
                                          value(field[2]));
    }
    // The sign takes the place of the hundreds, so "+19" gives 19; a '+' elsewhere, as in "1+9",
    // gives nothing.
    if (field[0] == '+' && digit(field[1]) && digit(field[2])) {
        return static_cast<std::uint16_t>(value(field[1]) * 10 + value(field[2]));
    }
    return std::nullopt;
}

std::optional<SpeakerSummary> speaker_summary(const fs::path& path) {
    std::error_code error;
    // The size first, so a stray large file is not read whole.
    if (fs::file_size(path, error) != amp::kSpeakerPresetSize || error) return std::nullopt;
    const auto bytes = read_whole_file(path);
    if (!bytes) return std::nullopt;
    const auto preset = amp::parse_speaker_preset(*bytes);
    if (!preset) return std::nullopt;
    const auto trimmed = [](std::string_view text) {
        return std::string(amp::trim_white_space(text));
    };
    // The device text is trimmed before firmware_number counts its bytes, so leading white space
    // does not shift the field. If trimming leaves fewer than 15 bytes, the firmware is empty but
    // the summary is still returned.
    return SpeakerSummary{
        .brand = trimmed(preset->brand),
        .family = trimmed(preset->family),
        .model = trimmed(preset->model),
        .ways = trimmed(preset->ways),
        .firmware = firmware_number(amp::trim_white_space(preset->device)),
    };
}

nlohmann::json speaker_summary_to_value(const SpeakerSummary& summary) {
    return amp::to_json_value(summary);
}

}  // namespace qor
