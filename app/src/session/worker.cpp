/*
 * Serves the amplifiers behind one UDP socket in a single loop, where requests from a channel and
 * datagrams from the socket both change per-amplifier links. Handlers queue writes and set up
 * jobs, and a supervision pass then sends the queued writes, upload datagrams, state refreshes and
 * polls, and finds what has timed out. The links, the pending search and the next due time are
 * touched only from this loop, so they carry no locks. Results leave through the registry, the
 * event sink and the reply channels. A link takes writes, polls and jobs into service only after
 * its first Dump, and a running job suspends its ordinary supervision.
 */
#include "session/worker.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "amp/fir.hpp"
#include "amp/messages.hpp"
#include "amp/mirror.hpp"
#include "amp/parse.hpp"
#include "amp/reassembly.hpp"
#include "network/amp_receiver.hpp"
#include "network/discovery.hpp"
#include "platform/texts.hpp"
#include "session/events.hpp"
#include "session/jobs.hpp"

namespace qor {

namespace {

using amp::AmpMessage;
using TimePoint = Clock::TimePoint;

// One served amplifier, private to the worker.
struct AmpLink {
    // At most one of backup and upload is set, because refuse_job turns a second job away while
    // either runs.
    std::optional<BackupJob> backup;
    std::optional<UploadJob> upload;
    // The receiver reaches this through the lookup given to it in the Worker constructor, so it
    // lives and dies with the link.
    amp::Reassembly reassembly;
    std::deque<AmpMessage> writes;       // oldest first
    std::deque<std::uint8_t> fir_reads;  // channels of FIR reads not yet answered
    TimePoint connected_at;
    // Moved on by acknowledgements and by messages other than search answers, and set afresh when
    // a job ends. The silence limit counts from here.
    TimePoint last_seen;
    TimePoint last_poll_sent;
    TimePoint last_sent;  // the last datagram sent to the amplifier, broadcasts included
    // Each write sent pushes this further out, so a run of writes ends in one state request
    // instead of one per write.
    std::optional<TimePoint> state_refresh_at;
    std::optional<TimePoint> last_write_at;
    std::optional<TimePoint> poll_sent_at;  // the poll still unanswered
    // The same value as the key in links_, for the methods that are handed only the link.
    std::uint32_t ip = 0;
    bool connected = false;  // the first Dump has been handled
};

// Only one search is kept. A later one that is sent successfully replaces it, and the replaced
// reply channel gets no result.
struct PendingSearch {
    SearchReply reply;
    std::vector<FoundAmp> found;
    TimePoint deadline;
};

using Errors = std::vector<std::pair<std::uint32_t, std::string>>;

// How a receive left the turn.
struct ReceiveOutcome {
    bool go_on = true;                 // on to the supervision pass
    std::optional<std::string> fatal;  // the socket is unusable: the session ends
};

// The normal end of a quiet wait or of a handled reply: the supervision pass follows in the same
// turn.
const ReceiveOutcome kGoOn{true, std::nullopt};
// Skips the pass for this turn, unless kSupervisionInterval has already gone by since the last
// one.
const ReceiveOutcome kTurnEnds{false, std::nullopt};

class Worker {
public:
    // Keeps a reference to parts, which must therefore outlive the worker. The lookup gives the
    // receiver a pointer into links_, or null for an address that is not served.
    explicit Worker(SessionParts& parts)
        : parts_(parts), receiver_(parts.socket, parts.clock, [this](std::uint32_t ip) {
              AmpLink* link = find(ip);
              return link ? &link->reassembly : nullptr;
          }) {}

    void run() {
        last_pass_ = now();
        for (;;) {
            parts_.counters->turns.fetch_add(1, std::memory_order_relaxed);
            // Checked before the requests, so once the flag is seen, requests still in the channel
            // are not carried out.
            if (parts_.stop_flag->load()) {
                end_session(kStatusDisconnected, std::nullopt);
                return;
            }
            // Runs before the receive, so a job or link requested by now is in place when its
            // first answer is read.
            take_requests();
            ReceiveOutcome outcome = receive_one(receive_wait());
            if (outcome.fatal) {
                end_session(kStatusError, std::move(outcome.fatal));
                return;
            }
            const TimePoint at = now();
            // However the turn ended, a fast stream from one amplifier must not starve
            // the time-outs and polls of the others.
            if (outcome.go_on || elapsed_since(last_pass_, at) >= kSupervisionInterval) {
                supervise(at);
                // The interval counts from the start of the pass, not from its end.
                last_pass_ = at;
                parts_.counters->passes.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

private:
    TimePoint now() const { return parts_.clock.now(); }

    // The pointer stays good while other links are added, since the map does not move its
    // elements, but it dangles once this link is erased.
    AmpLink* find(std::uint32_t ip) {
        auto found = links_.find(ip);
        return found == links_.end() ? nullptr : &found->second;
    }

    Outcome<void> send(std::uint32_t ip, const AmpMessage& message) {
        // Stamped before the send and whether or not it succeeds. During a Connect there is no
        // link yet, so that handler sets the time itself.
        if (AmpLink* link = find(ip)) link->last_sent = now();
        return send_to_amp(parts_.socket, ip, message);
    }

    // Removes the amplifier (dropping any job, which closes its reply channel) and
    // reports the error.
    void drop(std::uint32_t ip, std::string text) {
        // This destroys the link, so a caller must not touch its reference afterwards. The address
        // arrives by value and stays usable even when it was read from that link.
        links_.erase(ip);
        remove_from_registry(*parts_.registry, ip);
        emit_amp_status(parts_.sink, ip, kStatusError, std::move(text));
    }

    // Reports to every link, including those still waiting for their first Dump. The links are
    // cleared only after the loop over them, and jobs and a pending search go without a result.
    void end_session(std::string_view state, std::optional<std::string> message) {
        for (const auto& [ip, link] : links_) {
            remove_from_registry(*parts_.registry, ip);
            emit_amp_status(parts_.sink, ip, state, message);
        }
        search_.reset();
        links_.clear();
    }

    // Returns the sink's error as text and leaves the consequence to the caller: progress and FIR
    // events ignore it, while emit_or_drop gives up the amplifier.
    template <class Data>
    Outcome<void> emit(std::string_view name, std::uint32_t ip, const Data& data) {
        const std::string device_ip = ipv4_text(ip);
        return hand_to_sink(parts_.sink, name, write_amp_event(AmpEvent<Data>{device_ip, data}));
    }

    // ---- Requests -------------------------------------------------------------------

    void take_requests() {
        // Empties the channel before returning, so several requests can be handled in one turn, in
        // the order they are taken.
        while (auto request = parts_.requests.try_receive()) {
            // The alternative held by the request picks the handle overload. It is passed as a
            // mutable reference so that the handler can move replies and messages out.
            std::visit([this](auto& r) { handle(r); }, request->value);
        }
    }

    void handle(SessionRequest::Connect& r) {
        // A second Connect for a served amplifier changes nothing and raises no status event.
        if (links_.contains(r.ip)) return;
        const TimePoint at = now();  // the Connect's time, read before anything can answer it
        // Registered before the send, so a failed send has to take the entry out again before it
        // reports the error.
        parts_.registry->insert_waiting(r.ip);
        if (auto sent = send(r.ip, amp::state_request()); !sent) {
            remove_from_registry(*parts_.registry, r.ip);
            emit_amp_status(parts_.sink, r.ip, kStatusError, sent.error());
            return;
        }
        AmpLink link;
        // All the clocks start at the Connect, so the waits for the first state and for silence
        // begin from a real time.
        link.connected_at = link.last_seen = link.last_poll_sent = link.last_sent = at;
        link.ip = r.ip;
        links_.emplace(r.ip, std::move(link));
    }

    void handle(SessionRequest::Disconnect& r) {
        // Erasing also destroys a running job. An address that was not served gets no status
        // event.
        if (links_.erase(r.ip) == 0) return;
        remove_from_registry(*parts_.registry, r.ip);
        emit_amp_status(parts_.sink, r.ip, kStatusDisconnected);
    }

    void handle(SessionRequest::Write& r) {
        AmpLink* link = find(r.ip);
        if (!link) return;
        // Writes are refused during an upload but accepted during a backup, where they stay queued
        // until the backup has finished.
        if (link->upload) {
            fmt::print(stderr, "Schreibbefehl verworfen, Aufspielen läuft\n");
            return;
        }
        // A newer write to the same target takes over the old one's place in the queue. With A=1,
        // B=2 waiting, a new A=3 leaves A=3, B=2, so the queue does not grow and the outdated
        // value is never sent.
        for (AmpMessage& queued : link->writes) {
            if (amp::same_write_target(queued, r.message)) {
                queued = std::move(r.message);
                due_now();
                return;
            }
        }
        link->writes.push_back(std::move(r.message));
        due_now();
    }

    void handle(SessionRequest::Search& r) {
        auto datagram = search_request_datagram();
        if (!datagram) {
            fmt::print(stderr, "Suche nicht gesendet: {}\n", amp::error_text(datagram.error()));
            return;
        }
        const TimePoint at = now();
        // The broadcast goes to the served amplifiers too, so it counts as their last datagram. An
        // upload about to start takes that time into account.
        for (auto& [ip, link] : links_) link.last_sent = at;
        if (auto sent = parts_.socket.send_to(kIpv4Broadcast, kAmpPort, *datagram); !sent) {
            fmt::print(stderr, "Suche nicht gesendet: {}\n", sent.error());
            return;
        }
        // Stored only after a successful send, so a failed one leaves an earlier search running.
        // The window counts from just before the send.
        search_ =
            PendingSearch{.reply = std::move(r.reply), .found = {}, .deadline = at + kSearchWindow};
    }

    // The refusals common to both jobs, in their order; nothing when the job may start.
    std::optional<std::string> refuse_job(const AmpLink* link) const {
        // The null check must come first, because the later checks read through the pointer.
        if (!link) return std::string(kNotConnected);
        if (link->backup || link->upload) return std::string("Backup or upload already running");
        if (!link->connected) return std::string(kNotConnected);
        return std::nullopt;
    }

    void handle(SessionRequest::Backup& r) {
        AmpLink* link = find(r.ip);
        if (auto refused = refuse_job(link)) {
            r.reply.send(std::unexpected(std::move(*refused)));
            return;
        }
        const TimePoint at = now();
        // The job is created only once its request has gone out, so a failed send leaves the link
        // free for another job.
        if (auto sent = send(r.ip, amp::backup_request()); !sent) {
            r.reply.send(std::unexpected(sent.error()));
            return;
        }
        link->backup = BackupJob{.reply = std::move(r.reply), .collector = {}, .last_activity = at};
    }

    void handle(SessionRequest::Upload& r) {
        AmpLink* link = find(r.ip);
        if (auto refused = refuse_job(link)) {
            r.reply.send(std::unexpected(std::move(*refused)));
            return;
        }
        if (auto refused = refuse_upload_parts(r.parts)) {
            r.reply.send(std::unexpected(std::move(*refused)));
            return;
        }
        // Writes still waiting are discarded only after the parts were accepted; a refused upload
        // leaves the queue as it was.
        link->writes.clear();
        due_now();
        // Nothing is sent here. The supervision pass sends the datagrams one step at a time,
        // starting from part 0, datagram 0.
        link->upload.emplace(UploadJob{.reply = std::move(r.reply),
                                       .parts = std::move(r.parts),
                                       .sent_at = std::nullopt,
                                       .pause_until = std::nullopt,
                                       .part_index = 0,
                                       .datagram_index = 0,
                                       .kind = r.kind,
                                       .acked = false,
                                       .attempts = 0,
                                       .check = std::move(r.check)});
    }

    // ---- Receive --------------------------------------------------------------------

    // 5 ms at most, and no longer than until the supervision has something of its own due:
    // an upload's next send, a queued write's slot, a state refresh. Polls and time-outs
    // keep the 5 ms steps.
    Clock::Duration receive_wait() const {
        // With nothing due the full 5 ms apply. A write slot 2 ms away shortens the wait to 2 ms,
        // while one 20 ms away leaves it at 5 ms.
        if (!next_due_) return UdpSocket::kReceiveWait;
        return std::min<Clock::Duration>(UdpSocket::kReceiveWait, elapsed_since(now(), *next_due_));
    }

    // Something may be due at once: the next pass works out what.
    void due_now() { next_due_ = now(); }

    // Follows the branches of supervise_link.
    static std::optional<TimePoint> next_due(const AmpLink& link, TimePoint at) {
        // Writes queued during a backup or before the first state cannot go out yet, so they must
        // not shorten the wait.
        if (!link.connected || link.backup) return std::nullopt;
        if (link.upload) return upload_due(*link.upload, at);
        std::optional<TimePoint> due = link.state_refresh_at;
        if (!link.writes.empty()) {
            // The earlier of refresh and write slot wins. With the last write 10 ms ago and a
            // refresh due in 990 ms, the slot is 15 ms away and decides. A link that has never
            // written has its slot at once.
            const TimePoint slot = link.last_write_at ? *link.last_write_at + kWriteSpacing : at;
            due = due ? std::min(*due, slot) : slot;
        }
        return due;
    }

    ReceiveOutcome receive_one(Clock::Duration wait) {
        // A descriptor of -1 stands for having no wakeup to wait on besides the socket.
        auto receipt = receiver_.receive(wait, parts_.wakeup ? parts_.wakeup->descriptor() : -1);
        // An error from the receiver itself ends the whole session, unlike a bad segment, which is
        // only recorded against its sender.
        if (!receipt) return ReceiveOutcome{false, std::move(receipt.error())};
        if (std::holds_alternative<NothingReceived>(*receipt)) {
            // The requests that raised it are taken at the top of the next turn, also one
            // sent after this.
            if (parts_.wakeup) parts_.wakeup->clear();
            return kGoOn;
        }
        const TimePoint at = now();
        if (const auto* ack = std::get_if<AckReceived>(&*receipt)) {
            take_ack(ack->sender, ack->header, at);
        } else if (const auto* refused = std::get_if<SegmentRefused>(&*receipt)) {
            // Collected here and flushed by the supervision pass.
            receiver_.drops().dropped(refused->sender, refused->error, at);
        } else if (const auto* received = std::get_if<MessageReceived>(&*receipt)) {
            return dispatch(received->sender, received->message, at) ? kGoOn : kTurnEnds;
        }
        // An acknowledgement also ends the turn. Its due_now shortens the next receive, so the
        // upload moves on once no more input is ready or the interval has passed.
        return kTurnEnds;
    }

    void take_ack(std::uint32_t ip, const amp::DatagramHeader& header, TimePoint at) {
        // An acknowledgement counts as a sign of life even when no upload is running.
        AmpLink* link = find(ip);
        if (!link) return;
        link->last_seen = at;
        if (link->upload) {
            take_upload_ack(*link->upload, header);
            due_now();
        }
    }

    // Answers whether the turn goes on to the supervision pass.
    bool dispatch(std::uint32_t ip, const AmpMessage& message, TimePoint at) {
        const amp::ReplyKind kind = amp::reply_kind(message);
        // Handled before the link lookup, because search answers also come from amplifiers that
        // are not served. They do not count as a sign of life for one that is.
        if (kind == amp::ReplyKind::Identify) {
            if (search_) add_found_amp(search_->found, ip, message);
            return false;
        }
        AmpLink* link = find(ip);
        // A stranger's message changes nothing a pass would look at; the passes keep
        // their 5 ms steps however many strangers send.
        if (!link) return false;
        link->last_seen = at;
        switch (kind) {
            case amp::ReplyKind::BackupPacket:
                take_backup_reply(*link, message, at);
                return false;
            case amp::ReplyKind::FirBlock:
                take_fir_block(*link, message);
                return false;
            case amp::ReplyKind::Heartbeat:
                link->poll_sent_at.reset();  // answered, whether or not it decodes
                break;
            default:
                break;
        }
        // This can drop the amplifier and destroy the link, so nothing may use it afterwards.
        take_reply(*link, message, kind);
        return true;
    }

    void take_backup_reply(AmpLink& link, const AmpMessage& message, TimePoint at) {
        // Packets that arrive after the backup has ended, or without one, are ignored.
        if (!link.backup) return;
        BackupStep step = take_backup_packet(*link.backup, message.payload, at);
        if (step.finished) {
            finish_backup(link, std::move(*step.finished), at);
            due_now();  // writes queued meanwhile
        } else if (step.progress) {
            (void)emit(kEventBackup, link.ip, *step.progress);
        }
    }

    // Matches blocks to reads by order alone. After reads for channels 2 and 0, the first block is
    // reported as channel 2 and the second as channel 0, whatever channel the messages carry.
    void take_fir_block(AmpLink& link, const AmpMessage& message) {
        // A block for an earlier read comes first; the read-back's own follows it.
        if (link.upload && link.fir_reads.empty() &&
            take_fir_read_back(*link.upload, message.payload)) {
            due_now();
            return;
        }
        // The message's own channel is used only for a block that no read is waiting for.
        std::uint8_t channel = message.channel;
        if (!link.fir_reads.empty()) {
            channel = link.fir_reads.front();
            // Removed before the block is parsed, so an undecodable block still uses up its read
            // and later blocks keep their right channels.
            link.fir_reads.pop_front();
        }
        auto block = amp::parse_fir_block(message.payload);
        if (!block) {
            fmt::print(stderr, "FIR: {}\n", amp::error_text(block.error()));
            return;
        }
        (void)emit(kEventFir, link.ip,
                   FirInfo{.channel = channel,
                           .name = std::move(block->name),
                           .taps = std::move(block->taps)});
    }

    // Hands the event over; a refusal by the shell drops the amplifier. False when dropped.
    template <class Data>
    bool emit_or_drop(AmpLink& link, std::string_view name, const Data& data) {
        // After a false result the link no longer exists, so the caller has to return without
        // touching it.
        auto emitted = emit(name, link.ip, data);
        if (!emitted) drop(link.ip, emitted.error());
        return emitted.has_value();
    }

    // The replies the protocol decodes, and the slot directory in a memory reply that is
    // no scene name.
    void take_reply(AmpLink& link, const AmpMessage& message, amp::ReplyKind kind) {
        // Decoding picks the alternative, and the chain below acts on it. A reply that matches no
        // branch is passed over silently.
        auto reply = amp::decode_reply(message);
        if (!reply) {
            // A state that cannot be used drops the amplifier; a meter reply is only a line.
            if (kind == amp::ReplyKind::Dump) {
                drop(link.ip, amp::error_text(reply.error()));
            } else {
                fmt::print(stderr, "{}\n", amp::error_text(reply.error()));
            }
            return;
        }
        if (const auto* state = std::get_if<amp::DeviceState>(&*reply)) {
            take_dump(link, *state, message.payload);
        } else if (const auto* heartbeat = std::get_if<amp::Heartbeat>(&*reply)) {
            emit_or_drop(link, kEventHeartbeat, *heartbeat);
        } else if (const auto* level = std::get_if<amp::LevelReading>(&*reply)) {
            emit_or_drop(link, kEventLevel, *level);
        } else if (const auto* scene = std::get_if<amp::SceneReply>(&*reply)) {
            // Stored before the event goes out, so whoever reads the registry in response already
            // finds the new scene.
            parts_.registry->set_scene(link.ip, scene->name);
            emit_or_drop(link, kEventScene, scene->name);
        } else if (kind == amp::ReplyKind::Memory) {
            if (auto slots = amp::parse_slot_directory(message.payload)) {
                emit_or_drop(link, kEventSlots, *slots);
            }
        }
    }

    void take_dump(AmpLink& link, const amp::DeviceState& state, const amp::Bytes& dump) {
        // Copied out first, since the link may be dropped on the way.
        const std::uint32_t ip = link.ip;
        // Only the first Dump asks for the follow-up data and announces the connection. Later ones
        // just replace the snapshot and raise the state event.
        const bool first = !link.connected;
        if (first) {
            if (auto sent = send(ip, amp::after_first_state_request()); !sent) {
                drop(ip, sent.error());
                return;
            }
        }
        // The order is snapshot, state event, then connected status, so a listener told of the
        // connection has already been given a state.
        parts_.registry->store(ip, AmpSnapshot{.state = state, .dump = dump});
        if (!emit_or_drop(link, kEventState, state)) return;
        if (first) {
            emit_amp_status(parts_.sink, ip, kStatusConnected);
            // Set last: from here on the link accepts jobs and the passes send its writes and
            // polls. A failure before this point has dropped it instead.
            link.connected = true;
        }
    }

    // ---- Jobs -----------------------------------------------------------------------

    void finish_backup(AmpLink& link, BackupResult result, TimePoint at) {
        // The job is moved out and the link freed before the reply is sent.
        BackupJob job = std::move(*link.backup);
        link.backup.reset();
        job.reply.send(std::move(result));
        // Silence is not checked during a job, so last_seen may be old by now. Without this reset,
        // a backup that ended through silence could have its amplifier dropped in the next
        // ordinary pass. The poll from before the job is forgotten as well.
        link.last_seen = at;
        link.poll_sent_at.reset();
    }

    void finish_upload(AmpLink& link, UploadResult result, TimePoint at, Errors& errors) {
        UploadJob job = std::move(*link.upload);
        link.upload.reset();
        job.reply.send(std::move(result));
        link.last_seen = at;
        link.poll_sent_at.reset();
        // Asks for the state as it is after the upload. A failure is collected and not dropped
        // here, because the caller is still iterating over links_.
        if (auto sent = send(link.ip, amp::state_request()); !sent) {
            errors.emplace_back(link.ip, sent.error());
        }
    }

    // ---- Supervision ----------------------------------------------------------------

    void supervise(TimePoint at) {
        // Dropping erases from links_, which would break the loop below, so failures are gathered
        // and carried out after it. Each link adds at most one per pass, since its supervision
        // returns at the first failure.
        Errors errors;
        // Worked out anew from all links, which also uses up any earlier due_now.
        next_due_.reset();
        for (auto& [ip, link] : links_) {
            supervise_link(link, at, errors);
            if (auto due = next_due(link, at); due && (!next_due_ || *due < *next_due_)) {
                next_due_ = due;
            }
        }
        for (auto& [ip, text] : errors) drop(ip, std::move(text));
        receiver_.drops().flush(at);
        // Replies already taken in a batch were acknowledged: the search ends after them.
        if (search_ && at >= search_->deadline && receiver_.waiting() == 0) {
            PendingSearch done = std::move(*search_);
            search_.reset();
            done.reply.send(std::move(done.found));
        }
    }

    // The branches exclude each other, in the order first state, upload, backup, ordinary service.
    // A link with a job is therefore neither polled nor measured against the silence limit;
    // next_due has to follow the same order.
    void supervise_link(AmpLink& link, TimePoint at, Errors& errors) {
        if (!link.connected) {
            // Counts from the Connect, and other messages do not extend it: only a usable Dump
            // ends this wait.
            if (elapsed_since(link.connected_at, at) > kFirstStateWait) {
                errors.emplace_back(link.ip, "Gerät hat den Zustand nicht geliefert");
            }
            return;
        }
        if (link.upload) {
            hold_first_datagram(*link.upload, link.last_sent);
            // The upload supplies finished datagrams, so they go straight to the socket. That
            // bypasses send(), and last_sent has to be stamped here.
            UploadStep step = advance_upload(*link.upload, at, [&](amp::ByteView datagram) {
                link.last_sent = at;
                return parts_.socket.send_to(link.ip, kAmpPort, datagram);
            });
            if (step.progress) (void)emit(kEventRestore, link.ip, *step.progress);
            if (step.finished) finish_upload(link, std::move(*step.finished), at, errors);
            return;
        }
        if (link.backup) {
            // A silent backup fails only the job. The amplifier stays and returns to ordinary
            // supervision.
            if (auto silent = backup_silence(*link.backup, at)) {
                finish_backup(link, std::unexpected(std::move(*silent)), at);
            }
            return;
        }
        supervise_connected(link, at, errors);
    }

    // Sends at most one write per pass, then looks at refresh, silence and poll in that order.
    // Three writes queued at 0 ms leave at about 0, 25 and 50 ms, and the single refresh follows
    // at about 1050 ms.
    void supervise_connected(AmpLink& link, TimePoint at, Errors& errors) {
        auto fail = [&](std::string text) { errors.emplace_back(link.ip, std::move(text)); };
        if (!link.writes.empty() &&
            (!link.last_write_at || elapsed_since(*link.last_write_at, at) >= kWriteSpacing)) {
            AmpMessage write = std::move(link.writes.front());
            link.writes.pop_front();
            if (auto sent = send(link.ip, write); !sent) return fail(sent.error());
            // Noted only after a successful send, so fir_reads holds just the reads that can be
            // answered, in the order they went out.
            if (amp::is_fir_read(write)) link.fir_reads.push_back(write.channel);
            link.last_write_at = at;
            // Overwrites an earlier time, even one due in this very pass, so the refresh waits
            // until writing has paused for the whole delay.
            link.state_refresh_at = at + kWriteConfirmDelay;
        }
        if (link.state_refresh_at && at >= *link.state_refresh_at) {
            link.state_refresh_at.reset();
            if (auto sent = send(link.ip, amp::state_request()); !sent) {
                return fail(sent.error());
            }
        }
        if (elapsed_since(link.last_seen, at) >= kSilenceLimit) {
            return fail("Verbindung unterbrochen");
        }
        // A poll answered after 10 ms is followed by the next at 50 ms. An unanswered one holds
        // back the next until 300 ms, so polls do not pile up on a slow amplifier.
        if (link.poll_sent_at && elapsed_since(*link.poll_sent_at, at) < kUnansweredPoll) return;
        if (elapsed_since(link.last_poll_sent, at) < kPollInterval) return;
        link.last_poll_sent = at;
        link.poll_sent_at = at;
        if (auto sent = send(link.ip, amp::poll_request()); !sent) fail(sent.error());
    }

    SessionParts& parts_;
    // Holds links from the Connect on, not just the connected ones.
    std::unordered_map<std::uint32_t, AmpLink> links_;
    std::optional<PendingSearch> search_;
    // Declared after links_, which its lookup reads, so it is built after the map and destroyed
    // before it.
    AmpReceiver receiver_;
    TimePoint last_pass_;
    std::optional<TimePoint> next_due_;  // the earliest of next_due over the links
};

}  // namespace

Outcome<void> send_to_amp(UdpSocket& socket, std::uint32_t ip, const AmpMessage& message) {
    auto datagram = amp::encode_datagram(message);
    if (!datagram) return std::unexpected(amp::error_text(datagram.error()));
    return socket.send_to(ip, kAmpPort, *datagram);
}

void emit_amp_status(EventSink& sink, std::uint32_t ip, std::string_view state,
                     std::optional<std::string> message) {
    (void)hand_to_sink(
        sink, kEventStatus,
        write_amp_status(
            AmpStatus{.state = state, .message = std::move(message), .device_ip = ipv4_text(ip)}));
}

void remove_from_registry(AmpRegistry& registry, std::uint32_t ip) { registry.remove(ip); }

// Stops exceptions at the sink. One that escaped would unwind the loop past end_session, leaving
// the amplifiers in the registry without a final status.
Outcome<void> hand_to_sink(EventSink& sink, std::string_view name, std::string_view payload) {
    try {
        sink.emit(name, payload);
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown error"));
    }
}

void run_session(SessionParts& parts) { Worker(parts).run(); }

void session_thread_main(SessionParts parts) {
    // Taken before the move, which leaves parts.counters empty.
    auto counters = parts.counters;
    {
        // The inner scope destroys the socket and the channels before finished is set, so whoever
        // sees true knows they have been released.
        SessionParts owned = std::move(parts);
        run_session(owned);
    }
    counters->finished.store(true);
}

}  // namespace qor
