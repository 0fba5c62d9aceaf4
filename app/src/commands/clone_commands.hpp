// Backups of an amplifier's preset memory, the clone of one amplifier's memory slots onto
// another of the same type through a backup file, and the FIR upload of one output.
//
// The amplifier traffic is the session worker's: the commands hand it a Backup or an
// Upload request and wait for its one answer without holding the ActiveSession lock
// (a backup up to 600 s, a restore up to 900 s, a FIR upload up to 20 s).
//
// A backup file (".sm") is the 16-byte device-type label followed by the preset memory
// image, 557072 bytes in all. Backups never replace a file: "Hall.sm", then
// "Hall (2).sm", "Hall (3).sm", ... each created exclusively.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amp/frame.hpp"
#include "amp/mirror.hpp"
#include "commands/active_session.hpp"
#include "commands/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/command_result.hpp"
#include "platform/clock.hpp"
#include "session/jobs.hpp"

namespace qor {

inline constexpr std::chrono::seconds kBackupWait{600};
inline constexpr std::chrono::seconds kRestoreWait{900};
inline constexpr std::chrono::seconds kFirUploadWait{20};
inline constexpr std::chrono::milliseconds kPauseBeforeReadBack{1500};
inline constexpr std::size_t kBackupFileSize = amp::kDeviceLabelSize + amp::kImageSize;  // 557072

// ---- Commands ---------------------------------------------------------------------------

// {path, bytes}: the amplifier's memory in backup_folder() as "<clean name>.sm".
CommandResult backup_amp(const AppHandle& app, ActiveSession& active, const BackupArgs& args);

// The bare list of FileEntry rows of the ".sm" files in backup_folder(), newest first.
// Creates nothing.
CommandResult list_backups();

// Reads the source backup, makes clone_temp_folder(), takes a fresh backup of the target,
// checks that both have the same device-type label, merges them, writes the target's
// memory to a safety backup in that folder and keeps the merged image for restore_clone.
// {report: CloneReport, targetBackup: path, source: name as sent}.
CommandResult prepare_clone(const AppHandle& app, ActiveSession& active, const CloneArgs& args);

// Uploads the prepared clone (the opening message, then 272 restore messages), waits
// 1.5 s and reads the target back. {check: ImageComparison, safety: path or null}; the
// safety backup is deleted (safety null) only when slots, slot names and device area
// are equal and the label read back is the source's. A failed read-back or comparison
// gives {check: null, checkError: text, safety: path}.
CommandResult restore_clone(const AppHandle& app, ActiveSession& active, const DeviceIp& args);

// Drops the prepared clone of the address, if any, and deletes its safety backup. Null.
CommandResult discard_clone(ActiveSession& active, const DeviceIp& args);

// Uploads the FIR to one output of the target (or the selected device); null once the
// amplifier has taken all of it and the output, read back, holds the block sent (a
// difference sends it once more, then fails with the worker's text).
CommandResult set_output_fir(const AppHandle& app, ActiveSession& active,
                             const std::optional<std::string>& target, const FirArg& args);

// ---- Helpers ----------------------------------------------------------------------------

struct DeviceBackup {
    amp::DeviceLabel label{};
    amp::DeviceImage image;
};

// Checks under the lock that the device is served and has sent its state, makes its
// label and sends the Backup request; then waits, unlocked, up to 600 s for the image.
// Errors: "Nicht verbunden", "Device name “{}” gives no file identifier", "Sitzung ist
// beendet", "Backup ended without result", the worker's text, "Sitzung nicht verfügbar".
Outcome<DeviceBackup> run_backup(ActiveSession& active, std::uint32_t ip, Clock& clock);

// Creates the folder, then the first free one of "<clean name>.sm", "<clean name> (2).sm",
// ... exclusively, holding the label and the image. Errors: the folder's creation text,
// "Backup not saved: {}".
Outcome<std::filesystem::path> write_backup_file(const std::filesystem::path& folder,
                                                 std::string_view name,
                                                 const amp::DeviceLabel& label,
                                                 amp::ByteView image);

// The label as text for messages: lossy UTF-8 without its trailing NUL characters.
std::string image_label_text(const amp::DeviceLabel& label);

// Each message's datagrams (encode_segmented), one part per message; the first error ends it.
amp::Result<UploadParts> encode_upload_parts(const std::vector<amp::AmpMessage>& messages);

}  // namespace qor
