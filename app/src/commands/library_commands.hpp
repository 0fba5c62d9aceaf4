// The library file commands: EQ curves, FIR filters, output presets and system presets
// (list, load or read, save, and the FIR text parse).
//
// File names to read are taken as sent and checked; names to write are cleaned. EQ and
// FIR saves replace a file of the same name; preset saves only with `overwrite`, and
// otherwise create the file exclusively, answering "exists" when the name is taken.
// Files are written whole through a temporary file, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "amp/bytes.hpp"
#include "amp/json_fields.hpp"
#include "amp/parse.hpp"
#include "commands/args.hpp"
#include "commands/command_result.hpp"

namespace qor {

// ---- File-only commands (no lock) -------------------------------------------------------

CommandResult list_eq_files();                          // FileList
CommandResult load_eq_file(const NameArg& args);        // {name, text}
CommandResult save_eq_file(const EqFile& args);         // SavedFile
CommandResult list_fir_files();                         // FileList
CommandResult load_fir_file(const NameArg& args);       // {name, taps}
CommandResult save_fir_file(const FirFile& args);       // SavedFile
CommandResult parse_fir_text(const TextArg& args);      // {taps}
CommandResult list_output_presets();                    // FileList, rows with `speaker`
CommandResult read_output_preset(const NameArg& args);  // SpeakerPreset
CommandResult list_system_presets();                    // FileList

// ---- Commands that need the addressed device's state -----------------------------------

// The device's state for save_output_preset. The caller holds the ActiveSession lock
// around the whole call (the file write included), having resolved the target (or the
// selected device) and taken its snapshot: nullptr when there is no session, no address
// or no state yet ("No dump, please connect").
CommandResult save_output_preset(const SavePreset& args, const amp::DeviceState* state);

// Looks up the addressed device's last raw Dump: locks ActiveSession, resolves the target
// text (or the selected device), copies the stored Dump and unlocks. An error text ends
// the command ("Sitzung nicht verfügbar", "Ungültige IP-Adresse: {}"); nothing (no
// session, no address, no Dump yet) is no error.
using DumpLookup = std::function<Outcome<std::optional<amp::Bytes>>()>;

// Reads the file first, then calls the lookup: without a Dump, `compared` is false.
CommandResult read_system_preset(const NameArg& args, const DumpLookup& stored_dump);
// Calls the lookup first: without a Dump, "No dump, please connect".
CommandResult save_system_preset(const SaveSystem& args, const DumpLookup& stored_dump);

// ---- Helpers ----------------------------------------------------------------------------

// The speaker description of an output preset file, its texts as the preset image reads
// them with Unicode white space trimmed, or nothing when the file cannot be read or is not
// exactly 2669 bytes long.
struct SpeakerSummary {
    std::string brand;
    std::string family;
    std::string model;
    std::string ways;
    std::optional<std::uint16_t> firmware;  // 0..999

    bool operator==(const SpeakerSummary&) const = default;
};

}  // namespace qor

template <>
inline constexpr auto amp::kJsonFields<qor::SpeakerSummary> = std::tuple{
    amp::json_field("brand", &qor::SpeakerSummary::brand),
    amp::json_field("family", &qor::SpeakerSummary::family),
    amp::json_field("model", &qor::SpeakerSummary::model),
    amp::json_field("ways", &qor::SpeakerSummary::ways),
    amp::json_field("firmware", &qor::SpeakerSummary::firmware),
};

namespace qor {

std::optional<SpeakerSummary> speaker_summary(const std::filesystem::path& path);
// {brand, family, model, ways, firmware (number or null)}
nlohmann::json speaker_summary_to_value(const SpeakerSummary& summary);

// The firmware number in a preset's device text: its bytes 12..15 as three digits
// ("119", "007") or '+' and two digits ("+19"); anything else, or a shorter text, nothing.
std::optional<std::uint16_t> firmware_number(std::string_view device);

}  // namespace qor
