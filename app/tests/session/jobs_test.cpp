// The backup and upload jobs: their machines on their own, then end to end inside the
// session worker against a simulated amplifier.
#include "session/jobs.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_session.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::await_passes;
using test::eventually;
using test::kPatience;
using test::own_net;
using test::SimSession;

// ---- The upload machine on its own ------------------------------------------------------

struct Sends {
    // Each datagram is kept with the simulated time at which it went out, so the tests can check
    // counts, contents and spacing alike.
    std::vector<std::pair<Clock::TimePoint, amp::Bytes>> log;
    Clock::TimePoint now;
    // The returned function holds a pointer to this object, so the Sends must outlive it and stay
    // in place. It reports success each time; a failing send has a test of its own further down.
    SendDatagram sender() {
        return [this](amp::ByteView d) -> Outcome<void> {
            log.emplace_back(now, amp::Bytes(d.begin(), d.end()));
            return {};
        };
    }
};

// Builds a job in its starting state from nothing but part sizes. The datagrams are single bytes
// numbered on across the parts, so sizes {2, 2} give 0 and 1 in the first part and 2 and 3 in the
// second. The number is eight bits wide and starts again at 0 after 255, so in long uploads the
// bytes no longer tell datagrams apart.
UploadJob upload_of(std::vector<std::size_t> part_sizes, UploadKind kind) {
    UploadParts parts;
    std::uint8_t mark = 0;
    for (std::size_t n : part_sizes) {
        std::vector<amp::Bytes> part;
        for (std::size_t i = 0; i < n; ++i) part.push_back(amp::Bytes{mark++});
        parts.push_back(std::move(part));
    }
    // The receiving end is dropped when this function returns. Tests that use this job therefore
    // read the outcome from UploadStep::finished and not from the reply channel.
    auto [reply, unused] = make_reply_channel<UploadResult>();
    return UploadJob{.reply = std::move(reply),
                     .parts = std::move(parts),
                     .sent_at = {},
                     .pause_until = {},
                     .part_index = 0,
                     .datagram_index = 0,
                     .kind = kind,
                     .acked = false,
                     .attempts = 0};
}

TEST(UploadMachine, SendsEachDatagramThreeTimesASecondApartThenGivesUp) {
    struct Case {
        const char* name;
        std::vector<std::size_t> parts;
        UploadKind kind;
        std::size_t acked_before;  // datagrams acknowledged before the silence
        std::string text;
    };
    // For the restore, the 49 acknowledged datagrams are the opening, nine packets of five, and
    // three of packet 10, so its fourth is the one left waiting. The opening is not counted as a
    // packet, which is why 273 parts are reported as 272.
    const Case cases[] = {
        {"FIR, first datagram",
         {5},
         UploadKind::Fir,
         0,
         "FIR upload aborted: no ACK for part 1 of 5"},
        {"restore, part 10 datagram 4", std::vector<std::size_t>(273, 5), UploadKind::Restore,
         1 + 9 * 5 + 3,
         "Upload aborted: no ACK for packet 10 of 272, part 4. The preset memory is only "
         "partly written"},
    };
    for (const Case& c : cases) {
        UploadJob job = upload_of(c.parts, c.kind);
        job.parts[0].resize(c.kind == UploadKind::Fir ? 5
                                                      : 1);  // a restore opens with one datagram
        Sends sends;
        sends.now = Clock::TimePoint{} + 1h;
        std::size_t acked = 0;
        std::optional<UploadResult> end;
        // Brings the job to the datagram that will stay unanswered. After a call either a datagram
        // is out and gets its acknowledgement, or a pause runs; stepping 100 ms covers both the 50
        // ms pause after the first part and the 100 ms pauses after later ones.
        while (!end && acked < c.acked_before) {
            UploadStep step = advance_upload(job, sends.now, sends.sender());
            if (step.finished) end = step.finished;
            if (job.sent_at) {
                take_upload_ack(job, {});
                ++acked;
            } else {
                sends.now += 100ms;  // a pause
            }
        }
        ASSERT_FALSE(end) << c.name;
        const std::size_t before = sends.log.size();
        const Clock::TimePoint silent_from = sends.now;
        // From here no acknowledgement comes. The clock moves in steps of 10 ms, fine enough to
        // show sends at 0, 1 and 2 seconds and the end at 3 seconds. The first pass, at 0 ms,
        // sends the datagram under test.
        for (int ms = 0; ms <= 3000 && !end; ms += 10) {
            sends.now = silent_from + std::chrono::milliseconds(ms);
            UploadStep step = advance_upload(job, sends.now, sends.sender());
            if (step.finished) end = step.finished;
        }
        ASSERT_TRUE(end) << c.name;
        ASSERT_FALSE(*end) << c.name;
        EXPECT_EQ(end->error(), c.text) << c.name;
        // Exactly three more sends: giving up must not put a fourth copy on the wire.
        ASSERT_EQ(sends.log.size(), before + 3) << c.name;
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sends.log[before + i].first, silent_from + std::chrono::seconds(i)) << c.name;
        }
        // The loop stops as soon as a result is there, so the clock still shows the moment of
        // giving up, one full wait after the third send.
        EXPECT_EQ(sends.now, silent_from + 3s) << c.name;
    }
}

TEST(UploadMachine, ReportsEveryRestorePartAndPausesBetweenParts) {
    UploadJob job = upload_of(std::vector<std::size_t>(273, 5), UploadKind::Restore);
    job.parts[0].resize(1);
    Sends sends;
    sends.now = Clock::TimePoint{} + 1h;
    std::vector<RestoreProgress> progress;
    std::vector<Clock::Duration> pauses;
    std::optional<UploadResult> end;
    while (!end) {
        UploadStep step = advance_upload(job, sends.now, sends.sender());
        if (step.progress) progress.push_back(*step.progress);
        if (step.finished) end = step.finished;
        // The clock jumps straight to the end of each pause and stands still otherwise, and each
        // datagram sent is acknowledged at once. The difference taken here is therefore the full
        // length of the pause.
        if (job.pause_until) {
            pauses.push_back(*job.pause_until - sends.now);
            sends.now = *job.pause_until;
        } else if (job.sent_at) {
            take_upload_ack(job, {});
        }
    }
    ASSERT_TRUE(*end);
    EXPECT_EQ(sends.log.size(), 1u + 272 * 5);
    ASSERT_EQ(progress.size(), 273u);
    // The opening reports step 0 and the last packet step 272, so there are 273 reports for a
    // total of 272.
    for (std::uint64_t i = 0; i < 273; ++i) {
        EXPECT_EQ(progress[i].step, i);
        EXPECT_EQ(progress[i].total, 272u);
    }
    // Pauses lie between parts, so 273 parts have 272 of them and none follows the last. The one
    // after the opening is the short one.
    ASSERT_EQ(pauses.size(), 272u);
    EXPECT_EQ(pauses.front(), 50ms);
    EXPECT_EQ(pauses.back(), 100ms);
}

TEST(UploadMachine, CountsOnlyAcknowledgementsWhileADatagramIsOutstanding) {
    UploadJob job = upload_of({2, 2}, UploadKind::Fir);
    Sends sends;
    sends.now = Clock::TimePoint{} + 1h;
    take_upload_ack(job, {});  // before the first send: ignored
    advance_upload(job, sends.now, sends.sender());
    ASSERT_EQ(sends.log.size(), 1u);
    // The index still names the datagram that was just sent; it moves on in a later advance_upload
    // call, once the acknowledgement has been noted.
    EXPECT_EQ(job.datagram_index, 0u);

    sends.now += 1s;  // resent; the late answer to the first send counts for it
    advance_upload(job, sends.now, sends.sender());
    ASSERT_EQ(sends.log.size(), 2u);
    take_upload_ack(job, {});
    take_upload_ack(job, {});  // a second one changes nothing
    advance_upload(job, sends.now, sends.sender());
    // The two acknowledgements moved the job on by one datagram, not two. The attempt count starts
    // afresh with the new datagram, and the log holds datagram 0 twice and datagram 1 once.
    EXPECT_EQ(job.datagram_index, 1u);
    EXPECT_EQ(job.attempts, 1);
    ASSERT_EQ(sends.log.size(), 3u);

    take_upload_ack(job, {});
    advance_upload(job, sends.now, sends.sender());  // part 0 done: the pause begins
    ASSERT_TRUE(job.pause_until);
    take_upload_ack(job, {});  // nothing outstanding during the pause
    // An acknowledgement remembered during the pause would be credited to the next part's first
    // datagram before that had been answered.
    EXPECT_FALSE(job.acked);
    sends.now += 49ms;
    advance_upload(job, sends.now, sends.sender());
    EXPECT_EQ(sends.log.size(), 3u);
    // The pause is over at exactly 50 ms. The next send carries byte 2, the first datagram of the
    // second part in the numbering of upload_of.
    sends.now += 1ms;
    advance_upload(job, sends.now, sends.sender());
    EXPECT_EQ(sends.log.size(), 4u);
    EXPECT_EQ(sends.log.back().second, amp::Bytes{2});
}

// Driven only at the instants upload_due names: nothing happens just before one, and a
// restore whose acknowledgements come at once takes exactly its pauses.
TEST(UploadMachine, IsDueExactlyWhenItActs) {
    struct Case {
        const char* name;
        std::vector<std::size_t> parts;
        bool acknowledged;
        std::size_t sends;
        Clock::Duration takes;
        bool succeeds;
    };
    std::vector<std::size_t> restore(273, 5);
    restore[0] = 1;
    // The answered restore spends no time on its datagrams, so its duration is the sum of its
    // pauses: 50 ms once and 271 times 100 ms, which is 27.15 s. The unanswered upload takes three
    // waits of one second.
    const Case cases[] = {
        {"restore, answered", restore, true, 1 + 272 * 5, 50ms + 271 * 100ms, true},
        {"FIR, unanswered", {5}, false, 3, 3s, false},
    };
    for (const Case& c : cases) {
        UploadJob job = upload_of(c.parts, UploadKind::Restore);
        Sends sends;
        const Clock::TimePoint start = Clock::TimePoint{} + 1h;
        sends.now = start;
        std::optional<UploadResult> end;
        while (!end) {
            // A caller may sleep until this instant, so it must not lie in the past, and it has to
            // be asked for again after each step or acknowledgement because both change it.
            const Clock::TimePoint due = upload_due(job, sends.now);
            ASSERT_GE(due, sends.now) << c.name;
            if (due > sends.now) {
                const std::size_t sent = sends.log.size();
                // One nanosecond early the machine must neither send nor report. If it did,
                // upload_due would have named too late a time.
                UploadStep early = advance_upload(job, due - 1ns, sends.sender());
                ASSERT_FALSE(early.finished || early.progress) << c.name;
                ASSERT_EQ(sends.log.size(), sent) << c.name;
                sends.now = due;
            }
            UploadStep step = advance_upload(job, sends.now, sends.sender());
            if (step.finished) end = step.finished;
            // The acknowledgement arrives without the clock moving, so the job can go on at the
            // same instant and the measured time contains nothing but pauses or waits.
            if (c.acknowledged && job.sent_at) take_upload_ack(job, {});
        }
        EXPECT_EQ(end->has_value(), c.succeeds) << c.name;
        EXPECT_EQ(sends.log.size(), c.sends) << c.name;
        EXPECT_EQ(sends.now - start, c.takes) << c.name;
    }
}

// A FIR upload with a check, every datagram acknowledged at once; the amplifier reports
// `answers` to its reads in turn, and no block once they are used up.
TEST(UploadMachine, ReadsAFirUploadBackAndSendsItOnceMoreOnADifference) {
    std::vector<float> taps(512, 0.0f);
    taps[0] = 0.75f;
    const amp::Bytes sent = amp::fir_upload_message(1, "Sub", taps)->payload;
    // The first 32 bytes of the payload stand before the taps, and an amplifier may report the
    // taps alone. That shorter form has to be accepted as the same filter.
    const amp::Bytes taps_only(sent.begin() + 32, sent.end());
    amp::Bytes minus_zero = sent;  // the last tap -0 instead of 0
    // The last byte holds the sign bit of the last tap. Since -0 and 0 are equal as floats, this
    // case is told apart by comparing bytes, not by comparing numbers.
    minus_zero.back() = 0x80;
    amp::Bytes renamed = sent;
    renamed[2] = 'x';
    const amp::Bytes unreadable(2081, 0);
    const amp::Bytes read = *amp::encode_datagram(amp::fir_read_message(1));
    const std::string differs =
        "FIR upload to 127.0.9.2, output B, failed: the amplifier holds another filter than "
        "the one sent";
    struct Case {
        const char* name;
        std::vector<amp::Bytes> answers;
        std::string error;  // empty: success
        std::size_t block_sends;
        std::size_t reads;
        Clock::Duration takes;
    };
    // A matching answer ends the job after the 50 ms between the block and its read. A difference
    // costs a second round, block and read again, and brings the total to 200 ms; a second
    // difference is final. With no answer the read goes out three times a second apart, while the
    // block itself is not sent again.
    const Case cases[] = {
        {"the same block", {sent}, "", 1, 1, 50ms},
        {"the same taps without a name", {taps_only}, "", 1, 1, 50ms},
        {"another tap, then the same", {minus_zero, sent}, "", 2, 2, 200ms},
        {"another name, then the same", {renamed, sent}, "", 2, 2, 200ms},
        {"another tap twice", {minus_zero, minus_zero}, differs, 2, 2, 200ms},
        {"unreadable twice", {unreadable, unreadable}, differs, 2, 2, 200ms},
        {"no block back",
         {},
         "FIR upload to 127.0.9.2, output B, not confirmed: the amplifier sent no filter back",
         1,
         3,
         50ms + 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadJob job = upload_of({5}, UploadKind::Fir);
        // What comes back is compared with this block and not with the job's datagrams, so the
        // parts can stay single numbered bytes that are easy to count.
        job.check = FirCheck{.device_ip = "127.0.9.2", .channel = 1, .block = sent};
        Sends sends;
        const Clock::TimePoint start = Clock::TimePoint{} + 1h;
        sends.now = start;
        std::size_t answered = 0;
        std::optional<UploadResult> end;
        while (!end) {
            const Clock::TimePoint due = upload_due(job, sends.now);
            ASSERT_GE(due, sends.now);
            if (due > sends.now) {
                const std::size_t before = sends.log.size();
                ASSERT_FALSE(advance_upload(job, due - 1ns, sends.sender()).finished);
                ASSERT_EQ(sends.log.size(), before) << "acted before it was due";
                sends.now = due;
            }
            const std::size_t before = sends.log.size();
            end = advance_upload(job, sends.now, sends.sender()).finished;
            // Nothing went out in this step, for instance because a pause began or the job ended,
            // so there is nothing to answer.
            if (sends.log.size() == before) continue;
            if (sends.log.back().second == read) {
                // An acknowledgement says that the read arrived, not what the amplifier holds. Had
                // it counted, the job could go on without the block it is waiting for.
                take_upload_ack(job, {});  // the read's own acknowledgement is no answer
                ASSERT_FALSE(job.acked);
                if (answered < c.answers.size()) {
                    ASSERT_TRUE(take_fir_read_back(job, c.answers[answered++]));
                    // One answer per read is taken; a repeated block must not be kept for the read
                    // of the second round.
                    ASSERT_FALSE(take_fir_read_back(job, sent)) << "a second block counted";
                }
            } else {
                // The correct block is offered while the upload's own datagrams are still going
                // out. Taking it then would confirm a filter that has not been fully sent.
                ASSERT_FALSE(take_fir_read_back(job, sent)) << "a block counted before the read";
                take_upload_ack(job, {});
            }
        }
        const auto count = [&](const amp::Bytes& d) {
            return std::ranges::count_if(sends.log, [&](const auto& s) { return s.second == d; });
        };
        EXPECT_EQ(end->has_value() ? "" : end->error(), c.error);
        // The first and the last datagram are counted separately, so a second round that sent just
        // part of the block would show.
        EXPECT_EQ(count(job.parts[0][0]), c.block_sends) << "times the block went out";
        EXPECT_EQ(count(job.parts[0][4]), c.block_sends) << "times its last datagram went out";
        EXPECT_EQ(count(read), c.reads) << "FIR reads";
        EXPECT_EQ(sends.now - start, c.takes);
    }
}

// The amplifier echoes segment count and index in its acks; one that leaves either at 0
// does not, and is taken at its word.
TEST(UploadMachine, TakesAnAckThatNamesTheWaitingDatagramOrNone) {
    struct Case {
        const char* name;
        std::uint8_t count;
        std::uint8_t index;
        bool counts;
    };
    // Segment indexes count from 1, so datagram_index 1 waits for index 2 of 5. Both fields have
    // to match, except that a zero in either one is enough for the acknowledgement to be accepted,
    // as with count 1 and index 0.
    const Case cases[] = {
        {"its own", 5, 2, true},
        {"a one-datagram message's", 1, 1, false},
        {"the datagram before", 5, 1, false},
        {"the datagram after", 5, 3, false},
        {"count 0", 0, 3, true},
        {"index 0", 1, 0, true},
        {"both 0", 0, 0, true},
    };
    std::vector<float> taps(512, 0.0f);
    // A real FIR message is cut into its datagrams here, since the check needs segment numbers,
    // which the one-byte datagrams of upload_of do not carry.
    const auto fir = amp::encode_segmented(*amp::fir_upload_message(0, "Flat", taps)).value();
    for (const Case& c : cases) {
        UploadJob job = upload_of({}, UploadKind::Fir);
        job.parts = {fir};
        job.datagram_index = 1;  // datagram 2 of 5 waits
        Sends sends;
        advance_upload(job, sends.now, sends.sender());
        take_upload_ack(
            job,
            amp::DatagramHeader{.segment_count = c.count, .segment_index = c.index, .ack_flag = 1});
        EXPECT_EQ(job.acked, c.counts) << c.name;
    }
}

TEST(UploadMachine, EndsWithTheSendError) {
    UploadJob job = upload_of({1}, UploadKind::Fir);
    // A failed send ends the job in the same step, with the sender's text passed on unchanged. The
    // three attempts are for missing acknowledgements, not for errors from the network.
    UploadStep step = advance_upload(job, Clock::TimePoint{}, [](amp::ByteView) {
        return Outcome<void>(std::unexpect, "Network is unreachable");
    });
    ASSERT_TRUE(step.finished);
    EXPECT_EQ(step.finished->error(), "Network is unreachable");
}

TEST(UploadMachine, RefusesPartsWithoutData) {
    EXPECT_EQ(refuse_upload_parts({}), "Upload without data");
    // One part without datagrams is enough for a refusal, even when another part has data.
    EXPECT_EQ(refuse_upload_parts({{amp::Bytes{1}}, {}}), "Upload without data");
    EXPECT_EQ(refuse_upload_parts({{amp::Bytes{1}}}), std::nullopt);
}

// ---- End to end -------------------------------------------------------------------------

amp::Bytes patterned_image() {
    // The first term repeats every 256 bytes, so on its own it would make all 2048-byte packets
    // alike. The second changes with each packet: byte 0 is 0 and byte 2048 is 1. Neighbouring
    // packets that were swapped or written to the wrong place therefore show up in a comparison.
    // The cast keeps eight bits, so the pattern comes round again after 256 packets.
    amp::Bytes image(amp::kImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 11));
    }
    return image;
}

std::string backup_event(const SimSession& s, int step, int total) {
    return fmt::format(R"({{"device_ip":"{}","data":{{"step":{},"total":{}}}}})", s.amp_text(),
                       step, total);
}

// Two results are nested here. The outer one says whether a reply came at all, the inner one
// whether the backup succeeded, so callers check both before reading the image. The wait runs on
// the real clock, because the session's own clock moves only when a test advances it.
std::expected<BackupResult, ReplyError> backup(SimSession& s) {
    auto [reply, answer] = make_reply_channel<BackupResult>();
    s.send(SessionRequest::Backup{s.amp_ip(), std::move(reply)});
    return answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
}

// Each message becomes one part, so an upload pauses between messages and not within them. The
// encoding result is used unchecked, which requires messages that can be encoded.
UploadParts encoded(const std::vector<amp::AmpMessage>& messages) {
    UploadParts parts;
    for (const auto& m : messages) parts.push_back(*amp::encode_segmented(m));
    return parts;
}

TEST(SessionJobs, BackupReadsTheWholeMemoryWithProgress) {
    const amp::Bytes image = patterned_image();
    SimSession s(own_net().k(), 1, [&](auto& amps) {
        amps[0].image = image;
        // Packet 10 is sent twice. The collector must accept the repeat without storing it a
        // second time, which the comparison of the whole image shows.
        amps[0].faults.backup.repeat = 10;
    });
    ASSERT_TRUE(s.ready());
    s.connect();
    auto result = backup(s);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    EXPECT_TRUE(**result == image);

    const auto progress = s.sink.payloads("amp:backup");
    ASSERT_EQ(progress.size(), 272u);  // 271 packets before the last, packet 10 twice
    EXPECT_EQ(progress.front(), backup_event(s, 1, 272));
    EXPECT_EQ(progress[9], backup_event(s, 10, 272));
    EXPECT_EQ(progress[10], backup_event(s, 10, 272));
    // The last packet has no progress event of its own; the reply reports the end.
    EXPECT_EQ(progress.back(), backup_event(s, 271, 272));
}

TEST(SessionJobs, EndsAFaultyBackupWithTheCollectorsText) {
    struct Case {
        const char* name;
        amp_sim::BackupGames games;
        std::string text;
    };
    // Each fault breaks another rule. The total changes from 272 to 273 in the middle, packet 31
    // arrives where 30 was due, or the final packet carries no data. The text names the packet
    // that did not fit, not the one that was missing.
    const Case cases[] = {
        {"count changes", {.miscount = 20}, "Backup faulty: Backup packet 20/273 does not fit"},
        {"packet skipped", {.skip = 30}, "Backup faulty: Backup packet 31/272 does not fit"},
        {"empty last packet",
         {.last_data_len = 0},
         "Backup faulty: Backup packet 272/272 does not fit"},
    };
    std::size_t subnet = 0;
    for (const Case& c : cases) {
        // Each case gets its own subnet, so no datagram still under way from the last amplifier
        // can reach the next session.
        SimSession s(own_net().k(subnet++), 1,
                     [&](auto& amps) { amps[0].faults.backup = c.games; });
        ASSERT_TRUE(s.ready()) << c.name;
        s.connect();
        auto result = backup(s);
        ASSERT_TRUE(result) << c.name;
        ASSERT_FALSE(*result) << c.name;
        EXPECT_EQ(result->error(), c.text) << c.name;
    }
}

TEST(SessionJobs, ASilentBackupEndsAfterFourSecondsAndPausesTheSilenceRule) {
    SimSession s(own_net().k(), 1, [](auto& amps) { amps[0].faults.backup.stop_after = 5; });
    ASSERT_TRUE(s.ready());
    s.connect();
    auto [reply, answer] = make_reply_channel<BackupResult>();
    s.send(SessionRequest::Backup{s.amp_ip(), std::move(reply)});
    // Waiting for five events makes sure that packet 5 has been taken in before the amplifier
    // falls silent; otherwise the packet number in the error text could vary.
    ASSERT_TRUE(s.sink.wait_for("amp:backup", 5, kPatience));
    s.amp().set_mode(amp_sim::Mode::silent);
    const std::size_t polls = s.amp().recorder().count(0x0206);

    s.advance(3999ms);  // past the 3.5 s rule, which does not apply during a backup
    // The one status is from connecting. Neither a lost connection nor a new poll may appear while
    // the backup is running.
    EXPECT_EQ(s.count("amp:status"), 1u);
    EXPECT_EQ(s.amp().recorder().count(0x0206), polls);
    // A deadline of now on the simulated clock makes this a look without waiting: no answer may be
    // there one millisecond before the four seconds are up.
    EXPECT_FALSE(answer.receive_until(s.clock, s.clock.now()));
    s.advance(1ms);
    // The clock has now reached the limit, but the worker still needs real time to notice it, so
    // this wait runs on the steady clock.
    auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "Backup aborted, the device went silent after packet 5 of 272");

    s.advance(3499ms);  // the silence is counted again from the backup's end
    EXPECT_EQ(s.count("amp:status"), 1u);
    // Completes 3.5 s from the end of the backup. Counted from the last packet instead, the
    // silence would already be 7.5 s long and the error would have come earlier.
    s.advance(1ms);
    ASSERT_TRUE(s.sink.wait_for("amp:status", 2, kPatience));
    EXPECT_EQ(s.sink.payloads("amp:status")[1],
              test::status_text("error", s.amp_text(), "Verbindung unterbrochen"));
}

TEST(SessionJobs, RefusesJobsForAmplifiersNotReadyOrBusy) {
    SimSession s(own_net().k(), 2, [](auto& amps) {
        amps[0].faults.backup.stop_after = 1;    // a backup that never completes
        amps[1].faults.unanswered.insert(0x1B);  // connected, no Dump yet
    });
    ASSERT_TRUE(s.ready());
    s.connect(0);
    s.send(SessionRequest::Connect{s.amp_ip(1)});
    // Seeing the state request arrive proves that the second amplifier is being served. Since it
    // stays unanswered, the session remains in the stage where jobs are still refused.
    ASSERT_TRUE(s.amp(1).recorder().wait_for(0x021B, 1, kPatience));
    auto [running, running_answer] = make_reply_channel<BackupResult>();
    // Sent before the requests below, so that the first amplifier is already busy when they are
    // handled.
    s.send(SessionRequest::Backup{s.amp_ip(0), std::move(running)});

    struct Case {
        const char* name;
        std::uint32_t ip;
        bool upload;
        UploadParts parts;
        std::string text;
    };
    const UploadParts some = {{amp::Bytes{1}}};
    const Case cases[] = {
        {"backup, not served", own_net().ip(50), false, {}, "Nicht verbunden"},
        {"upload, not served", own_net().ip(50), true, some, "Nicht verbunden"},
        {"backup, no Dump yet", s.amp_ip(1), false, {}, "Nicht verbunden"},
        {"upload, no Dump yet", s.amp_ip(1), true, some, "Nicht verbunden"},
        {"backup, one running", s.amp_ip(0), false, {}, "Backup or upload already running"},
        {"upload, one running", s.amp_ip(0), true, some, "Backup or upload already running"},
    };
    for (const Case& c : cases) {
        std::string error;
        if (c.upload) {
            auto [reply, answer] = make_reply_channel<UploadResult>();
            s.send(SessionRequest::Upload{UploadKind::Restore, c.ip, c.parts, std::move(reply)});
            auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
            // A reply must arrive and must hold an error. A channel closed without a reply would
            // fail here, so a refusal has to be spoken and not silent.
            ASSERT_TRUE(result && !*result) << c.name;
            error = result->error();
        } else {
            auto [reply, answer] = make_reply_channel<BackupResult>();
            s.send(SessionRequest::Backup{c.ip, std::move(reply)});
            auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
            ASSERT_TRUE(result && !*result) << c.name;
            error = result->error();
        }
        EXPECT_EQ(error, c.text) << c.name;
    }
    ASSERT_TRUE(s.amp(0).recorder().wait_for(0x0244, 1, kPatience));
    await_passes(s.session());
    // The first backup's request is the only one on the wire. The passes awaited before it give a
    // wrongly accepted second job time to send its own.
    EXPECT_EQ(s.amp(0).recorder().count(0x0244), 1u);

    // A Disconnect drops the running job and closes its reply channel.
    s.send(SessionRequest::Disconnect{s.amp_ip(0)});
    auto dropped = running_answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
    ASSERT_FALSE(dropped);
    // The caller learns of the dropped job through the closed channel, not through a result with
    // an error text.
    EXPECT_EQ(dropped.error(), ReplyError::Closed);
}

TEST(SessionJobs, RefusesAnUploadWithoutDataWhenItArrives) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    // One upload has no parts at all, the other a good part followed by an empty one. Both have to
    // be refused as a whole, before the good part is sent.
    for (UploadParts parts : {UploadParts{}, UploadParts{{amp::Bytes{1}}, {}}}) {
        auto [reply, answer] = make_reply_channel<UploadResult>();
        s.send(SessionRequest::Upload{UploadKind::Restore, s.amp_ip(), std::move(parts),
                                      std::move(reply)});
        auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error(), "Upload without data");
    }
    // Nothing started: the amplifier is still served normally.
    auto result = backup(s);
    ASSERT_TRUE(result && *result);
}

TEST(SessionJobs, RestoresTheWholeMemoryWithProgressAndRereadsTheState) {
    const amp::Bytes image = patterned_image();
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    amp::AmpMessage opening;
    // The opening is a message without payload that comes before the 272 packets. It becomes part
    // 0 of the upload, which is where the 273 parts and the progress step 0 come from.
    opening.code = 0x0344;
    std::vector<amp::AmpMessage> messages{opening};
    auto restore = amp::restore_messages(image);
    ASSERT_TRUE(restore);
    messages.insert(messages.end(), restore->begin(), restore->end());

    auto [reply, answer] = make_reply_channel<UploadResult>();
    s.send(SessionRequest::Upload{UploadKind::Restore, s.amp_ip(), encoded(messages),
                                  std::move(reply)});
    await_passes(s.session());  // taken in before the clock moves
    s.advance(kQuietBeforeUpload);
    // Each part ends in a pause (50 ms, then 100 ms) that the test lets pass.
    for (std::size_t part = 1; part < 273; ++part) {
        // The event marks the end of a part, so the clock must not move before it arrives; time
        // that passes earlier would not count towards the pause. The last part has no pause after
        // it and is left out of the loop.
        ASSERT_TRUE(s.sink.wait_for("amp:restore", part, kPatience)) << part;
        s.clock.advance(100ms);
    }
    auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    // The acknowledgement goes out before the simulator has written the last packet.
    ASSERT_TRUE(s.amp().recorder().wait_for(0x0144, 272, kPatience));
    EXPECT_TRUE(s.amp().image() == image);
    // A single opening shows that the restore ran through once and was not started over.
    EXPECT_EQ(s.amp().stats().restore_openings, 1u);

    const auto progress = s.sink.payloads("amp:restore");
    ASSERT_EQ(progress.size(), 273u);
    EXPECT_EQ(progress.front(),
              fmt::format(R"({{"device_ip":"{}","data":{{"step":0,"total":272}}}})", s.amp_text()));
    EXPECT_EQ(
        progress.back(),
        fmt::format(R"({{"device_ip":"{}","data":{{"step":272,"total":272}}}})", s.amp_text()));
    EXPECT_TRUE(s.amp().recorder().wait_for(0x021B, 2, kPatience));  // re-read afterwards
}

// How often the amplifier received this exact datagram.
std::size_t copies(amp_sim::SimAmp& amp, const amp::Bytes& datagram) {
    // Works on one copy of the recording, so datagrams that arrive during the count do not disturb
    // it.
    const auto all = amp.recorder().datagrams();
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [&](const auto& d) { return d.bytes == datagram; }));
}

// Waits until the amplifier has received the datagram n times.
bool await_copies(amp_sim::SimAmp& amp, const amp::Bytes& datagram, std::size_t n) {
    // Waits for at least n and then demands exactly n. A surplus copy thus fails at once instead
    // of running into the timeout.
    return eventually([&] { return copies(amp, datagram) >= n; }) && copies(amp, datagram) == n;
}

TEST(SessionJobs, RetriesAFirUploadWhoseAcknowledgementsAreLost) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    std::vector<float> taps(512, 0.0f);
    taps[3] = 0.25f;
    auto message = amp::fir_upload_message(1, "Sub", taps);
    ASSERT_TRUE(message);
    const UploadParts parts = encoded({*message});
    ASSERT_EQ(parts[0].size(), 5u);

    // Queued writes are dropped when the upload starts; writes during it are refused.
    s.send(SessionRequest::Write{s.amp_ip(), *amp::volume_message(0, 1, -2)});
    // The first write has reached the amplifier before the second is sent. The second is then
    // still queued when the upload arrives, and the third comes after it, so both ways of dropping
    // a write are covered.
    ASSERT_TRUE(s.amp().recorder().wait_for(0x0109, 1, kPatience));
    s.send(SessionRequest::Write{s.amp_ip(), *amp::volume_message(1, 1, -2)});
    auto faults = s.amp().faults();
    // The acknowledgements of the first two sends are lost while the datagrams themselves arrive,
    // so the amplifier sees the same datagram three times.
    faults.drop_acks = 2;
    s.amp().set_faults(faults);
    auto [reply, answer] = make_reply_channel<UploadResult>();
    s.send(SessionRequest::Upload{UploadKind::Fir, s.amp_ip(), parts, std::move(reply)});
    // Capturing has to begin before the third write is sent, since refusing that write is what
    // prints the message checked below.
    testing::internal::CaptureStderr();
    s.send(SessionRequest::Write{s.amp_ip(), *amp::volume_message(2, 1, -2)});
    await_passes(s.session());  // all taken in before the clock moves
    s.advance(kQuietBeforeUpload);

    ASSERT_TRUE(await_copies(s.amp(), parts[0][0], 1));
    // One millisecond short of the wait there must still be a single copy; the next millisecond
    // brings the second.
    s.advance(999ms);
    EXPECT_EQ(copies(s.amp(), parts[0][0]), 1u);
    s.advance(1ms);
    ASSERT_TRUE(await_copies(s.amp(), parts[0][0], 2));
    s.advance(1s);  // the third send is acknowledged, the rest follow at once
    auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("Schreibbefehl verworfen, Aufspielen läuft\n"));
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    // Three is also the limit of attempts, so the upload succeeds with its last one.
    EXPECT_EQ(copies(s.amp(), parts[0][0]), 3u);
    ASSERT_TRUE(s.amp().recorder().wait_for(0x012B, 1, kPatience));  // acknowledged before written
    EXPECT_EQ(s.amp().fir_block(1), message->payload);
    // Progress events belong to restores; a FIR upload reports nothing but its result.
    EXPECT_EQ(s.count("amp:restore"), 0u);
    EXPECT_EQ(s.amp().recorder().count(0x0109), 1u);  // the other two writes were dropped
    EXPECT_TRUE(s.amp().recorder().wait_for(0x021B, 2, kPatience));
}

TEST(SessionJobs, GivesUpAFirUploadAfterThreeUnansweredSends) {
    SimSession s(own_net().k());
    ASSERT_TRUE(s.ready());
    s.connect();
    auto message = amp::fir_upload_message(0, "Flat", std::vector<float>(512, 0.0f));
    const UploadParts parts = encoded({*message});
    auto faults = s.amp().faults();
    faults.drop_all_acks = true;
    s.amp().set_faults(faults);
    auto [reply, answer] = make_reply_channel<UploadResult>();
    s.send(SessionRequest::Upload{UploadKind::Fir, s.amp_ip(), parts, std::move(reply)});
    await_passes(s.session());  // taken in before the clock moves
    s.advance(kQuietBeforeUpload);
    for (std::size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(await_copies(s.amp(), parts[0][0], n));
        // The three steps add up to 2.999 s. Waiting for each copy first ties the advance to a
        // send that has really happened.
        s.advance(n < 3 ? 1s : 999ms);
    }
    EXPECT_FALSE(answer.receive_until(s.clock, s.clock.now()));
    s.advance(1ms);
    auto result = answer.receive_until(steady_clock(), steady_clock().now() + kPatience);
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error(), "FIR upload aborted: no ACK for part 1 of 5");
    EXPECT_EQ(copies(s.amp(), parts[0][0]), 3u);
    // Without an acknowledgement for the first datagram the second must never go out, even though
    // the amplifier did receive the first.
    EXPECT_EQ(copies(s.amp(), parts[0][1]), 0u);
    EXPECT_TRUE(s.amp().recorder().wait_for(0x021B, 2, kPatience));  // re-read all the same
}

// True for the first n arrivals of exactly this datagram (n = 0: for every arrival).
std::function<bool(const amp_sim::Datagram&)> arrivals_of(const amp::Bytes& datagram,
                                                          std::size_t n) {
    // The returned function may be copied when it is stored, and a counter captured by value would
    // then be counted separately in each copy. The shared pointer keeps one count for all of them.
    auto seen = std::make_shared<std::atomic<std::size_t>>(0);
    return [=](const amp_sim::Datagram& d) {
        // Other datagrams do not use up the count, because the comparison comes first. With n = 1
        // the first arrival gives true and a resend of the same datagram gives false.
        return d.bytes == datagram && (n == 0 || seen->fetch_add(1) < n);
    };
}

// Moves the clock on in steps until `done` holds; false after `steps` steps without.
bool advance_until(SimSession& s, Clock::Duration step, const std::function<bool()>& done,
                   int steps = 100) {
    for (int i = 0; i < steps; ++i) {
        // Checked before the clock moves, so a condition that already holds costs no simulated
        // time. The check after the loop covers the effect of the last step.
        if (done()) return true;
        s.advance(step);
    }
    return done();
}

// What goes wrong around the upload's block (the FIR message; the restore's first packet,
// after the opening).
enum class Scene {
    stray,           // an ack of another datagram while datagram 1 waits, its own ack after
    late_duplicate,  // datagram 2's first ack arrives only once it was resent and 3 waits
    zeroed,          // every ack carries segment count and index 0
    poll_ack_late,   // a poll just before the upload; its ack arrives while the upload waits
};

TEST(SessionJobs, UploadsTakeOnlyTheAcknowledgementOfTheWaitingDatagram) {
    // Each case loses one datagram and sends an acknowledgement that could be mistaken for the
    // missing one. The upload must neither move on nor report success until the lost datagram has
    // really arrived.
    struct Case {
        const char* name;
        UploadKind kind;
        Scene scene;
        bool lost_always;   // the datagram lost (3 of the block; the upload's first for a poll)
        std::string error;  // empty: the upload succeeds
    };
    const std::string restore_abort =
        "Upload aborted: no ACK for packet 1 of 2, part 3. The preset memory is only partly "
        "written";
    const Case cases[] = {
        {"FIR, stray ack, 3 lost once", UploadKind::Fir, Scene::stray, false, ""},
        {"FIR, stray ack, 3 always lost", UploadKind::Fir, Scene::stray, true,
         "FIR upload aborted: no ACK for part 3 of 5"},
        {"FIR, late duplicate ack", UploadKind::Fir, Scene::late_duplicate, false, ""},
        {"FIR, zeroed acks", UploadKind::Fir, Scene::zeroed, false, ""},
        {"FIR, poll ack late", UploadKind::Fir, Scene::poll_ack_late, false, ""},
        {"restore, stray ack, 3 lost once", UploadKind::Restore, Scene::stray, false, ""},
        {"restore, stray ack, 3 always lost", UploadKind::Restore, Scene::stray, true,
         restore_abort},
        {"restore, late duplicate ack", UploadKind::Restore, Scene::late_duplicate, false, ""},
        {"restore, zeroed acks", UploadKind::Restore, Scene::zeroed, false, ""},
        {"restore, poll ack late", UploadKind::Restore, Scene::poll_ack_late, false, ""},
    };
    std::vector<float> taps(512, 0.0f);
    taps[7] = 0.5f;
    const amp::AmpMessage fir = *amp::fir_upload_message(1, "Sub", taps);
    const amp::Bytes image = patterned_image();
    amp::AmpMessage opening;
    opening.code = 0x0344;
    const auto packets = amp::restore_messages(image).value();
    // The exact bytes of a poll, needed to hold back the poll's acknowledgement and let the others
    // through.
    const amp::Bytes poll = *amp::encode_datagram(amp::poll_request());

    std::size_t subnet = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimSession s(own_net().k(subnet++));
        ASSERT_TRUE(s.ready());
        s.connect();
        const bool is_fir = c.kind == UploadKind::Fir;
        const UploadParts parts =
            is_fir ? encoded({fir}) : encoded({opening, packets[0], packets[1]});
        // The part in which the datagram is lost: the FIR message itself, or the first packet
        // after the restore's opening.
        const std::vector<amp::Bytes>& block = parts[is_fir ? 0 : 1];
        const bool first_lost = c.scene == Scene::poll_ack_late;
        const amp::Bytes& lost = first_lost ? parts[0][0] : block[2];
        // The datagram whose arrival would betray that the lost one was skipped. Normally that is
        // the fourth of the block. When the upload's very first datagram is lost, it is the second
        // one of the FIR message or, as a restore's opening stands alone, the first one of packet
        // 1.
        const amp::Bytes& after_lost =
            first_lost ? parts[is_fir ? 0 : 1][is_fir ? 1 : 0] : block[3];
        amp_sim::Faults faults;
        // A count of 0 loses the datagram on each arrival, 1 only the first time, so that its
        // resend gets through.
        faults.lose_if = arrivals_of(lost, c.lost_always ? 0 : 1);
        faults.zero_ack_fields = c.scene == Scene::zeroed;
        // An acknowledgement is held back for the first arrival alone; if the same datagram comes
        // again, it is acknowledged at once.
        if (c.scene == Scene::stray) faults.hold_ack_if = arrivals_of(block[0], 1);
        if (c.scene == Scene::late_duplicate) faults.hold_ack_if = arrivals_of(block[1], 1);
        if (c.scene == Scene::poll_ack_late) faults.hold_ack_if = arrivals_of(poll, 1);
        s.amp().set_faults(faults);
        auto& amp = s.amp();
        // Lost datagrams are counted here and do not appear among the recorded ones. The checks
        // below rely on that: a datagram can have been sent and lost while copies still reports 0.
        const auto lost_count = [&] { return amp.stats().datagrams_lost; };

        if (c.scene == Scene::poll_ack_late) {
            s.advance(kPollInterval);
            ASSERT_TRUE(eventually([&] { return amp.held_acks() == 1; })) << "no poll went out";
        }
        auto [reply, answer] = make_reply_channel<UploadResult>();
        s.send(SessionRequest::Upload{c.kind, s.amp_ip(), parts, std::move(reply)});
        await_passes(s.session());
        std::optional<UploadResult> result;
        // Looks for the reply without waiting and keeps it once found, so the later calls made
        // through moved_on and advance_until go on answering true.
        const auto answered = [&] {
            if (auto got = answer.receive_until(s.clock, s.clock.now())) result = std::move(*got);
            return result.has_value();
        };
        // The upload went on as if the lost datagram had been acknowledged.
        const auto moved_on = [&] {
            // Once a resend has arrived, copies is no longer 0 and going on to the next datagram
            // is right, so this turns false for good.
            return copies(amp, lost) == 0 && (answered() || copies(amp, after_lost) > 0);
        };
        // Waits for `done`; moving on before it ends the wait as a failure.
        const auto before_moving_on = [&](const std::function<bool()>& done) {
            // Without the second condition a wrong step would show up only as a timeout. With it
            // the wait ends early, and the last test turns that into a failure.
            return eventually([&] { return done() || moved_on(); }) && !moved_on();
        };
        const auto seen = [&] {
            const std::string answer_text = !result ? "none" : *result ? "ok" : result->error();
            return fmt::format("lost {} times, then {} arrived, {} of the next; answer: {}",
                               lost_count(), copies(amp, lost), copies(amp, after_lost),
                               answer_text);
        };

        if (c.scene == Scene::poll_ack_late) {
            // Stops one millisecond before the quiet time after the poll is over. The poll's
            // acknowledgement is let through in that gap, so it is in before the upload's first
            // datagram goes out and gets lost.
            s.advance(kQuietBeforeUpload - 1ms);
            ASSERT_EQ(lost_count(), 0u) << "the upload began within 50 ms of the poll";
            amp.send_held_acks();
            await_passes(s.session());
            s.advance(1ms);
        } else {
            s.advance(kQuietBeforeUpload);
            if (!is_fir) {  // the opening, then the block after its pause
                ASSERT_TRUE(s.sink.wait_for("amp:restore", 1, kPatience));
                s.advance(kPauseAfterFirstPart);
            }
        }
        if (c.scene == Scene::stray) {
            ASSERT_TRUE(eventually([&] { return amp.held_acks() == 1; }));
            // Names segment 1 of 1, as the acknowledgement of a one-datagram message does, while
            // datagram 1 of 5 is waiting. The index fits but the count does not. If it were
            // accepted, the later acknowledgements would all be one ahead and the lost datagram 3
            // would pass as received.
            ASSERT_TRUE(amp.send_stray_ack(1, 1));
            await_passes(s.session());  // taken in, and a pass after it
            amp.send_held_acks();
        } else if (c.scene == Scene::late_duplicate) {
            ASSERT_TRUE(eventually([&] { return amp.held_acks() == 1; }));
            s.advance(kUploadAckWait);  // datagram 2 resent and acknowledged, 3 sent
            ASSERT_TRUE(eventually([&] { return lost_count() == 1; }));
            // The first acknowledgement of datagram 2 arrives while datagram 3 is waiting.
            // Datagram 2 was already confirmed through its resend, so this one must count for
            // nothing.
            amp.send_held_acks();
            await_passes(s.session());
        }
        ASSERT_TRUE(before_moving_on([&] { return lost_count() == 1; })) << seen();

        if (c.lost_always) {
            // The first send is already lost, so two more waits bring the second and third
            // attempt, and each must fail without the upload moving on.
            for (std::size_t sends = 2; sends <= 3; ++sends) {
                s.advance(kUploadAckWait);
                ASSERT_TRUE(before_moving_on([&] { return lost_count() == sends; })) << seen();
            }
            // The last attempt gets its full wait as well: one millisecond before it ends there
            // may be no answer yet.
            s.advance(kUploadAckWait - 1ms);
            EXPECT_FALSE(moved_on()) << seen();
            s.advance(1ms);
            ASSERT_TRUE(eventually(answered));
            ASSERT_FALSE(*result) << "ok without datagram 3";
            EXPECT_EQ(result->error(), c.error);
            continue;
        }
        // The same limit from the other side, for a datagram lost once. The resend is due exactly
        // one wait after the send, not earlier because of the misleading acknowledgement.
        s.advance(kUploadAckWait - 1ms);
        ASSERT_FALSE(moved_on()) << seen();
        EXPECT_EQ(copies(amp, lost), 0u) << "resent before a second";
        s.advance(1ms);
        ASSERT_TRUE(before_moving_on([&] { return copies(amp, lost) == 1; })) << seen();
        // The rest needs simulated time for the pauses between a restore's parts, so the clock
        // moves on in such steps until the answer is there.
        ASSERT_TRUE(advance_until(s, kPauseAfterPart, answered));
        ASSERT_TRUE(*result) << result->error();
        if (is_fir) {
            // The acknowledgement can be out before the block has been stored, so the test waits
            // for the recorded message before it reads the filter back.
            ASSERT_TRUE(amp.recorder().wait_for(0x012B, 1, kPatience));
            EXPECT_EQ(amp.fir_block(1), fir.payload);
        } else {
            ASSERT_TRUE(amp.recorder().wait_for(0x0144, 2, kPatience));
            EXPECT_EQ(amp.stats().restore_openings, 1u);
            const amp::Bytes written = amp.image();
            // Two packets of 2048 bytes were uploaded, so the first 4096 bytes are compared and
            // the rest of the memory is left out.
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2 * 2048, written.begin()))
                << "the first two packets are not in the memory";
        }
    }
}

}  // namespace
}  // namespace qor
