// The two long jobs that run inside the session worker, one per amplifier at a time: a
// backup (numbered packets joined into the preset memory image) and an upload (ready
// datagrams sent one by one, each acknowledged, with retries and pauses).
//
// The machines here decide; the worker sends, emits and replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "amp/bytes.hpp"
#include "amp/frame.hpp"
#include "amp/mirror.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/texts.hpp"
#include "session/events.hpp"

namespace qor {

// The image bytes, or an error text.
using BackupResult = Outcome<amp::Bytes>;
// Success, or an error text.
using UploadResult = Outcome<void>;
// Parts, each a list of ready datagrams.
using UploadParts = std::vector<std::vector<amp::Bytes>>;

inline constexpr std::chrono::seconds kBackupSilence{3};  // more whole seconds: aborted
inline constexpr std::chrono::seconds kUploadAckWait{1};  // whole seconds before a resend
inline constexpr std::uint8_t kUploadTries = 3;
inline constexpr std::chrono::milliseconds kPauseAfterFirstPart{50};
inline constexpr std::chrono::milliseconds kPauseAfterPart{100};
// Before an upload's first datagram: acknowledgements of what went out before it arrive
// while nothing waits.
inline constexpr std::chrono::milliseconds kQuietBeforeUpload{50};

struct BackupJob {
    ReplySender<BackupResult> reply;
    amp::BackupCollector collector;
    Clock::TimePoint last_activity;
};

// What an upload writes: the preset memory (a restore, with progress per part) or one
// output's FIR.
enum class UploadKind { Restore, Fir };

// What a FIR upload must leave in the amplifier. An acknowledgement cannot tell two uploads
// apart (each is five datagrams with the same segment counts), so once the last one is
// acknowledged the output's block is read back and compared with the one sent.
struct FirCheck {
    std::string device_ip;  // for the error texts
    std::uint8_t channel = 0;
    amp::Bytes block;  // the upload's payload: the 2080-byte block
};

struct UploadJob {
    ReplySender<UploadResult> reply;
    UploadParts parts;
    std::optional<Clock::TimePoint> sent_at;      // the current datagram's last send
    std::optional<Clock::TimePoint> pause_until;  // nothing is sent before it
    std::uint64_t part_index = 0;
    std::uint64_t datagram_index = 0;
    UploadKind kind = UploadKind::Restore;
    bool acked = false;  // an acknowledgement came for the current datagram
    std::uint8_t attempts = 0;
    std::optional<FirCheck> check{};
    // The read-back of `check`: sends are FIR reads; `attempts` and `sent_at` count them.
    bool reading = false;
    std::optional<bool> read_matches{};  // a block came back: whether it is the one sent
    bool sent_twice = false;             // the block went out again after a difference
};

// Now minus then, never negative.
Clock::Duration elapsed_since(Clock::TimePoint then, Clock::TimePoint now);

// "Upload without data" for no parts or an empty part; nothing when the parts can be sent.
std::optional<std::string> refuse_upload_parts(const UploadParts& parts);

// What one backup packet did: progress to report, or the job's end with its result.
struct BackupStep {
    std::optional<BackupProgress> progress;
    std::optional<BackupResult> finished;
};

// A backup packet's payload (function 0x44) at `now`: "Backup faulty: {}" when it does not
// decode or fit, the image when it completes the collection, progress otherwise.
BackupStep take_backup_packet(BackupJob& job, amp::ByteView payload, Clock::TimePoint now);

// "Backup aborted, the device went silent after packet {} of {}" once more than 3 whole
// seconds have passed since the last activity.
std::optional<std::string> backup_silence(const BackupJob& job, Clock::TimePoint now);

// An acknowledgement from the amplifier: counts for the current datagram once it was sent,
// unless its segment count and index, both non-zero, name another datagram. An amplifier
// that leaves either at 0 is taken at its word.
void take_upload_ack(UploadJob& job, const amp::DatagramHeader& ack);

// A FIR block from the amplifier while a read-back waits for one: taken (true) and compared
// with the block sent, the same 2048 tap bytes and, when the block carries a name, the same
// name; a block that does not decode differs. False when nothing waits for a block.
bool take_fir_read_back(UploadJob& job, amp::ByteView payload);

// Holds an upload that has sent nothing yet until kQuietBeforeUpload after `last_sent`,
// the last datagram sent to its amplifier.
void hold_first_datagram(UploadJob& job, Clock::TimePoint last_sent);

// What one supervision pass did to an upload: a finished part (not for a FIR upload), and
// the job's end with its result.
struct UploadStep {
    std::optional<RestoreProgress> progress;
    std::optional<UploadResult> finished;
};

using SendDatagram = std::function<Outcome<void>(amp::ByteView)>;

// One pass of the upload machine at `now`: waits out a pause, moves on after an
// acknowledgement (pausing 50 ms after part 0, 100 ms after later parts), resends after a
// whole second without one, gives up after the third send with the abort text, and sends
// through `send` (whose error ends the upload).
// With a check, the last acknowledgement is followed by the part's pause and then the FIR
// read of the output, sent like a datagram (three times a second apart, then "FIR upload
// to {}, output {}, not confirmed: the amplifier sent no filter back"). The same block
// ends the upload with success; a differing one sends the whole block again after 100 ms,
// and differing once more ends it with "FIR upload to {}, output {}, failed: the
// amplifier holds another filter than the one sent" (the address, the output's letter).
UploadStep advance_upload(UploadJob& job, Clock::TimePoint now, const SendDatagram& send);

// When advance_upload next has something to do: at once after an acknowledgement or
// before the first send, at the end of a pause, else a whole second after the last send.
Clock::TimePoint upload_due(const UploadJob& job, Clock::TimePoint now);

}  // namespace qor
