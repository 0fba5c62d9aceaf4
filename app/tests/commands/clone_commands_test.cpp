// Backups, clones and FIR uploads end to end: a session on 127.0.k.1 (the test's own k) against
// simulated amplifiers, with a manual clock for the long waits.
#include "commands/clone_commands.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../session/sim_session.hpp"
#include "../support/scoped_home.hpp"
#include "../support/session_state.hpp"
#include "amp_sim/device.hpp"
#include "commands/library.hpp"
#include "file_text.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::kPatience;
using test::own_net;
using test::RecordingSink;
using test::with_state;

using test::read_text;

// Built from a pair of iterators, so zero bytes inside an image are kept and the text can be
// compared with a whole file.
std::string bytes_text(amp::ByteView bytes) { return {bytes.begin(), bytes.end()}; }

// The error of a command that should have failed, or what it answered instead.
std::string failure_text(const CommandResult& result) {
    return result ? "answered " + result->dump() : result.error();
}

// Amplifiers 127.0.k.2, 127.0.k.3, ... and a running session on 127.0.k.1 held by an
// ActiveSession.
class Rig {
public:
    // Each entry of amps describes one amplifier; the default is a single one with default
    // settings. When the simulator or the session does not start, the constructor returns early
    // with sim_ or session_ null, which ready() reports. Tests assert ready() first because the
    // other helpers use these pointers unchecked.
    explicit Rig(std::uint8_t k, std::vector<amp_sim::AmpConfig> amps = {{}}) : k_(k) {
        sim_ = test::start_sim_amps(k, amps.size(), [&](std::vector<amp_sim::AmpConfig>& configs) {
            for (std::size_t i = 0; i < amps.size(); ++i) {
                // The address chosen by start_sim_amps has to be copied into the test's entry
                // before that entry replaces the prepared one, or the amplifier would lose it.
                amps[i].address = configs[i].address;
                configs[i] = std::move(amps[i]);
            }
        });
        if (!sim_) return;
        auto session = SessionHandle::start(sink, test::ipv4(127, 0, k, 1), clock);
        if (!session) {
            ADD_FAILURE() << session.error();
            return;
        }
        (void)with_state(
            active, [&](SessionState& s) { session_ = &s.session.emplace(std::move(*session)); });
    }

    // The session goes first, while the simulated amplifiers, the sink and the clocks still exist;
    // the amplifiers stop afterwards. sim_ is null when their start failed.
    ~Rig() {
        (void)with_state(active, [](SessionState& s) { s.session.reset(); });
        if (sim_) sim_->stop();
    }

    bool ready() const { return sim_ && session_; }
    std::uint32_t amp_ip(std::size_t i = 0) const {
        // Address .1 belongs to the session, so amplifier i is at i + 2: amplifier 0 is 127.0.k.2.
        return test::ipv4(127, 0, k_, static_cast<std::uint8_t>(i + 2));
    }
    std::string amp_text(std::size_t i = 0) const { return fmt::format("127.0.{}.{}", k_, i + 2); }
    amp_sim::SimAmp& amp(std::size_t i = 0) { return sim_->amp(i); }

    void connect(std::size_t i = 0) {
        // The count is taken before the request goes out. Waiting for one more than that keeps an
        // earlier connected status from passing for this one.
        const std::size_t before = sink.payloads("amp:status").size();
        ASSERT_TRUE(session_->send(SessionRequest::Connect{amp_ip(i)}));
        ASSERT_TRUE(sink.wait_for("amp:status", before + 1, kPatience));
        ASSERT_EQ(sink.payloads("amp:status").back(), test::status_text("connected", amp_text(i)));
    }

    void select(std::size_t i) {
        (void)with_state(active, [&](SessionState& s) { s.selected_device = amp_ip(i); });
    }

    // Moves the time on and waits until the worker has acted on it and the amplifiers have
    // answered what it sent, so that a busy machine cannot let the time outrun an answer.
    void advance(Clock::Duration step) {
        // The order matters: the clock moves, the worker gets to see the new time and sends what
        // is due, and then the amplifiers answer. Settling ahead of the worker's pass would miss
        // what it is about to send.
        clock.advance(step);
        test::await_passes(*session_);
        if (!sim_->settle(kPatience)) ADD_FAILURE() << "the simulated amplifiers did not settle";
    }

    // Lets manual time pass in small steps until `done` holds.
    void advance_until(const std::function<bool()>& done) {
        for (int step = 0; !done(); ++step) {
            if (step > 20000) {
                ADD_FAILURE() << "still waiting after 2000 s of manual time";
                return;
            }
            advance(100ms);
        }
    }

    // ... until the command has answered.
    template <class T>
    T drive(std::future<T>& running) {
        // A wait of 0 s just asks for the state of the future and does not block, so this thread
        // can go on moving the clock that the command on the other thread is waiting for.
        advance_until([&] { return running.wait_for(0s) == std::future_status::ready; });
        return running.get();
    }

    // Lets only the command's own clock run to the end of its wait, while the worker's
    // time stands still: the command gives up with `text` at the deadline and not before.
    void expect_wait_runs_out(std::future<CommandResult>& running, Clock::Duration wait,
                              const std::string& text) {
        // The command must already be waiting on its clock; if the time moved before that, its
        // deadline would be counted from the later time and the steps below would fall short of
        // it.
        command_clock.await_waiters(1);
        command_clock.advance(wait - 1ms);
        // The 50 ms are real time, in which an answer given 1 ms before the deadline would show.
        // The last 1 ms then reaches the deadline exactly.
        EXPECT_EQ(running.wait_for(50ms), std::future_status::timeout);
        command_clock.advance(1ms);
        const CommandResult answer = running.get();
        ASSERT_FALSE(answer) << "answered " << answer->dump();
        EXPECT_EQ(answer.error(), text);
    }

    std::size_t clones() {
        return with_state(active, [](SessionState& s) { return s.prepared_clones.size(); }).value();
    }

    ManualClock clock;          // the session worker's
    ManualClock command_clock;  // for a command's own wait, while the worker's time stands still
    RecordingSink sink;
    // Commands given this handle wait on the worker's clock, so one advance moves both. With
    // waiting_app the two times are apart: the command can run out of time while the worker has
    // neither resent nor given up.
    AppHandle app{.events = sink, .clock = clock};
    AppHandle waiting_app{.events = sink, .clock = command_clock};
    ActiveSession active;

private:
    std::uint8_t k_;
    std::unique_ptr<amp_sim::Simulator> sim_;
    // Points into the session held by active. It becomes invalid when that session is reset, so
    // commands that end the whole session do not go with the helpers that use it.
    SessionHandle* session_ = nullptr;
};

// Default memory with three named slots and some slot data.
amp::Bytes source_image() {
    amp::Bytes image = amp_sim::default_image();
    const char* names[] = {"Kick", "Snare", "Hall"};
    for (std::size_t slot = 0; slot < 3; ++slot) {
        amp_sim::put_text(image, amp::kSlotNameTableOffset + 32 * slot, 32, names[slot]);
        for (std::size_t i = 0; i < 64; ++i) {
            // The first 64 bytes of these slots count up from slot * 16, so slot 0 holds 0 to 63
            // and slot 2 holds 32 to 95. Data copied into the wrong slot would therefore differ.
            image[amp::kSlotAreaOffset + amp::kSlotSize * slot + i] =
                static_cast<std::uint8_t>(slot * 16 + i);
        }
    }
    return image;
}

// Default memory whose system area is marked, so the merge visibly keeps it.
amp::Bytes target_image() {
    amp::Bytes image = amp_sim::default_image();
    image[0x100] = 0xAB;
    // Slot index 5, the sixth, has data here that the source lacks. It accounts for the fourth
    // change in the merge report, next to the three named slots.
    image[amp::kSlotAreaOffset + amp::kSlotSize * 5] = 0x77;
    return image;
}

// A backup file is the 16-byte label followed by the memory image: 16 + 557056 bytes are the
// 557072 that the tests expect. value() holds here because the names used give a label; a name
// such as Short would not.
amp::Bytes label_and(const std::string& name, const amp::Bytes& image) {
    const auto label = amp::device_type_label(name).value();
    amp::Bytes bytes(label.begin(), label.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

fs::path preset_stack(const test::ScopedHome& home) {
    return home.home() / "Documents" / "QOR" / "Preset Stack";
}

// Where the safety backups of clone targets are kept: the application-data folder.
fs::path clone_folder(const test::ScopedHome& home) {
    return home.home() / ".local" / "share" / "local.qor" / "QOR";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // directory_iterator fails on a missing folder, so that case answers with an empty list. Its
    // order is unspecified, hence the sort, in which "Hall (2).sm" comes before "Hall.sm" because
    // a blank is lower than a dot.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

TEST(Backups, WriteNumberedFilesOfTheWholeMemory) {
    test::ScopedHome home;
    EXPECT_EQ(list_backups().value(), json::array());
    EXPECT_FALSE(fs::exists(home.home() / "Documents"));

    Rig rig(own_net().k(), {{.image = source_image()}});
    ASSERT_TRUE(rig.ready());
    rig.connect();
    const fs::path folder = preset_stack(home);
    const std::string names[] = {"Hall.sm", "Hall (2).sm", "Hall (3).sm"};
    for (const auto& expected : names) {
        const auto result = backup_amp(rig.app, rig.active, {rig.amp_text(), "Hall"});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, (json{{"path", (folder / expected).string()}, {"bytes", 557072}}));
        EXPECT_EQ(read_text(folder / expected),
                  bytes_text(label_and(rig.amp().name(), source_image())));
    }
    const auto unnamed = backup_amp(rig.app, rig.active, {rig.amp_text(), " ."});
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ((*unnamed)["path"], (folder / "Backup.sm").string());

    const json listed = list_backups().value();
    ASSERT_EQ(listed.size(), 4u);
    for (const json& row : listed) {
        EXPECT_EQ(row["bytes"], 557072);
        EXPECT_EQ(row.size(), 4u);  // bytes, modified, name, path
    }
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"Backup.sm", "Hall (2).sm", "Hall (3).sm", "Hall.sm"}));
}

TEST(Backups, RefuseWhatCannotBeBackedUp) {
    test::ScopedHome home;
    // Amplifier 0 has a name that gives no type label; amplifier 1 gets the state request but does
    // not answer it. They are connected in different ways for that reason: the helper would wait
    // in vain for amplifier 1's status.
    Rig rig(own_net().k(), {{.name = "Short"}, {.faults = {.unanswered = {0x1B}}}});
    ASSERT_TRUE(rig.ready());
    rig.connect(0);
    (void)with_state(rig.active, [&](SessionState& s) {
        ASSERT_TRUE(s.session->send(SessionRequest::Connect{rig.amp_ip(1)}));
    });
    ASSERT_TRUE(rig.amp(1).recorder().wait_for(0x021B, 1, kPatience));

    struct Case {
        const char* name;
        std::string ip;
        std::string error;
    };
    const Case cases[] = {
        {"leading zero", "127.0.151.02", "Ungültige IP-Adresse: 127.0.151.02"},
        {"trailing blank", rig.amp_text() + " ",
         fmt::format("Ungültige IP-Adresse: {} ", rig.amp_text())},
        {"not served", rig.amp_text(5), "Nicht verbunden"},
        {"no state yet", rig.amp_text(1), "Nicht verbunden"},
        {"name gives no label", rig.amp_text(0), "Device name “Short” gives no file identifier"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backup_amp(rig.app, rig.active, {c.ip, "x"}).error(), c.error) << c.name;
    }
    // Amplifier 0 got no backup request and no folder was made: the label is checked before the
    // memory is read.
    EXPECT_EQ(rig.amp(0).recorder().count(0x0244), 0u);
    EXPECT_FALSE(fs::exists(preset_stack(home)));

    test::break_lock(rig.active);
    EXPECT_EQ(backup_amp(rig.app, rig.active, {rig.amp_text(), "x"}).error(),
              "Sitzung nicht verfügbar");
}

TEST(Backups, WithoutSessionOrAnswer) {
    test::ScopedHome home;
    ActiveSession idle;
    RecordingSink sink;
    const AppHandle app{.events = sink, .clock = steady_clock()};
    EXPECT_EQ(backup_amp(app, idle, {"10.0.0.9", "x"}).error(), "Nicht verbunden");

    Rig rig(own_net().k(), {{.faults = {.unanswered = {0x44}}}});
    ASSERT_TRUE(rig.ready());
    rig.connect();
    // The command blocks, so it runs on a thread of its own while this one moves its clock. The
    // worker's time stands still, which leaves it to kBackupWait to end the wait.
    auto running = std::async(std::launch::async, [&] {
        return backup_amp(rig.waiting_app, rig.active, {rig.amp_text(), "x"});
    });
    rig.expect_wait_runs_out(running, kBackupWait, "Backup ended without result");
    EXPECT_EQ(rig.amp().stats().backups_started, 0u);
}

TEST(Clone, FromOneAmplifierToAnotherThroughABackupFile) {
    test::ScopedHome home;
    Rig rig(own_net().k(), {{.image = source_image()}, {.image = target_image()}});
    ASSERT_TRUE(rig.ready());
    rig.connect(0);
    rig.connect(1);
    ASSERT_TRUE(backup_amp(rig.app, rig.active, {rig.amp_text(0), "Source"}));

    // The expected report and image come from merging the same two images directly, so the test
    // does not check how the merge decides but what prepare_clone does with it.
    const auto merge = amp::merge_clone_image(source_image(), target_image()).value();
    const auto prepare_result =
        prepare_clone(rig.app, rig.active, {rig.amp_text(1), "Source", "Before clone"});
    ASSERT_TRUE(prepare_result) << prepare_result.error();
    const json& prepared = *prepare_result;
    const fs::path safety = clone_folder(home) / "Before clone.sm";
    EXPECT_EQ(prepared, (json{{"report", amp::clone_report_to_value(merge)},
                              {"targetBackup", safety.string()},
                              {"source", "Source"}}));
    EXPECT_EQ(prepared["report"]["changes"].size(), 4u);  // three named slots, slot 6's data
    EXPECT_EQ(read_text(safety), bytes_text(label_and(rig.amp(1).name(), target_image())));
    EXPECT_EQ(rig.clones(), 1u);

    auto running = std::async(
        std::launch::async, [&] { return restore_clone(rig.app, rig.active, {rig.amp_text(1)}); });
    const auto restored = rig.drive(running);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, (json{{"check",
                                {{"slots_equal", true},
                                 {"names_equal", true},
                                 {"device_equal", true},
                                 {"other_bytes", 0}}},
                               {"safety", nullptr}}));
    EXPECT_TRUE(rig.amp(1).image() == merge.image);
    EXPECT_EQ(rig.amp(1).stats().restore_openings, 1u);
    EXPECT_EQ(rig.amp(1).stats().restore_packets, 272u);
    // One opening and 272 packets make the 273 amp:restore events.
    EXPECT_EQ(rig.sink.payloads("amp:restore").size(), 273u);
    // A confirmed clone removes the safety backup and uses up the preparation; hence safety is
    // null and a second restore is refused.
    EXPECT_FALSE(fs::exists(safety));
    EXPECT_EQ(rig.clones(), 0u);

    EXPECT_EQ(restore_clone(rig.app, rig.active, {rig.amp_text(1)}).error(),
              "No prepared clone for this amp");
}

TEST(Clone, RefusesAnotherDeviceType) {
    test::ScopedHome home;
    Rig rig(own_net().k(), {{.image = source_image()}, {.name = "SimAmp-4x900-003"}});
    ASSERT_TRUE(rig.ready());
    rig.connect(0);
    rig.connect(1);
    ASSERT_TRUE(backup_amp(rig.app, rig.active, {rig.amp_text(0), "Source"}));
    (void)with_state(rig.active, [&](SessionState& s) {
        // A preparation from before is planted for the target. prepare_clone must drop it even
        // though it fails itself; a later restore would otherwise write an outdated image.
        s.prepared_clones[rig.amp_ip(1)] = PreparedClone{target_image(), "/nonexistent/old.sm", {}};
    });

    EXPECT_EQ(prepare_clone(rig.app, rig.active, {rig.amp_text(1), "Source", "Before"}).error(),
              "Device type does not match: source “Flow==p,800”, target “Flow==p,900”");
    EXPECT_EQ(rig.amp(1).recorder().count(0x0244), 1u);  // the target was backed up first
    // The target's memory was read, but the labels differ, so no safety file is left over for a
    // clone that cannot happen.
    EXPECT_TRUE(names_in(clone_folder(home)).empty());
    EXPECT_EQ(rig.clones(), 0u);
}

TEST(Clone, SourceFileChecks) {
    test::ScopedHome home;
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    // One byte less than label and image together, to hit the length check; the second file has
    // the full length and a label of zeros.
    home.write("home/Documents/QOR/Preset Stack/short.sm", std::string(557071, '\0'));
    home.write("home/Documents/QOR/Preset Stack/UPPER.SM", std::string(557072, '\0'));
    struct Case {
        const char* name;
        std::string ip;
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {"bad address", "x", "short", "Ungültige IP-Adresse: x"},
        {"one byte short", rig.amp_text(), "short", "short: 557071 bytes, expected 557072"},
        {"missing", rig.amp_text(), "gone", "gone: No such file or directory (os error 2)"},
        {"leaves the folder", rig.amp_text(), "../short", "Invalid file name: ../short"},
        // Found whatever the case of its extension; the zero label is not the target's.
        {"upper-case extension", rig.amp_text(), "UPPER",
         fmt::format("Device type does not match: source “”, target “Flow==p,800”")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare_clone(rig.app, rig.active, {c.ip, c.source, "s"}).error(), c.error)
            << c.name;
    }
    // The first four cases end before the amplifier is asked for its memory. UPPER passes the file
    // checks and is refused at the label comparison, which follows the target's backup.
    EXPECT_EQ(rig.amp().recorder().count(0x0244), 1u);  // only for the last case
}

TEST(Clone, MakesTheSafetyFolderBeforeTheBackup) {
    test::ScopedHome home;
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    home.write("home/Documents/QOR/Preset Stack/src.sm", std::string(557072, '\0'));

    home.write("blocked", "a file where a folder belongs");
    // The data folder is placed below a plain file, so making it fails with error 20. The second
    // call fails because HOME is unset. Both end before the amplifier is asked for its memory, as
    // the count of 0 shows.
    home.set("XDG_DATA_HOME", (home.root() / "blocked" / "data").string());
    EXPECT_EQ(prepare_clone(rig.app, rig.active, {rig.amp_text(), "src", "s"}).error(),
              fmt::format("{}: Not a directory (os error 20)",
                          (home.root() / "blocked" / "data" / "local.qor" / "QOR").string()));
    home.unset("HOME");
    EXPECT_EQ(prepare_clone(rig.app, rig.active, {rig.amp_text(), "src", "s"}).error(),
              "unknown path");
    EXPECT_EQ(rig.amp().recorder().count(0x0244), 0u);

    // A missing one is made with its parents; the clone goes on (and stops at the labels).
    home.set("HOME", home.home().string());
    home.set("XDG_DATA_HOME", (home.root() / "new" / "data").string());
    EXPECT_THAT(prepare_clone(rig.app, rig.active, {rig.amp_text(), "src", "s"}).error(),
                ::testing::StartsWith("Device type does not match"));
    EXPECT_EQ(rig.amp().recorder().count(0x0244), 1u);
    EXPECT_TRUE(fs::is_directory(home.root() / "new" / "data" / "local.qor" / "QOR"));
}

class PreparedCloneTest : public ::testing::Test {
protected:
    // Amplifier 0 is the source, 1 the target; the clone is prepared.
    void prepare(std::uint8_t k) {
        // emplace ends a previous rig before it starts the next, which lets a test prepare more
        // than once. The home folder stays, so files of the earlier round are still there.
        rig.emplace(k, std::vector<amp_sim::AmpConfig>{{.image = source_image()},
                                                       {.image = target_image()}});
        ASSERT_TRUE(rig->ready());
        // An ASSERT inside a helper leaves just that helper; the wrapper makes this function stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(rig->connect(0));
        ASSERT_NO_FATAL_FAILURE(rig->connect(1));
        ASSERT_TRUE(backup_amp(rig->app, rig->active, {rig->amp_text(0), "Source"}));
        const auto prepared =
            prepare_clone(rig->app, rig->active, {rig->amp_text(1), "Source", "Safety"});
        ASSERT_TRUE(prepared) << prepared.error();
        safety = prepared->at("targetBackup").get<std::string>();
        ASSERT_TRUE(fs::exists(safety));
    }

    CommandResult restore() {
        auto running = std::async(std::launch::async, [&] {
            return restore_clone(rig->app, rig->active, {rig->amp_text(1)});
        });
        return rig->drive(running);
    }

    void set_target_faults(const amp_sim::Faults& faults) { rig->amp(1).set_faults(faults); }

    test::ScopedHome home;
    // Declared after home and so destroyed before it: the session has ended by the time home goes
    // away.
    std::optional<Rig> rig;
    fs::path safety;
};

TEST_F(PreparedCloneTest, FailedUploadNamesTheSafetyBackup) {
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    EXPECT_EQ(safety, clone_folder(home) / "Safety.sm");
    set_target_faults({.drop_all_acks = true});
    EXPECT_EQ(
        failure_text(restore()),
        fmt::format("Upload aborted: no ACK for packet 0 of 272, part 1. The preset memory is only "
                    "partly written. Backup from before: {}",
                    safety.string()));
    EXPECT_EQ(rig->clones(), 0u);
    // The system empties its temporary folder at boot; the only copy of the target's
    // memory from before is not there.
    fs::remove_all(home.temp());
    EXPECT_TRUE(read_text(safety) == bytes_text(label_and(rig->amp(1).name(), target_image())))
        << "the safety backup is gone or changed";
}

TEST_F(PreparedCloneTest, AnEarlierSafetyBackupStaysThroughANewCloneOfTheTarget) {
    // Written ahead of prepare so that the name is taken. write expects a path relative to the
    // root of the test's home, hence the conversion.
    const fs::path earlier =
        home.write(clone_folder(home).lexically_relative(home.root()) / "Safety.sm",
                   "from an earlier failed restore");
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    EXPECT_EQ(safety, clone_folder(home) / "Safety (2).sm");
    const auto restored = restore();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ((*restored)["safety"], nullptr);
    EXPECT_FALSE(fs::exists(safety));  // its own is removed once the clone is confirmed
    EXPECT_EQ(read_text(earlier), "from an earlier failed restore");
}

TEST_F(PreparedCloneTest, UnansweredUploadNamesTheSafetyBackup) {
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    set_target_faults({.drop_all_acks = true});
    auto running = std::async(std::launch::async, [&] {
        return restore_clone(rig->waiting_app, rig->active, {rig->amp_text(1)});
    });
    rig->expect_wait_runs_out(
        running, kRestoreWait,
        fmt::format("Upload ended without result. Backup from before: {}", safety.string()));
    EXPECT_TRUE(fs::exists(safety));
}

TEST_F(PreparedCloneTest, FailedReadBackKeepsTheSafetyBackup) {
    struct Case {
        const char* name;
        amp_sim::BackupGames games;
        const char* error;
    };
    // In both cases the upload itself succeeds and the read-back does not: the first backup stops
    // after packet 5, the second has 271 packets instead of 272. restore_clone therefore answers
    // with a value, whose check is null and whose checkError has the reason, and keeps the file.
    const Case cases[] = {
        {"read-back goes silent",
         {.stop_after = 5},
         "Backup aborted, the device went silent after packet 5 of 272"},
        {"read-back cannot be compared",
         {.packets = 271},
         "Preset memory does not fit: wrong length when comparing"},
    };
    std::size_t subnet = 0;
    for (const auto& c : cases) {
        // Each round gets a subnet of its own. The first round leaves its safety backup behind, so
        // the second gets another file name, and prepare reads safety anew from the answer.
        ASSERT_NO_FATAL_FAILURE(prepare(own_net().k(subnet++))) << c.name;
        set_target_faults({.backup = c.games});
        const auto result = restore();
        ASSERT_TRUE(result) << c.name << ": " << result.error();
        EXPECT_EQ(*result,
                  (json{{"check", nullptr}, {"checkError", c.error}, {"safety", safety.string()}}))
            << c.name;
        EXPECT_TRUE(fs::exists(safety)) << c.name;
    }
}

TEST_F(PreparedCloneTest, DifferingReadBackKeepsTheSafetyBackup) {
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    auto running = std::async(std::launch::async, [&] {
        return restore_clone(rig->app, rig->active, {rig->amp_text(1)});
    });
    // Once the upload is through, the amplifier's memory changes before the read-back.
    rig->advance_until([&] {
        // 273 events mean the upload is complete. The second condition ends the wait if the
        // command answers early, so the assertion below can show its answer.
        return rig->sink.payloads("amp:restore").size() >= 273 ||
               running.wait_for(0s) == std::future_status::ready;
    });
    // running.get() is evaluated only if the assertion fails. It may not be called on the good
    // path, as a future gives its value once and drive needs it below.
    ASSERT_EQ(rig->sink.payloads("amp:restore").size(), 273u) << failure_text(running.get());
    amp::Bytes changed = rig->amp(1).image();
    // An XOR with 0xFF changes the byte whatever it was. This one lies in slot 0's data and clears
    // slots_equal; the byte at 0x200 lies outside the slots, names and device data and makes
    // other_bytes 1.
    changed[amp::kSlotAreaOffset + 9] ^= 0xFF;
    changed[0x200] ^= 0xFF;
    rig->amp(1).set_image(changed);
    const auto restored = rig->drive(running);
    ASSERT_TRUE(restored) << restored.error();
    const json& result = *restored;
    EXPECT_EQ(result["check"], (json{{"slots_equal", false},
                                     {"names_equal", true},
                                     {"device_equal", true},
                                     {"other_bytes", 1}}));
    EXPECT_EQ(result["safety"], safety.string());
    EXPECT_TRUE(fs::exists(safety));
}

TEST_F(PreparedCloneTest, DisconnectedTargetLosesThePreparation) {
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    (void)with_state(rig->active, [&](SessionState& s) {
        ASSERT_TRUE(s.session->send(SessionRequest::Disconnect{rig->amp_ip(1)}));
    });
    ASSERT_TRUE(rig->sink.wait_for("amp:status", 3, kPatience));
    EXPECT_EQ(failure_text(restore_clone(rig->app, rig->active, {rig->amp_text(1)})),
              "Nicht verbunden");
    // The refused restore has already taken the preparation away, so a second try gets the other
    // message. The file stays.
    EXPECT_EQ(rig->clones(), 0u);
    EXPECT_TRUE(fs::exists(safety));
    EXPECT_EQ(restore_clone(rig->app, rig->active, {rig->amp_text(1)}).error(),
              "No prepared clone for this amp");
}

TEST_F(PreparedCloneTest, DiscardDropsTheCloneAndItsSafetyBackup) {
    ASSERT_NO_FATAL_FAILURE(prepare(own_net().k()));
    EXPECT_EQ(discard_clone(rig->active, {rig->amp_text(0)}).value(), nullptr);  // none there
    EXPECT_EQ(rig->clones(), 1u);
    EXPECT_EQ(discard_clone(rig->active, {rig->amp_text(1)}).value(), nullptr);
    EXPECT_EQ(rig->clones(), 0u);
    // Unlike a failed restore, a discard deletes the file; the target's memory has not been
    // written at that point.
    EXPECT_FALSE(fs::exists(safety));
    EXPECT_EQ(discard_clone(rig->active, {"1.2.3"}).error(), "Ungültige IP-Adresse: 1.2.3");
    EXPECT_EQ(restore_clone(rig->app, rig->active, {rig->amp_text(1)}).error(),
              "No prepared clone for this amp");
}

// 512 taps is a length the upload accepts, unlike the 511 used in Refusals. The guard lets a count
// of 0 through.
std::vector<float> some_taps(std::size_t count = 512) {
    std::vector<float> taps(count, 0.0f);
    if (!taps.empty()) taps[0] = 0.75f;
    return taps;
}

TEST(FirUpload, ReachesTheTargetOrTheSelectedDevice) {
    Rig rig(own_net().k(), {{}, {}});
    ASSERT_TRUE(rig.ready());
    rig.connect(0);
    rig.connect(1);
    const auto message = amp::fir_upload_message(1, "Sub", some_taps()).value();
    // The simulator acknowledges the last datagram before it writes the block.
    auto to_target_running = std::async(std::launch::async, [&] {
        return set_output_fir(rig.app, rig.active, rig.amp_text(1), {1, "Sub", some_taps()});
    });
    const auto to_target = rig.drive(to_target_running);
    ASSERT_TRUE(to_target) << to_target.error();
    EXPECT_EQ(*to_target, nullptr);
    ASSERT_TRUE(rig.amp(1).recorder().wait_for(0x012B, 1, kPatience));
    EXPECT_EQ(rig.amp(1).fir_block(1), message.payload);
    EXPECT_EQ(rig.amp(1).recorder().count(0x022B), 1u);  // read back once

    // With no target given the command falls back to the selected device, and the rig's connect
    // does not select one, so the selection is set here.
    rig.select(0);
    auto to_selected_running = std::async(std::launch::async, [&] {
        return set_output_fir(rig.app, rig.active, std::nullopt, {1, "Sub", some_taps()});
    });
    const auto to_selected = rig.drive(to_selected_running);
    ASSERT_TRUE(to_selected) << to_selected.error();
    EXPECT_EQ(*to_selected, nullptr);
    ASSERT_TRUE(rig.amp(0).recorder().wait_for(0x012B, 1, kPatience));
    EXPECT_EQ(rig.amp(0).fir_block(1), message.payload);
    EXPECT_EQ(rig.sink.payloads("amp:restore").size(), 0u);
}

TEST(FirUpload, Refusals) {
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    struct Case {
        const char* name;
        FirArg args;
        std::optional<std::string> target;
        std::string error;
    };
    // No wait is involved: these rows are refused before an upload starts, so the calls run on
    // this thread. A target of "" is given and bad, while nullopt means the selected device, of
    // which there is none here.
    const Case cases[] = {
        {"channel 4", {4, "Sub", some_taps()}, rig.amp_text(), "Ungültiger Kanal: 4"},
        {"511 taps",
         {0, "Sub", some_taps(511)},
         rig.amp_text(),
         "FIR: length 511 is not supported"},
        {"name not ASCII",
         {0, "Süb", some_taps()},
         rig.amp_text(),
         "Name too long or with characters outside ASCII"},
        {"no target, none selected", {0, "Sub", some_taps()}, std::nullopt, "Nicht verbunden"},
        {"target not served", {0, "Sub", some_taps()}, rig.amp_text(3), "Nicht verbunden"},
        {"target no address", {0, "Sub", some_taps()}, "", "Ungültige IP-Adresse: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_output_fir(rig.app, rig.active, c.target, c.args).error(), c.error) << c.name;
    }
    EXPECT_EQ(rig.amp().stats().fir_uploads, 0u);

    ActiveSession idle;
    EXPECT_EQ(set_output_fir(rig.app, idle, "10.0.0.9", {0, "Sub", some_taps()}).error(),
              "Nicht verbunden");
}

TEST(FirUpload, WorkerAbortAndTimeOut) {
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    rig.amp().set_faults({.drop_all_acks = true});
    auto aborted = std::async(std::launch::async, [&] {
        return set_output_fir(rig.app, rig.active, rig.amp_text(), {0, "Sub", some_taps()});
    });
    EXPECT_EQ(failure_text(rig.drive(aborted)), "FIR upload aborted: no ACK for part 1 of 5");

    // The worker neither resends nor gives up while its time stands still.
    auto unanswered = std::async(std::launch::async, [&] {
        return set_output_fir(rig.waiting_app, rig.active, rig.amp_text(), {0, "Sub", some_taps()});
    });
    rig.expect_wait_runs_out(unanswered, kFirUploadWait, "FIR upload ended without result");
}

// How often the amplifier received this exact datagram.
std::size_t copies(amp_sim::SimAmp& amp, const amp::Bytes& datagram) {
    const auto all = amp.recorder().datagrams();
    return static_cast<std::size_t>(
        std::ranges::count_if(all, [&](const auto& d) { return d.bytes == datagram; }));
}

// True for the first n arrivals of exactly this datagram.
std::function<bool(const amp_sim::Datagram&)> first_arrivals_of(const amp::Bytes& datagram,
                                                                std::size_t n = 1) {
    // The counter sits behind a shared pointer, so copies of the returned function count together.
    // The comparison comes first, and other datagrams do not use up an arrival: for n = 1 the
    // first match sees 0 < 1 and is true, the next sees 1 < 1 and is false.
    auto seen = std::make_shared<std::atomic<std::size_t>>(0);
    return
        [=](const amp_sim::Datagram& d) { return d.bytes == datagram && seen->fetch_add(1) < n; };
}

std::vector<amp::Bytes> fir_datagrams(std::uint8_t channel, const std::vector<float>& taps) {
    return amp::encode_segmented(*amp::fir_upload_message(channel, "Sub", taps)).value();
}

// Every upload is five datagrams with the same segment counts and indexes, so an ack of
// the last upload's datagram 3 that arrives late passes for the next one's when that is lost.
TEST(FirUpload, AStaleAckOfTheLastUploadIsCaughtByTheReadBack) {
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    auto& amp = rig.amp();
    std::vector<float> last = some_taps();
    std::vector<float> next = some_taps();
    std::ranges::fill(next, 0.125f);  // apart from the last one's in every datagram
    const auto last_sent = fir_datagrams(2, last);
    const auto next_sent = fir_datagrams(2, next);
    amp_sim::Faults faults;
    // Index 2 is datagram 3. The acknowledgement of its first arrival is held back in the first
    // upload, which then sends it again and completes; in the second upload the first arrival of
    // the new datagram 3 is lost.
    faults.hold_ack_if = first_arrivals_of(last_sent[2]);
    faults.lose_if = first_arrivals_of(next_sent[2]);
    amp.set_faults(faults);
    auto upload = [&](const std::vector<float>& taps) {
        // taps is copied, as the thread may still run after upload has returned; rig outlives both
        // uploads and is taken by reference.
        return std::async(std::launch::async, [&rig, taps] {
            return set_output_fir(rig.app, rig.active, rig.amp_text(), {2, "Sub", taps});
        });
    };

    auto first = upload(last);
    const auto first_answer = rig.drive(first);  // datagram 3 sent again after a second
    ASSERT_TRUE(first_answer) << first_answer.error();
    ASSERT_EQ(amp.held_acks(), 1u);

    auto second = upload(next);
    rig.advance_until([&] {
        return amp.stats().datagrams_lost == 1 || second.wait_for(0s) == std::future_status::ready;
    });
    ASSERT_EQ(amp.stats().datagrams_lost, 1u) << "datagram 3 was not sent";
    // The held acknowledgement now passes for the lost datagram, and the upload ends without the
    // new datagram 3 having arrived. The read-back finds the difference, the block goes out a
    // second time and is read again: two copies of datagram 1 and, with the first upload's one,
    // three reads.
    amp.send_held_acks();  // long before the upload would send datagram 3 again
    const auto second_answer = rig.drive(second);
    const amp::Bytes wanted = amp::fir_upload_message(2, "Sub", next)->payload;
    ASSERT_TRUE(second_answer) << second_answer.error();
    EXPECT_TRUE(amp.fir_block(2) == wanted) << "ok for a block the amplifier lacks";
    EXPECT_EQ(copies(amp, next_sent[0]), 2u) << "the block was not sent again";
    EXPECT_EQ(amp.recorder().count(0x022B), 3u);  // one read for the first, two for the second
}

TEST(FirUpload, AnUploadTheReadBackCannotConfirmEndsWithTheError) {
    struct Case {
        const char* name;
        amp_sim::Faults faults;
        std::size_t block_sends;
        std::size_t reads;
        std::string error;
    };
    // Silence and a wrong answer are treated differently. Unanswered reads are made three times
    // with the block sent once; a block that reads back wrong is sent a second time and read once
    // more, giving two sends and two reads.
    const Case cases[] = {
        {"reads unanswered",
         {.unanswered = {0x2B}},
         1,
         3,
         "FIR upload to {}, output D, not confirmed: the amplifier sent no filter back"},
        {"block read back unreadable",
         {.reply_length = {{0x2B, 2081}}},
         2,
         2,
         "FIR upload to {}, output D, failed: the amplifier holds another filter than the one "
         "sent"},
    };
    Rig rig(own_net().k());
    ASSERT_TRUE(rig.ready());
    rig.connect();
    auto& amp = rig.amp();
    const auto sent = fir_datagrams(3, some_taps());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One rig serves both cases, so the record is cleared at the start of a round and the
        // counts belong to that round.
        amp.recorder().clear();
        amp.set_faults(c.faults);
        auto running = std::async(std::launch::async, [&] {
            return set_output_fir(rig.app, rig.active, rig.amp_text(), {3, "Sub", some_taps()});
        });
        EXPECT_EQ(failure_text(rig.drive(running)),
                  fmt::format(fmt::runtime(c.error), rig.amp_text()));
        EXPECT_EQ(copies(amp, sent[4]), c.block_sends);
        EXPECT_EQ(amp.recorder().count(0x022B), c.reads);
    }
}

TEST(CloneHelpers, LabelText) {
    amp::DeviceLabel label{};
    const std::string text = "Flow==p,800";
    std::copy(text.begin(), text.end(), label.begin());
    EXPECT_EQ(image_label_text(label), "Flow==p,800");
    label[3] = 0;  // only trailing NULs go
    // The length 11 is given because a plain literal would end at the zero byte.
    EXPECT_EQ(image_label_text(label), std::string("Flo\0==p,800", 11));
}

TEST(CloneHelpers, BackupFileNamesMoveOnWhenTaken) {
    test::ScopedHome home;
    const fs::path folder = home.root() / "stack";
    home.write("stack/X.sm", "taken");
    fs::create_directories(folder / "X (2).sm");  // a folder of that name counts as taken
    const amp::DeviceLabel label{'L'};
    const amp::Bytes image{1, 2, 3};
    EXPECT_EQ(write_backup_file(folder, "X", label, image).value(), folder / "X (3).sm");
    EXPECT_EQ(read_text(folder / "X.sm"), "taken");
    // 16 bytes of label and 3 of image.
    EXPECT_EQ(read_text(folder / "X (3).sm").size(), 19u);
    home.write("blocked", "a file");
    // The folder itself is a plain file here, which gives the bare system message; prepare_clone
    // puts the path in front of it.
    EXPECT_EQ(write_backup_file(home.root() / "blocked", "X", label, image).error(),
              "Not a directory (os error 20)");
}

}  // namespace
}  // namespace qor
