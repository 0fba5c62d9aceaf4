/*
 * Turns names sent by the page into paths, lists folders and words the errors of the file
 * commands. The folder functions extend a platform base path through joined(), so a base that
 * cannot be resolved comes back as the error. For a read, the name is checked as sent and then
 * looked up on disk; for a save, it is cleaned instead and the folder is created. No file contents
 * are opened here: callers read and write with the path they get.
 */
#include "commands/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "amp/text.hpp"
#include "commands/file_name_chars.hpp"
#include "platform/paths.hpp"

namespace qor {

namespace fs = std::filesystem;

namespace {

// The step shared by the folder functions: a failed base is handed on with its error untouched,
// otherwise the name is appended. The name must be relative, because operator/ lets an absolute
// one replace the base.
Outcome<std::filesystem::path> joined(Outcome<std::filesystem::path> base, std::string_view name) {
    if (!base) return base;
    return *base / name;
}

Outcome<std::filesystem::path> in_library(std::string_view sub) {
    return joined(library_folder(), sub);
}
Outcome<std::filesystem::path> in_app_data(std::string_view file) {
    return joined(app_data_folder(), file);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Stem and extension of a file name: split at the last '.', unless that '.' is the
// name's only one and its first character.
struct NameParts {
    // Both views point into the name given to split_name, so that string must outlive them.
    std::string_view stem;
    std::string_view extension;
};

std::optional<NameParts> split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // rfind gives the last '.', so position 0 means there is no other: ".txt" has no parts,
    // "a.b.TXT" gives "a.b" and "TXT", and "a." gives "a" with an empty extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

bool kept_in_file_name(char32_t c) {
    return c == U' ' || c == U'-' || c == U'.' || c == U'_' || is_letter_or_number(c);
}

std::optional<std::uint64_t> seconds_since_1970(fs::file_time_type time) {
    // The file clock may count from an epoch other than 1970, so the time is converted to the
    // system clock first.
    const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
    // A negative count cast to the unsigned result would become a huge number and sort as the
    // newest row.
    if (since < decltype(since)::zero()) return std::nullopt;
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

}  // namespace

Outcome<std::filesystem::path> library_folder() { return joined(documents_folder(), "QOR"); }

Outcome<std::filesystem::path> backup_folder() { return in_library("Preset Stack"); }
Outcome<std::filesystem::path> output_presets_folder() { return in_library("Output Presets"); }
Outcome<std::filesystem::path> system_presets_folder() { return in_library("System Presets"); }
Outcome<std::filesystem::path> eq_folder() { return in_library("EQ"); }
Outcome<std::filesystem::path> fir_folder() { return in_library("FIR"); }

Outcome<std::filesystem::path> clone_temp_folder() {
    // Not in the temporary folder, which the system may empty at boot: a safety backup is
    // the only copy of a target's memory from before a failed restore.
    Outcome<std::filesystem::path> folder = in_app_data("QOR");
    if (!folder) return folder;
    if (auto created = create_folder(*folder); !created) {
        return std::unexpected(fmt::format("{}: {}", path_to_text(*folder), created.error()));
    }
    return folder;
}

Outcome<std::filesystem::path> mute_groups_path() { return in_app_data("mute-groups.json"); }
Outcome<std::filesystem::path> eq_bypass_path() { return in_app_data("eq-bypass.json"); }

Outcome<void> create_folder(const fs::path& folder) {
    std::error_code error;
    // This overload reports file system failures through the error code instead of throwing, so
    // they reach the caller as text.
    fs::create_directories(folder, error);
    if (error) return std::unexpected(io_error_text(error));
    return {};
}

std::vector<FileEntry> list_library(const fs::path& folder, std::string_view extension) {
    std::vector<FileEntry> rows;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return rows;
    // A failed increment ends the enumeration, and the rows gathered until then are still sorted
    // and returned.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        // Must be a copy: filename() returns a temporary, and the parts below are views into this
        // text.
        const std::string file_name = entry.path().filename().native();
        const auto parts = split_name(file_name);
        if (!parts || parts->stem.empty() ||
            !equal_ignoring_ascii_case(parts->extension, extension)) {
            continue;
        }
        std::error_code entry_error;
        const auto written = entry.last_write_time(entry_error);
        if (entry_error) continue;
        const auto modified = seconds_since_1970(written);
        if (!modified) continue;
        std::uint64_t bytes = 0;
        // A folder has no portable file_size, so it is not asked for one and keeps 0.
        if (!entry.is_directory(entry_error)) {
            bytes = entry.file_size(entry_error);
            if (entry_error) continue;
        }
        rows.push_back(FileEntry{amp::to_valid_utf8(parts->stem), path_to_text(entry.path()), bytes,
                                 *modified});
    }
    std::ranges::stable_sort(rows, std::greater<>{}, &FileEntry::modified);
    return rows;
}

nlohmann::json file_entries_to_value(const std::vector<FileEntry>& entries) {
    return amp::to_json_value(entries);
}

nlohmann::json file_list_to_value(const fs::path& folder, const std::vector<FileEntry>& entries) {
    return {{"dir", path_to_text(folder)}, {"files", file_entries_to_value(entries)}};
}

Outcome<void> check_file_name(std::string_view name) {
    // The length 4 is given because the list itself holds a NUL, where a plain C string would end.
    // Without separators or a leading '.', the name stays a single component inside its folder:
    // "../a" is refused, "a.b" passes.
    const bool refused =
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos ||
        name.starts_with('.');
    if (refused) return std::unexpected(fmt::format("Invalid file name: {}", name));
    return {};
}

Outcome<std::filesystem::path> library_file_path(const fs::path& folder, std::string_view name,
                                                 std::string_view extension) {
    if (auto checked = check_file_name(name); !checked) return std::unexpected(checked.error());
    fs::path exact = folder / fmt::format("{}.{}", name, extension);
    struct stat info{};
    // lstat does not follow links, so a link whose target is missing still counts as present. Only
    // ENOENT starts the search below; after another failure, such as a denied permission, the
    // exact path is returned and the caller's own read reports the error.
    if (::lstat(exact.c_str(), &info) == 0 || errno != ENOENT) return exact;
    // File names are case-sensitive here: a file listed from "A.TXT" must load as "A".
    std::optional<std::string> found;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return exact;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::string file_name = it->path().filename().native();
        const auto parts = split_name(file_name);
        if (!parts || parts->stem != name ||
            !equal_ignoring_ascii_case(parts->extension, extension)) {
            continue;
        }
        // The enumeration order is unspecified, so the smallest name wins and the choice stays
        // stable: of "A.Txt" and "A.TXT" it is the second, as 'X' sorts before 'x'.
        if (!found || file_name < *found) found = file_name;
    }
    return found ? folder / *found : exact;
}

std::string sanitize_file_name(std::string_view name) {
    std::string mapped;
    mapped.reserve(name.size());
    // Advances by whole sequences, which relies on a length of at least 1. A letter of two bytes
    // is copied with both, and "a/b" becomes "a_b".
    for (std::size_t at = 0; at < name.size();) {
        const amp::Utf8Sequence sequence = amp::decode_utf8(name.substr(at));
        if (sequence.code_point && kept_in_file_name(*sequence.code_point)) {
            mapped.append(name.substr(at, sequence.length));
        } else {
            mapped.append(sequence.code_point ? 1 : sequence.length, '_');  // '_' per bad byte
        }
        at += sequence.length;
    }
    // Trimming comes before the removal of dots so that a '.' behind a space is caught too: " .a"
    // becomes ".a", then "a".
    std::string_view cleaned = amp::trim_white_space(mapped);
    while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
    if (cleaned.empty()) return "Backup";
    return std::string(cleaned);
}

Outcome<std::filesystem::path> library_save_path(const fs::path& folder, std::string_view name,
                                                 std::string_view extension) {
    if (auto created = create_folder(folder); !created) return std::unexpected(created.error());
    // The extension is added even if the name already ends in it: "a.txt" with "txt" gives
    // "a.txt.txt". Whether the file exists is left to the caller.
    return folder / fmt::format("{}.{}", sanitize_file_name(name), extension);
}

bool file_exists(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0;
}

nlohmann::json saved_file_result(const fs::path& path) {
    nlohmann::json name = nullptr;
    // Only the last extension is dropped: "Live 1.2.sl" is reported as "Live 1.2".
    if (path.has_stem()) name = path_to_text(path.stem());
    return {{"name", std::move(name)}, {"path", path_to_text(path)}};
}

void remove_file_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::string io_error_text(const std::error_code& error) {
    // In these categories the value is an operating system error number, so it is worth showing;
    // elsewhere the number would mislead.
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return fmt::format("{} (os error {})", error.message(), error.value());
    }
    return error.message();
}

std::string io_error_with_name(std::string_view name, std::string_view text) {
    return fmt::format("{}: {}", name, text);
}

std::string protocol_error_text(const amp::ProtocolError& error) { return amp::error_text(error); }

std::string protocol_error_with_name(std::string_view name, const amp::ProtocolError& error) {
    return io_error_with_name(name, protocol_error_text(error));
}

std::string path_to_text(const fs::path& path) { return amp::to_valid_utf8(path.native()); }

}  // namespace qor
