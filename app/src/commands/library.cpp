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

Outcome<std::filesystem::path> joined(Outcome<std::filesystem::path> base, std::string_view name) {
    if (!base) return base;
    return *base / name;
}

Outcome<std::filesystem::path> in_library(std::string_view sub) { return joined(library_folder(), sub); }
Outcome<std::filesystem::path> in_app_data(std::string_view file) { return joined(app_data_folder(), file); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Stem and extension of a file name: split at the last '.', unless that '.' is the
// name's only one and its first character.
struct NameParts {
    std::string_view stem;
    std::string_view extension;
};

std::optional<NameParts> split_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return NameParts{name.substr(0, dot), name.substr(dot + 1)};
}

// One UTF-8 sequence at the front of `text`: its code point, or nothing for an invalid
// first byte (then one byte is consumed).
struct Scalar {
    std::optional<char32_t> value;
    std::size_t length;
};

Scalar next_scalar(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return {std::nullopt, 1};
    }
    if (text.size() < length) return {std::nullopt, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {std::nullopt, 1};
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {std::nullopt, 1};
    return {c, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool kept_in_file_name(char32_t c) {
    return c == U' ' || c == U'-' || c == U'.' || c == U'_' || is_letter_or_number(c);
}

std::optional<std::uint64_t> seconds_since_1970(fs::file_time_type time) {
    const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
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
    Outcome<std::filesystem::path> folder = joined(temporary_folder(), "QOR");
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
    fs::create_directories(folder, error);
    if (error) return std::unexpected(io_error_text(error));
    return {};
}

std::vector<FileEntry> list_library(const fs::path& folder, std::string_view extension) {
    std::vector<FileEntry> rows;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return rows;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        const std::string file_name = entry.path().filename().native();
        const auto parts = split_name(file_name);
        if (!parts || parts->stem.empty() || !equal_ignoring_ascii_case(parts->extension, extension)) {
            continue;
        }
        std::error_code entry_error;
        const auto written = entry.last_write_time(entry_error);
        if (entry_error) continue;
        const auto modified = seconds_since_1970(written);
        if (!modified) continue;
        std::uint64_t bytes = 0;
        if (!entry.is_directory(entry_error)) {
            bytes = entry.file_size(entry_error);
            if (entry_error) continue;
        }
        rows.push_back(FileEntry{amp::to_valid_utf8(parts->stem), path_to_text(entry.path()),
                                 bytes, *modified});
    }
    std::ranges::stable_sort(rows, std::greater<>{}, &FileEntry::modified);
    return rows;
}

nlohmann::json file_entry_to_value(const FileEntry& entry) { return amp::to_json_value(entry); }

nlohmann::json file_entries_to_value(const std::vector<FileEntry>& entries) {
    return amp::to_json_value(entries);
}

nlohmann::json file_list_to_value(const fs::path& folder, const std::vector<FileEntry>& entries) {
    return {{"dir", path_to_text(folder)}, {"files", file_entries_to_value(entries)}};
}

Outcome<void> check_file_name(std::string_view name) {
    const bool refused = name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos ||
                         name.starts_with('.');
    if (refused) return std::unexpected(fmt::format("Invalid file name: {}", name));
    return {};
}

Outcome<std::filesystem::path> library_file_path(const fs::path& folder, std::string_view name,
                             std::string_view extension) {
    if (auto checked = check_file_name(name); !checked) return std::unexpected(checked.error());
    fs::path exact = folder / fmt::format("{}.{}", name, extension);
    struct stat info {};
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
        if (!parts || parts->stem != name || !equal_ignoring_ascii_case(parts->extension, extension)) {
            continue;
        }
        if (!found || file_name < *found) found = file_name;
    }
    return found ? folder / *found : exact;
}

std::string sanitize_file_name(std::string_view name) {
    std::string mapped;
    mapped.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const Scalar scalar = next_scalar(name.substr(at));
        if (scalar.value && kept_in_file_name(*scalar.value)) {
            mapped.append(name.substr(at, scalar.length));
        } else {
            mapped.push_back('_');
        }
        at += scalar.length;
    }
    std::string_view cleaned = trim_white_space(mapped);
    while (cleaned.starts_with('.')) cleaned.remove_prefix(1);
    if (cleaned.empty()) return "Backup";
    return std::string(cleaned);
}

Outcome<std::filesystem::path> library_save_path(const fs::path& folder, std::string_view name,
                             std::string_view extension) {
    if (auto created = create_folder(folder); !created) return std::unexpected(created.error());
    return folder / fmt::format("{}.{}", sanitize_file_name(name), extension);
}

bool file_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

nlohmann::json saved_file_result(const fs::path& path) {
    nlohmann::json name = nullptr;
    if (path.has_stem()) name = path_to_text(path.stem());
    return {{"name", std::move(name)}, {"path", path_to_text(path)}};
}

std::expected<amp::Bytes, std::error_code> read_whole_file(const fs::path& path) {
    const auto failure = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure();
    amp::Bytes bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = failure();
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

void remove_file_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::string io_error_text(const std::error_code& error) {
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

std::string_view trim_white_space(std::string_view text) {
    // Leading: scan forward; trailing: remember where the last non-space ended.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t at = 0; at < text.size();) {
        const Scalar scalar = next_scalar(text.substr(at));
        const bool space = scalar.value && is_white_space(*scalar.value);
        if (!space) {
            if (!seen) begin = at;
            seen = true;
            end = at + scalar.length;
        }
        at += scalar.length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qor
