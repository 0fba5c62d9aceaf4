/*
 * Turns amplifier commands into requests for the session worker, and its answers into files,
 * reports and error texts. A request is checked and queued in one hold of the session lock, then
 * awaited on a reply channel with the lock released. Backups go through run_backup, which cloning
 * uses twice: on the target before the merge, and after the upload to read the result back.
 * Preparing leaves the merged image in the session state's prepared_clones under the target's
 * address; restoring takes it out and discarding drops it, so a restore must follow a preparation.
 */
#include "commands/clone_commands.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "amp/fir.hpp"
#include "amp/messages.hpp"
#include "amp/parse.hpp"
#include "amp/text.hpp"
#include "commands/library.hpp"
#include "platform/paths.hpp"

namespace qor {

namespace fs = std::filesystem;

namespace {

// The amplifier's state when the session serves it and it has delivered one.
std::optional<amp::DeviceState> served_state(const SessionState& state, std::uint32_t ip) {
    // Without a session there is nothing to ask, and an address without a row counts the same.
    // Callers pass the state they hold under the lock, so the result still fits the session they
    // send to next.
    if (!state.session) return std::nullopt;
    auto row = device_snapshot(*state.session, ip);
    if (!row) return std::nullopt;
    return std::move(row->state);
}

std::string error_of(std::string_view text) { return std::string(text); }

std::string text_of(amp::ByteView bytes) {
    return amp::to_valid_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The worker's answer, or `otherwise` when none came in time or the channel closed.
template <class T>
Outcome<T> answer_of(ReplyReceiver<Outcome<T>>& answer, Clock& clock, Clock::Duration wait,
                     std::string_view otherwise) {
    // The wait becomes a fixed deadline on the caller's clock. A missing answer gives the fallback
    // text, while an answer that is itself an error passes through with the worker's own text.
    auto received = answer.receive_until(clock, clock.now() + wait);
    if (!received) return std::unexpected(std::string(otherwise));
    return std::move(*received);
}

nlohmann::json path_or_null(const std::optional<fs::path>& path) {
    return path ? nlohmann::json(path_to_text(*path)) : nlohmann::json(nullptr);
}

}  // namespace

std::string image_label_text(const amp::DeviceLabel& label) {
    // The label has a fixed size, so a short one ends in NULs. Only those at the end go: "AB"
    // followed by fourteen NULs gives "AB", and a label of nothing but NULs gives an empty text.
    std::string text = text_of(label);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

amp::Result<UploadParts> encode_upload_parts(const std::vector<amp::AmpMessage>& messages) {
    UploadParts parts;
    parts.reserve(messages.size());
    // Parts keep the order of the messages and the border between them. Encoding is finished
    // before the caller sends a request, so a message that cannot be encoded means that none of
    // them is uploaded.
    for (const auto& message : messages) {
        auto datagrams = amp::encode_segmented(message);
        if (!datagrams) return std::unexpected(datagrams.error());
        parts.push_back(std::move(*datagrams));
    }
    return parts;
}

Outcome<DeviceBackup> run_backup(ActiveSession& active, std::uint32_t ip, Clock& clock) {
    // Made outside the lock because the two ends part ways: the reply end moves into the request,
    // and the answer end stays here for the wait after the lock is released.
    auto [reply, answer] = make_reply_channel<BackupResult>();
    auto label = active.lock([&](SessionState& state) -> Outcome<amp::DeviceLabel> {
        const auto device = served_state(state, ip);
        if (!device) return std::unexpected(error_of(kNotConnected));
        // The label is derived from the device name in the session's state, not from the image. It
        // is needed before the request goes out, so a name without a label costs no long transfer.
        const auto label = amp::device_type_label(device->name);
        if (!label) {
            return std::unexpected(
                fmt::format("Device name “{}” gives no file identifier", device->name));
        }
        // Sent in the same hold of the lock as the checks, so the session that was checked is the
        // one that gets the request.
        if (auto sent = send_request(*state.session, SessionRequest::Backup{ip, std::move(reply)});
            !sent) {
            return std::unexpected(std::move(sent.error()));
        }
        return *label;
    });
    if (!label) return std::unexpected(std::move(label.error()));
    // Waits without the lock, since holding it for up to 600 s would block whatever else needs the
    // session state.
    auto image = answer_of(answer, clock, kBackupWait, "Backup ended without result");
    if (!image) return std::unexpected(std::move(image.error()));
    return DeviceBackup{*label, std::move(*image)};
}

Outcome<fs::path> write_backup_file(const fs::path& folder, std::string_view name,
                                    const amp::DeviceLabel& label, amp::ByteView image) {
    if (auto created = create_folder(folder); !created) return std::unexpected(created.error());
    // The label goes first and the image follows without a gap; prepare_clone splits the file at
    // the same place.
    amp::Bytes bytes(label.begin(), label.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
    const std::string clean = sanitize_file_name(name);
    // 'X.sm', then 'X (2).sm', 'X (3).sm' ...: a name taken meanwhile moves the counter on.
    auto written = create_new_file(folder, bytes, [&](std::uint64_t attempt) {
        // The counter is one ahead of the attempt, so the second file is numbered 2: attempt 0
        // gives "Hall.sm", attempt 1 "Hall (2).sm", attempt 2 "Hall (3).sm". There is a name for
        // each attempt, so this callback never ends the search.
        if (attempt == 0) return std::optional<fs::path>(fmt::format("{}.sm", clean));
        return std::optional<fs::path>(fmt::format("{} ({}).sm", clean, attempt + 1));
    });
    if (!written) return std::unexpected(fmt::format("Backup not saved: {}", written.error()));
    return **written;
}

CommandResult backup_amp(const AppHandle& app, ActiveSession& active, const BackupArgs& args) {
    const auto ip = parse_ipv4(args.device_ip);
    if (!ip) return command_error(ip.error());
    auto backup = run_backup(active, *ip, app.clock);
    if (!backup) return command_error(backup.error());
    const Outcome<std::filesystem::path> folder = backup_folder();
    if (!folder) return command_error(folder.error());
    auto path = write_backup_file(*folder, args.name, backup->label, backup->image);
    if (!path) return command_error(path.error());
    // The reported size is that of the file, label included, not of the image alone.
    return nlohmann::json{{"path", path_to_text(*path)},
                          {"bytes", backup->image.size() + amp::kDeviceLabelSize}};
}

CommandResult list_backups() {
    const Outcome<std::filesystem::path> folder = backup_folder();
    if (!folder) return command_error(folder.error());
    return file_entries_to_value(list_library(*folder, "sm"));
}

CommandResult prepare_clone(const AppHandle& app, ActiveSession& active, const CloneArgs& args) {
    const auto target = parse_ipv4(args.device_ip);
    if (!target) return command_error(target.error());
    if (auto checked = check_file_name(args.source); !checked)
        return command_error(checked.error());
    const Outcome<std::filesystem::path> folder = backup_folder();
    if (!folder) return command_error(folder.error());
    const auto source_path = library_file_path(*folder, args.source, "sm");
    if (!source_path) return command_error(source_path.error());
    const auto file = read_whole_file(*source_path);
    if (!file) return command_error(io_error_with_name(args.source, io_error_text(file.error())));
    // The exact size is what makes the split below valid: the label copy and the subspan both rely
    // on the bytes being there.
    if (file->size() != kBackupFileSize) {
        return command_error(
            fmt::format("{}: {} bytes, expected {}", args.source, file->size(), kBackupFileSize));
    }
    amp::DeviceLabel source_label{};
    std::copy_n(file->begin(), source_label.size(), source_label.begin());
    // A view into the file's buffer, not a copy, so the buffer must live until the merge is done.
    const amp::ByteView source_image = amp::ByteView(*file).subspan(amp::kDeviceLabelSize);

    // Made before the target's backup, which is wasted if the safety backup has no place.
    const Outcome<std::filesystem::path> safety_folder = clone_temp_folder();
    if (!safety_folder) return command_error(safety_folder.error());

    // An earlier preparation for this address goes before the new backup starts. If a later step
    // fails, restore_clone then finds nothing, rather than an image merged from older target
    // memory.
    auto dropped = active.lock([&](SessionState& state) -> Outcome<void> {
        state.prepared_clones.erase(*target);  // its safety backup stays on disk
        return {};
    });
    if (!dropped) return command_error(dropped.error());

    auto backup = run_backup(active, *target, app.clock);
    if (!backup) return command_error(backup.error());
    // The labels must match in full before anything is merged. On a mismatch no safety backup has
    // been written yet.
    if (backup->label != source_label) {
        return command_error(fmt::format("Device type does not match: source “{}”, target “{}”",
                                         image_label_text(source_label),
                                         image_label_text(backup->label)));
    }
    auto merge = amp::merge_clone_image(source_image, backup->image);
    if (!merge) return command_error(protocol_error_text(merge.error()));
    // Holds the target's memory as just read, not the merged image, and is written only once the
    // merge has succeeded. A clone is kept for restoring only after this file exists.
    auto safety = write_backup_file(*safety_folder, args.name, backup->label, backup->image);
    if (!safety) return command_error(safety.error());

    // Built before the image is moved out of the merge result below.
    nlohmann::json report = amp::clone_report_to_value(*merge);
    auto kept = active.lock([&](SessionState& state) -> Outcome<void> {
        // The lock was free during the backup, so another preparation for this address may have
        // finished meanwhile; the later one replaces it. The source label is kept for the check
        // after the restore.
        state.prepared_clones.insert_or_assign(
            *target, PreparedClone{std::move(merge->image), *safety, source_label});
        return {};
    });
    if (!kept) return command_error(kept.error());
    return nlohmann::json{{"report", std::move(report)},
                          {"targetBackup", path_to_text(*safety)},
                          {"source", args.source}};
}

CommandResult restore_clone(const AppHandle& app, ActiveSession& active, const DeviceIp& args) {
    const auto ip = parse_ipv4(args.device_ip);
    if (!ip) return command_error(ip.error());

    // Taken out of keeping at once: whatever happens next, a new restore needs a new
    // preparation. Its safety backup stays on disk on every failure.
    std::optional<PreparedClone> clone;
    auto [reply, answer] = make_reply_channel<UploadResult>();
    auto sent = active.lock([&](SessionState& state) -> Outcome<void> {
        auto entry = state.prepared_clones.find(*ip);
        if (entry == state.prepared_clones.end())
            return std::unexpected(error_of("No prepared clone for this amp"));
        clone.emplace(std::move(entry->second));
        state.prepared_clones.erase(entry);
        // Tested after the entry is gone, so an amplifier that is not connected uses up the
        // preparation too.
        if (!served_state(state, *ip)) return std::unexpected(error_of(kNotConnected));
        auto restore = amp::restore_messages(clone->image);
        if (!restore) return std::unexpected(protocol_error_text(restore.error()));
        // The opening message has to lead, so it starts the list and the restore messages are
        // appended: 1 + 272 = 273 parts in one upload request.
        std::vector<amp::AmpMessage> messages{amp::restore_opening_message()};
        messages.insert(messages.end(), std::make_move_iterator(restore->begin()),
                        std::make_move_iterator(restore->end()));
        auto parts = encode_upload_parts(messages);
        if (!parts) return std::unexpected(protocol_error_text(parts.error()));
        return send_request(
            *state.session,
            SessionRequest::Upload{UploadKind::Restore, *ip, std::move(*parts), std::move(reply)});
    });
    if (!sent) return command_error(sent.error());

    const fs::path& safety = clone->safety_backup;
    auto uploaded = answer_of(answer, app.clock, kRestoreWait, "Upload ended without result");
    if (!uploaded) {
        // The upload may have stopped partway or still lack an answer, so the error tells the user
        // where the target's former memory is.
        return command_error(
            fmt::format("{}. Backup from before: {}", uploaded.error(), path_to_text(safety)));
    }
    app.clock.sleep_for(kPauseBeforeReadBack);

    // Whatever goes wrong from here, the answer names the safety backup.
    const auto check_failed = [&](std::string text) {
        // A normal result rather than a command error, because the upload itself was reported as
        // done and only its check is missing.
        return nlohmann::json{
            {"check", nullptr}, {"checkError", std::move(text)}, {"safety", path_to_text(safety)}};
    };
    auto read_back = run_backup(active, *ip, app.clock);
    if (!read_back) return check_failed(read_back.error());
    // Compares the merged image that was sent with what the amplifier now holds, which is why the
    // clone keeps its image after the messages are made.
    auto comparison = amp::compare_images(clone->image, read_back->image);
    if (!comparison) return check_failed(protocol_error_text(comparison.error()));

    // All four conditions must hold before the safety backup may go. If only the slot names
    // differ, the file stays and its path is returned beside the comparison.
    const bool confirmed = comparison->slots_equal && comparison->names_equal &&
                           comparison->device_equal && read_back->label == clone->source_label;
    std::optional<fs::path> kept_safety = safety;
    if (confirmed) {
        remove_file_quietly(safety);
        kept_safety.reset();
    }
    return nlohmann::json{{"check", amp::image_comparison_to_value(*comparison)},
                          {"safety", path_or_null(kept_safety)}};
}

CommandResult discard_clone(ActiveSession& active, const DeviceIp& args) {
    const auto ip = parse_ipv4(args.device_ip);
    if (!ip) return command_error(ip.error());
    auto done = active.lock([&](SessionState& state) -> Outcome<void> {
        auto entry = state.prepared_clones.find(*ip);
        // Nothing prepared counts as success, so discarding twice gives null both times.
        if (entry == state.prepared_clones.end()) return {};
        // The file goes before the entry, because the entry owns the path.
        remove_file_quietly(entry->second.safety_backup);
        state.prepared_clones.erase(entry);
        return {};
    });
    if (!done) return command_error(done.error());
    return nullptr;
}

CommandResult set_output_fir(const AppHandle& app, ActiveSession& active,
                             const std::optional<std::string>& target, const FirArg& args) {
    auto [reply, answer] = make_reply_channel<UploadResult>();
    auto sent = active.lock([&](SessionState& state) -> Outcome<void> {
        auto ip = connected_device(state, target);
        if (!ip) return std::unexpected(std::move(ip.error()));
        // Outputs are numbered 0 to 3. The argument reader lets through anything that fits eight
        // bits, so 4 to 255 are refused here.
        if (args.channel > 3) return std::unexpected(fmt::format(kBadChannel, args.channel));
        auto message = amp::fir_upload_message(args.channel, args.name, args.taps);
        if (!message) return std::unexpected(protocol_error_text(message.error()));
        // Encodes a copy of the message as a single part, which leaves the original payload free
        // to be moved into the check below.
        auto parts = encode_upload_parts({*message});
        if (!parts) return std::unexpected(protocol_error_text(parts.error()));
        // Travels with the upload so that the worker can compare the block read back from this
        // output with the one sent.
        FirCheck check{.device_ip = ipv4_text(*ip),
                       .channel = args.channel,
                       .block = std::move(message->payload)};
        return send_request(*state.session,
                            SessionRequest::Upload{UploadKind::Fir, *ip, std::move(*parts),
                                                   std::move(reply), std::move(check)});
    });
    if (!sent) return command_error(sent.error());
    auto uploaded = answer_of(answer, app.clock, kFirUploadWait, "FIR upload ended without result");
    if (!uploaded) return command_error(uploaded.error());
    return nullptr;
}

}  // namespace qor
