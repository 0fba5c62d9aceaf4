// The user's folders and the two ways files are written.
//
// Folders are resolved from the environment on every call, so tests can point HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR at a temporary folder. Nothing here creates
// a folder except temporary_folder().
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

#include "platform/texts.hpp"

namespace qor {

// The error text of a folder that cannot be resolved.
inline constexpr std::string_view kUnknownPath = "unknown path";

// The application identifier, the name of the program's folder in the data folder.
inline constexpr std::string_view kAppIdentifier = "local.qor";

// XDG_DOCUMENTS_DIR from user-dirs.dirs ($XDG_CONFIG_HOME, else $HOME/.config), else
// $HOME/Documents. "unknown path" when HOME is unset, empty or relative. Not created.
Outcome<std::filesystem::path> documents_folder();

// ($XDG_DATA_HOME, else $HOME/.local/share) / "local.qor". "unknown path" as above.
// Not created.
Outcome<std::filesystem::path> app_data_folder();

// The user's private temporary folder: (TMPDIR, else TMP, TEMP, TEMPDIR, else /tmp) /
// "qor-<uid>", created with mode 0700 when missing, the system's folder with every
// missing parent. Errors name the folder. Refused, with a text naming it, when it is a link, not a
// folder, or owned by another user; a folder of ours with a wider mode is narrowed to
// 0700. Callers join their own subfolders to it.
Outcome<std::filesystem::path> temporary_folder();

// The check temporary_folder() runs on an existing path, for the given owner.
Outcome<void> check_private_folder(const std::filesystem::path& folder, uid_t owner);

// Writes the bytes to a new file in the same folder, flushes it to disk and renames it
// over `path`, so readers see the old file or the whole new one. The temporary file is
// removed on every failure. The error is the system's text. The folder must exist.
// `mode` is the new file's permission (before the umask); 0600 keeps a secret private.
Outcome<void> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           mode_t mode = 0666);
Outcome<void> replace_file(const std::filesystem::path& path, std::string_view text,
                           mode_t mode = 0666);

// The files that must not replace others are written the same way, to a temporary file in
// the folder first, so that even a program killed during the write leaves no half-written
// file under the name. Every write (these and replace_file) removes the temporary files
// that a killed process of ours left in the folder.

// The name to try at attempt 0, 1, ...; nothing to give up.
using NameForAttempt = std::function<std::optional<std::filesystem::path>(std::uint64_t attempt)>;

// Puts the bytes into `folder` under the first name from `name_for` that no file (or link)
// holds, never replacing one: a name taken meanwhile moves on to the next. Answers the
// path, or nothing when `name_for` gave up (nothing is left behind). The error is the
// system's text.
Outcome<std::optional<std::filesystem::path>> create_new_file(const std::filesystem::path& folder,
                                                              std::span<const std::uint8_t> bytes,
                                                              const NameForAttempt& name_for);

// The whole file, or the system's error. Only a regular file (or a link to one) is read:
// a folder gives EISDIR, anything else (a FIFO, a device, a socket) not_a_regular_file(),
// at once; the open never waits.
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(
    const std::filesystem::path& path);

// The error "Not a regular file", of no system's numbering.
std::error_code not_a_regular_file();

// Creates `path` only when no file (or link) of that name exists, writes the bytes and
// flushes them. Answers true when written, false when the name was taken (nothing
// written); a file that failed half-way is removed again. The error is the system's text.
Outcome<bool> create_file_exclusively(const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes);
Outcome<bool> create_file_exclusively(const std::filesystem::path& path, std::string_view text);

}  // namespace qor
