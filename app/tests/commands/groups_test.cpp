/*
 * Checks the saved mute groups and EQ bypass groups, two maps by string key that an ActiveSession
 * holds in memory, with a JSON file and an event name for each. An accepted change updates the
 * map, rewrites the whole file and emits the whole map; std::nullopt in place of a value removes
 * the key. Once loaded, the map in memory counts and the file is not read again. The tests work in
 * a temporary home folder and compare three views of the same state: the getter, the file's text
 * and the recorded events.
 */
#include "commands/groups.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "../support/recording_sink.hpp"
#include "../support/scoped_home.hpp"
#include "commands/active_session.hpp"
#include "file_text.hpp"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test::read_text;
using test::RecordingSink;

// GoogleTest builds a new fixture for each test before its body runs, so the home folder is in
// place before an ActiveSession exists. The session is given no path and has to find the folder
// through the environment.
class GroupsTest : public ::testing::Test {
protected:
    fs::path data() const { return home.home() / ".local" / "share" / "local.qor"; }
    fs::path mute_file() const { return data() / "mute-groups.json"; }
    fs::path eq_file() const { return data() / "eq-bypass.json"; }

    test::ScopedHome home;
    RecordingSink events;
};

TEST_F(GroupsTest, FirstUseWithoutFileIsEmptyAndCreatesNothing) {
    ActiveSession groups;
    EXPECT_EQ(groups.mute_groups().value(), json::object());
    EXPECT_EQ(groups.eq_bypass_groups().value(), json::object());
    // Reading must leave no trace: not even the folder may appear before the first change.
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(GroupsTest, SetWritesTheFileAndEmitsTheWholeMap) {
    ActiveSession groups;
    ASSERT_EQ(groups.set_mute_saved({"A", std::array{true, false, true, false}}, events).value(),
              nullptr);
    // The file is indented by two spaces and has no newline at the end, while the event carries
    // the same map in compact form.
    EXPECT_EQ(read_text(mute_file()),
              "{\n  \"A\": [\n    true,\n    false,\n    true,\n    false\n  ]\n}");
    // Compares the complete list of events, so a second event for the one change would fail too.
    EXPECT_EQ(
        events.events(),
        (std::vector<RecordingSink::Event>{{"amp:mutes", R"({"A":[true,false,true,false]})"}}));

    // Bands are stored as given: the repeated 3 is neither merged nor refused.
    ASSERT_TRUE(
        groups.set_eq_bypass_saved({"amp1/in2", std::vector<std::uint8_t>{1, 3, 3, 8}}, events));
    // An empty list is a value of its own and keeps its key, unlike std::nullopt.
    ASSERT_TRUE(groups.set_eq_bypass_saved({"empty", std::vector<std::uint8_t>{}}, events));
    EXPECT_EQ(read_text(eq_file()),
              "{\n  \"amp1/in2\": [\n    1,\n    3,\n    3,\n    8\n  ],\n  \"empty\": []\n}");
    EXPECT_EQ(events.payloads("amp:eqbypass").back(), R"({"amp1/in2":[1,3,3,8],"empty":[]})");
    EXPECT_EQ(groups.eq_bypass_groups().value(),
              (json{{"amp1/in2", {1, 3, 3, 8}}, {"empty", json::array()}}));

    ASSERT_TRUE(groups.set_eq_bypass_saved({"amp1/in2", std::nullopt}, events));
    ASSERT_TRUE(groups.set_eq_bypass_saved({"empty", std::nullopt}, events));
    // Removing the last key leaves a file with an empty object; the file is not deleted.
    EXPECT_EQ(read_text(eq_file()), "{}");
    EXPECT_EQ(events.payloads("amp:eqbypass").back(), "{}");
}

TEST_F(GroupsTest, RemovingAnAbsentKeyStillRewritesAndEmits) {
    ActiveSession groups;
    ASSERT_TRUE(groups.set_mute_saved({"A", std::array{true, true, true, true}}, events));
    // With the file gone, its return below proves that the removal wrote it again, although the
    // map did not change.
    fs::remove(mute_file());
    EXPECT_EQ(groups.set_mute_saved({"absent", std::nullopt}, events).value(), nullptr);
    EXPECT_TRUE(fs::exists(mute_file()));
    EXPECT_EQ(events.payloads("amp:mutes"),
              (std::vector<std::string>{R"({"A":[true,true,true,true]})",
                                        R"({"A":[true,true,true,true]})"}));
}

TEST_F(GroupsTest, MapsSurviveARestart) {
    {
        ActiveSession groups;
        ASSERT_TRUE(groups.set_mute_saved({"b", std::array{false, false, false, true}}, events));
        ASSERT_TRUE(groups.set_mute_saved({"B", std::array{true, false, false, false}}, events));
        ASSERT_TRUE(groups.set_mute_saved({"a", std::array{true, true, false, false}}, events));
        ASSERT_TRUE(groups.set_eq_bypass_saved({"k", std::vector<std::uint8_t>{2}}, events));
    }
    ActiveSession restarted;
    const json mutes = restarted.mute_groups().value();
    // Keys come out in byte order, not in the order they were set: "B" (0x42) stands before "a"
    // (0x61) and "b" (0x62).
    EXPECT_EQ(
        mutes.dump(),
        R"({"B":[true,false,false,false],"a":[true,true,false,false],"b":[false,false,false,true]})");
    EXPECT_EQ(restarted.eq_bypass_groups().value(), (json{{"k", {2}}}));
}

TEST_F(GroupsTest, KeyAndBandChecks) {
    ActiveSession groups;
    struct MuteCase {
        const char* name;
        std::string key;
        bool accepted;
    };
    std::string three_byte_key;
    // The limit of 64 counts bytes, not characters: this character takes three bytes in UTF-8, so
    // 22 of them make 66 and are refused.
    for (int i = 0; i < 22; ++i) three_byte_key += "東";
    const MuteCase keys[] = {
        {"64 bytes", std::string(64, 'k'), true},
        {"65 bytes", std::string(65, 'k'), false},
        {"empty", "", false},
        {"22 three-byte characters", three_byte_key, false},
    };
    for (const auto& c : keys) {
        // A removal is enough to test the key, as the check applies to it as well, and it leaves
        // the map empty for the band cases.
        const auto result = groups.set_mute_saved({c.key, std::nullopt}, events);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(result.error(), "Ungültiger Schlüssel") << c.name;
        }
        const auto eq = groups.set_eq_bypass_saved({c.key, std::nullopt}, events);
        EXPECT_EQ(eq.has_value(), c.accepted) << c.name;
    }

    struct BandCase {
        const char* name;
        std::vector<std::uint8_t> bands;
        bool accepted;
    };
    // Bands run from 1 to 8, with at most eight in a list. In the nine-band case each number is in
    // range, so the count alone causes the refusal.
    const BandCase bands[] = {
        {"band 0", {0}, false},
        {"band 9", {9}, false},
        {"255", {1, 255}, false},
        {"nine bands", {1, 2, 3, 4, 5, 6, 7, 8, 1}, false},
        {"eight bands", {1, 2, 3, 4, 5, 6, 7, 8}, true},
    };
    for (const auto& c : bands) {
        const auto result = groups.set_eq_bypass_saved({"k", c.bands}, events);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(result.error(), "Ungültige Bänder") << c.name;
        }
    }
    // An empty key is refused before the bands are looked at.
    EXPECT_EQ(groups.set_eq_bypass_saved({"", std::vector<std::uint8_t>{0}}, events).error(),
              "Ungültiger Schlüssel");
    // The eight accepted bands are the sole entry: neither the removals nor the refused calls with
    // an empty key added one.
    EXPECT_EQ(groups.eq_bypass_groups().value(), (json{{"k", {1, 2, 3, 4, 5, 6, 7, 8}}}));
}

// Runs the parsers on text alone, so no home folder is needed. Unreadable text gives no value,
// which is distinct from an empty map.
TEST(GroupFiles, UnreadableFilesLoadAsEmptyMaps) {
    struct Case {
        const char* name;
        const char* text;
        bool readable;
    };
    // A mute entry needs exactly four booleans. White space may follow the object, but no other
    // character, and an empty text does not count as an empty object.
    const Case mute_cases[] = {
        {"three booleans", R"({"A":[true,false,true]})", false},
        {"stray character after", R"({"A":[true,false,true,false]}x)", false},
        {"trailing white space", "{\"A\":[true,false,true,false]}\r\n\t ", true},
        {"not an object", "[1]", false},
        {"numbers for flags", R"({"A":[1,0,1,0]})", false},
        {"not JSON", "\xff", false},
        {"empty", "", false},
    };
    for (const auto& c : mute_cases) {
        EXPECT_EQ(parse_mute_groups(c.text).has_value(), c.readable) << c.name;
    }
    // From a file, a band has to fit in 0 to 255 and nothing more; the range 1 to 8 is enforced on
    // changes. A fraction is refused even when whole (1.0), and null does not mean removal here.
    const Case eq_cases[] = {
        {"bands 0 and 255 from a file", R"({"k":[0,255]})", true},
        {"256", R"({"k":[256]})", false},
        {"negative", R"({"k":[-1]})", false},
        {"fraction", R"({"k":[1.0]})", false},
        {"null value", R"({"k":null})", false},
    };
    for (const auto& c : eq_cases) {
        EXPECT_EQ(parse_eq_bypass_groups(c.text).has_value(), c.readable) << c.name;
    }
    // A key given twice keeps its last value.
    EXPECT_EQ(parse_eq_bypass_groups(R"({"k":[1],"k":[2]})").value(), (EqBypassGroups{{"k", {2}}}));
}

TEST_F(GroupsTest, BadFileIsReplacedByTheNextChange) {
    // Three flags instead of four make this one entry invalid, and with it the whole file.
    home.write("home/.local/share/local.qor/mute-groups.json", R"({"old":[true,false,true]})");
    ActiveSession groups;
    EXPECT_EQ(groups.mute_groups().value(), json::object());
    EXPECT_EQ(read_text(mute_file()), R"({"old":[true,false,true]})");  // untouched until a change
    ASSERT_TRUE(groups.set_mute_saved({"new", std::array{false, false, false, false}}, events));
    // The change starts from the empty map, so "old" is gone from the file.
    EXPECT_EQ(parse_mute_groups(read_text(mute_file())).value(),
              (MuteGroups{{"new", {false, false, false, false}}}));
}

TEST_F(GroupsTest, FileIsReadOnceARun) {
    ActiveSession groups;
    // This call fixes the map in memory as empty, before the file is written behind the session's
    // back.
    EXPECT_EQ(groups.mute_groups().value(), json::object());
    home.write("home/.local/share/local.qor/mute-groups.json", R"({"edit":[true,true,true,true]})");
    EXPECT_EQ(groups.mute_groups().value(), json::object());
    ASSERT_TRUE(groups.set_mute_saved({"x", std::array{true, true, true, true}}, events));
    // The outside edit is overwritten, not merged: "edit" is lost and "x" stands alone.
    EXPECT_EQ(parse_mute_groups(read_text(mute_file())).value(),
              (MuteGroups{{"x", {true, true, true, true}}}));
}

TEST_F(GroupsTest, UnwritableFolderIsNotReported) {
    // A plain file takes the place of the parent folder, so the data folder cannot be created
    // below it.
    home.write("home/.local/share", "a file where the data folder should be");
    ActiveSession groups;
    // A failed write still answers success; the change lives on in memory and its event goes out,
    // as the next two checks show.
    EXPECT_EQ(groups.set_mute_saved({"A", std::array{true, true, true, true}}, events).value(),
              nullptr);
    EXPECT_EQ(groups.mute_groups().value(), (json{{"A", {true, true, true, true}}}));
    EXPECT_EQ(events.payloads("amp:mutes").size(), 1u);
    // Without HOME a change still has to succeed.
    home.unset("HOME");
    EXPECT_EQ(groups.set_mute_saved({"B", std::nullopt}, events).value(), nullptr);
}

// Four threads make 25 changes each, each thread on its own key. Which thread ends last is open,
// so the test does not expect a fixed event order; it demands that the last event, the file and
// the memory agree. That holds only if changes are written and emitted in the order they enter the
// map.
TEST_F(GroupsTest, ConcurrentChangesEndWithTheNewestMapInFileAndEvent) {
    ActiveSession groups;
    constexpr int kThreads = 4;
    constexpr int kChanges = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChanges; ++i) {
                // The flags flip with each step, so an outdated map differs from the newest one.
                // The last step, i = 24, leaves true, false, true, false.
                const bool on = i % 2 == 0;
                (void)groups.set_mute_saved(
                    {"key" + std::to_string(t), std::array{on, !on, on, !on}}, events);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string last = events.payloads("amp:mutes").back();
    const auto in_file = parse_mute_groups(read_text(mute_file())).value();
    // Compared as parsed JSON, because file and event are formatted differently.
    EXPECT_EQ(json::parse(last), json(in_file));
    EXPECT_EQ(json(in_file), groups.mute_groups().value());
}

}  // namespace
}  // namespace qor
