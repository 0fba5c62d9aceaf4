// The user's file library: its folders, folder listings, the checks and cleaning of file
// names sent by the page, and the error texts every file command shares.
//
// Layout: documents / "QOR" / {"Preset Stack", "Output Presets", "System Presets", "EQ",
// "FIR"}; the group files and the clone safety backups (in "QOR") in the application-data
// folder. Folder operations resolve paths only; nothing here takes a lock or keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "amp/bytes.hpp"
#include "amp/frame.hpp"
#include "amp/json_fields.hpp"
#include "platform/paths.hpp"
#include "platform/texts.hpp"

namespace qor {

// ---- Folders ----------------------------------------------------------------------------
// Each fails with "unknown path" when the documents or application-data folder cannot be
// resolved. None creates anything, except clone_temp_folder(): it makes the folder with
// every missing parent; its errors name the folder.

Outcome<std::filesystem::path> library_folder();         // documents / "QOR"
Outcome<std::filesystem::path> backup_folder();          // ... / "Preset Stack", ".sm"
Outcome<std::filesystem::path> output_presets_folder();  // ... / "Output Presets", ".sl"
Outcome<std::filesystem::path> system_presets_folder();  // ... / "System Presets", ".sd"
Outcome<std::filesystem::path> eq_folder();              // ... / "EQ", ".txt"
Outcome<std::filesystem::path> fir_folder();             // ... / "FIR", ".txt"
Outcome<std::filesystem::path> clone_temp_folder();      // application data / "QOR", ".sm"
Outcome<std::filesystem::path> mute_groups_path();       // application data / "mute-groups.json"
Outcome<std::filesystem::path> eq_bypass_path();         // application data / "eq-bypass.json"

// Creates the folder and its missing parents; an existing folder is no error. The error
// is io_error_text of the failure.
Outcome<void> create_folder(const std::filesystem::path& folder);

// ---- Listings ---------------------------------------------------------------------------

// One row of a listing.
struct FileEntry {
    std::string name;            // the stem: the file name without its last '.' and the rest
    std::string path;            // the full path
    std::uint64_t bytes = 0;     // size from the enumeration (0 for a folder)
    std::uint64_t modified = 0;  // last write, whole seconds since 1970-01-01 UTC

    bool operator==(const FileEntry&) const = default;
};

}  // namespace qor

template <>
inline constexpr auto amp::kJsonFields<qor::FileEntry> = std::tuple{
    amp::json_field("name", &qor::FileEntry::name),
    amp::json_field("path", &qor::FileEntry::path),
    amp::json_field("bytes", &qor::FileEntry::bytes),
    amp::json_field("modified", &qor::FileEntry::modified),
};

namespace qor {

// The folder's entries whose extension (after the last '.', not a leading one) equals
// `extension` (without the dot) ignoring ASCII case, newest first; rows with equal
// seconds keep the enumeration order. Entries that cannot be read, have no stem or were
// last written before 1970 are left out; a folder whose name fits is listed like a file.
// A folder that cannot be opened gives the empty list. Reads no file.
std::vector<FileEntry> list_library(const std::filesystem::path& folder,
                                    std::string_view extension);

// [{bytes, modified, name, path}, ...] in the given order.
nlohmann::json file_entries_to_value(const std::vector<FileEntry>& entries);
// The FileList result {dir, files}.
nlohmann::json file_list_to_value(const std::filesystem::path& folder,
                                  const std::vector<FileEntry>& entries);

// ---- Names ------------------------------------------------------------------------------

// A name to read is refused, with "Invalid file name: <name as sent>", when it holds '/',
// '\', ':' or a NUL character anywhere, or begins with '.'. The empty name passes.
Outcome<void> check_file_name(std::string_view name);

// After check_file_name: folder / "<name>.<extension>", the name as sent. When that file
// is missing but one differing only in the case of its extension exists ("A.TXT"), that
// one (the first in byte order of the file names).
Outcome<std::filesystem::path> library_file_path(const std::filesystem::path& folder,
                                                 std::string_view name, std::string_view extension);

// The name as written to disk: ASCII letters and digits, other Unicode letters and numbers,
// ' ', '-', '.' and '_' stay, every other character (and every byte of invalid UTF-8)
// becomes one '_'; then Unicode white space is trimmed at both ends and every leading '.'
// removed; an empty result is "Backup". Never empty, never begins with '.', never holds
// '/', '\', ':' or NUL.
std::string sanitize_file_name(std::string_view name);

// Creates the folder, then folder / "<sanitize_file_name(name)>.<extension>".
Outcome<std::filesystem::path> library_save_path(const std::filesystem::path& folder,
                                                 std::string_view name, std::string_view extension);

// True when the path's metadata can be read (a link is followed).
bool file_exists(const std::filesystem::path& path);

// The SavedFile result {name, path}: name the path's stem (null without one).
nlohmann::json saved_file_result(const std::filesystem::path& path);

void remove_file_quietly(const std::filesystem::path& path);

// ---- Texts ------------------------------------------------------------------------------

// A system error: "<message> (os error <number>)"; other errors their message.
std::string io_error_text(const std::error_code& error);
// "<name>: <text>", the name as the page sent it.
std::string io_error_with_name(std::string_view name, std::string_view text);
std::string protocol_error_text(const amp::ProtocolError& error);
std::string protocol_error_with_name(std::string_view name, const amp::ProtocolError& error);

// The path as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace qor
