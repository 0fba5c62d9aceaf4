/*
 * Moves backup and upload jobs forward one packet, acknowledgement or clock reading at a time,
 * with all progress kept in the job and any end reported in the returned step. advance_upload
 * sends a datagram and later passes wait; take_upload_ack only sets a flag that the next pass
 * consumes. With a check, the last part switches the job to reading, and take_fir_read_back then
 * supplies the verdict that advance_read_back acts on. The parts are indexed unchecked, so they
 * must satisfy refuse_upload_parts, and a finished job must not be advanced again.
 */
#include "session/jobs.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "amp/fir.hpp"
#include "amp/frame.hpp"
#include "amp/messages.hpp"

namespace qor {

namespace {

// Whole seconds, rounded down.
std::chrono::seconds whole_seconds(Clock::Duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d);
}

std::string backup_faulty(const amp::ProtocolError& error) {
    return fmt::format("Backup faulty: {}", amp::error_text(error));
}

// Part indexes are printed from 0 and datagrams from 1: with 5 parts, part_index 2 and
// datagram_index 0 read "packet 2 of 4, part 1". part_index must still name a part, so this is for
// use before the job's end.
std::string upload_abort_text(const UploadJob& job) {
    const std::size_t in_part = job.parts[job.part_index].size();
    if (job.kind == UploadKind::Fir) {
        return fmt::format("FIR upload aborted: no ACK for part {} of {}", job.datagram_index + 1,
                           in_part);
    }
    return fmt::format(
        "Upload aborted: no ACK for packet {} of {}, part {}. The preset memory is only partly "
        "written",
        job.part_index, job.parts.size() - 1, job.datagram_index + 1);
}

// The output as the page names it: A..D.
char output_letter(std::uint8_t channel) { return static_cast<char>('A' + (channel & 3)); }

bool same_block(amp::ByteView sent, amp::ByteView read_back) {
    auto ours = amp::parse_fir_block(sent);
    auto theirs = amp::parse_fir_block(read_back);
    if (!ours || !theirs) return false;
    // The name counts only in a read-back of full block size; one of another size that still
    // parses is judged by its taps alone.
    if (read_back.size() == amp::kFirBlockSize && theirs->name != ours->name) return false;
    // Bytes, not floats: the taps must come back as sent, a -0 too.
    return std::ranges::equal(sent.last(amp::kFirTapBytes), read_back.last(amp::kFirTapBytes));
}

// The read-back's pass: the comparison's outcome once a block came, else the next read.
UploadStep advance_read_back(UploadJob& job, Clock::TimePoint now, const SendDatagram& send) {
    UploadStep step;
    // Dereferenced untested: reading is set only where the job has a check.
    const FirCheck& check = *job.check;
    // Looked at before the timer and the try count, so a block that came after the third read
    // still decides the upload.
    if (job.read_matches) {
        if (*job.read_matches) {
            step.finished = UploadResult();
        } else if (!job.sent_twice) {
            // Limits the repeat to one. The resets below restart from part 0 with fresh tries; a
            // verdict left in place would be taken for the second read-back's.
            job.sent_twice = true;
            job.reading = false;
            job.read_matches.reset();
            job.sent_at.reset();
            job.acked = false;
            job.attempts = 0;
            job.part_index = 0;
            job.datagram_index = 0;
            job.pause_until = now + Clock::Duration(kPauseAfterPart);
        } else {
            step.finished = std::unexpected(fmt::format(
                "FIR upload to {}, output {}, failed: the amplifier holds another filter than "
                "the one sent",
                check.device_ip, output_letter(check.channel)));
        }
        return step;
    }
    // Unset on entry to the read-back, so the first read goes out without this wait.
    if (job.sent_at && whole_seconds(elapsed_since(*job.sent_at, now)) < kUploadAckWait) {
        return step;
    }
    // Tested after the wait, so the third read gets its full second too: reads at 0, 1 and 2 s
    // give up at 3 s.
    if (job.attempts >= kUploadTries) {
        step.finished = std::unexpected(
            fmt::format("FIR upload to {}, output {}, not confirmed: the amplifier sent no "
                        "filter back",
                        check.device_ip, output_letter(check.channel)));
        return step;
    }
    auto read = amp::encode_datagram(amp::fir_read_message(check.channel));
    if (!read) {
        step.finished = std::unexpected(amp::error_text(read.error()));
        return step;
    }
    if (auto sent = send(*read); !sent) {
        step.finished = std::unexpected(sent.error());
        return step;
    }
    // Reached only after a successful send, so a failed one is not counted as a try.
    job.sent_at = now;
    job.attempts += 1;
    return step;
}

}  // namespace

Clock::Duration elapsed_since(Clock::TimePoint then, Clock::TimePoint now) {
    return now > then ? now - then : Clock::Duration::zero();
}

std::optional<std::string> refuse_upload_parts(const UploadParts& parts) {
    if (parts.empty()) return std::string("Upload without data");
    for (const auto& part : parts) {
        // An empty part would leave advance_upload indexing a datagram that does not exist.
        if (part.empty()) return std::string("Upload without data");
    }
    return std::nullopt;
}

BackupStep take_backup_packet(BackupJob& job, amp::ByteView payload, Clock::TimePoint now) {
    job.last_activity = now;
    auto packet = amp::parse_backup_packet(payload);
    BackupStep step;
    if (!packet) {
        step.finished = std::unexpected(backup_faulty(packet.error()));
        return step;
    }
    // The collector keeps its state between calls; the outcome holds a DeviceImage only when this
    // packet completed it, and the image is then moved out.
    auto outcome = amp::collect_backup_packet(job.collector, *packet);
    if (!outcome) {
        step.finished = std::unexpected(backup_faulty(outcome.error()));
    } else if (auto* image = std::get_if<amp::DeviceImage>(&*outcome)) {
        step.finished = BackupResult(std::move(*image));
    } else {
        step.progress =
            BackupProgress{.step = job.collector.last_index, .total = job.collector.count};
    }
    return step;
}

std::optional<std::string> backup_silence(const BackupJob& job, Clock::TimePoint now) {
    // Rounding down stretches the limit: 3.9 s counts as 3 and is tolerated, 4.0 s aborts.
    if (whole_seconds(elapsed_since(job.last_activity, now)) <= kBackupSilence) return std::nullopt;
    return fmt::format("Backup aborted, the device went silent after packet {} of {}",
                       job.collector.last_index, job.collector.count);
}

void take_upload_ack(UploadJob& job, const amp::DatagramHeader& ack) {
    // sent_at is cleared once an acknowledgement is consumed, so a duplicate arriving before the
    // next send is dropped here.
    if (!job.sent_at || job.reading) return;
    if (ack.segment_count != 0 && ack.segment_index != 0) {
        const auto waiting =
            amp::parse_datagram_header(job.parts[job.part_index][job.datagram_index]);
        // While segment 2 of 5 waits, a late acknowledgement for 1 of 5 is ignored. If the waiting
        // datagram's own header does not parse, the acknowledgement counts.
        if (waiting && (ack.segment_count != waiting->segment_count ||
                        ack.segment_index != waiting->segment_index)) {
            return;
        }
    }
    job.acked = true;
}

bool take_fir_read_back(UploadJob& job, amp::ByteView payload) {
    // A block that arrives before the read was sent is no answer to it, and a second block cannot
    // overturn a verdict not yet acted on.
    if (!job.reading || !job.sent_at || job.read_matches) return false;
    job.read_matches = same_block(job.check->block, payload);
    return true;
}

void hold_first_datagram(UploadJob& job, Clock::TimePoint last_sent) {
    if (job.part_index != 0 || job.datagram_index != 0 || job.attempts != 0) return;
    const Clock::TimePoint until = last_sent + kQuietBeforeUpload;
    // Only lengthens a pause: with last_sent at 10.000 s the hold ends at 10.050 s, but a pause
    // until 10.100 s stays.
    if (!job.pause_until || *job.pause_until < until) job.pause_until = until;
}

// Sends at most one datagram per call. Inside a part, consuming an acknowledgement falls through
// to the next send in the same pass; the end of a part returns without sending.
UploadStep advance_upload(UploadJob& job, Clock::TimePoint now, const SendDatagram& send) {
    UploadStep step;
    if (job.pause_until) {
        if (now < *job.pause_until) return step;
        job.pause_until.reset();
    }
    if (job.reading) return advance_read_back(job, now, send);
    if (job.acked) {
        job.acked = false;
        job.attempts = 0;
        // Without this the next datagram would wait out the previous one's second.
        job.sent_at.reset();
        job.datagram_index += 1;
        if (job.datagram_index == job.parts[job.part_index].size()) {
            const std::uint64_t finished_part = job.part_index;
            job.datagram_index = 0;
            job.part_index = finished_part + 1;
            if (job.kind == UploadKind::Restore) {
                // Three parts report 0 of 2, 1 of 2 and 2 of 2.
                step.progress =
                    RestoreProgress{.step = finished_part, .total = job.parts.size() - 1};
            }
            job.pause_until = now + (finished_part == 0 ? Clock::Duration(kPauseAfterFirstPart)
                                                        : Clock::Duration(kPauseAfterPart));
            if (job.part_index == job.parts.size()) {
                if (job.check) {
                    // attempts and sent_at were cleared above, so the read-back counts its own
                    // tries; the pause just set still runs before the first read.
                    job.reading = true;
                } else {
                    job.pause_until.reset();
                    step.finished = UploadResult();
                }
            }
            return step;
        }
    } else if (job.sent_at && whole_seconds(elapsed_since(*job.sent_at, now)) < kUploadAckWait) {
        return step;
    }
    // Sends at 0, 1 and 2 s without an acknowledgement abort at 3 s.
    if (job.attempts >= kUploadTries) {
        step.finished = std::unexpected(upload_abort_text(job));
        return step;
    }
    if (auto sent = send(job.parts[job.part_index][job.datagram_index]); !sent) {
        step.finished = std::unexpected(sent.error());
        return step;
    }
    job.sent_at = now;
    job.attempts += 1;
    return step;
}

// Follows the order of tests in advance_upload, where a pause outranks everything else. The result
// may already be past, meaning due at once. Exactly one second after a send the rounded wait is
// over, so a pass at that time does act.
Clock::TimePoint upload_due(const UploadJob& job, Clock::TimePoint now) {
    if (job.pause_until) return *job.pause_until;
    if (job.acked || job.read_matches || !job.sent_at) return now;
    return *job.sent_at + kUploadAckWait;
}

}  // namespace qor
