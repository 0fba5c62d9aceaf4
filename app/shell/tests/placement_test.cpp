/*
 * Checks how a window's place travels between file text, State, monitors and window: parse_state
 * and state_text turn text into a State and back, restore_plan fits a State to the monitors at
 * hand, and state_to_save makes a new State from a window's snapshot and the one saved before.
 * These work on plain values here, so no display is needed. The last test goes through a real file
 * and sets HOME and clears XDG_DATA_HOME before it asks for the path.
 */
#include "placement.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

namespace fs = std::filesystem;

TEST(WindowPlacement, ReadsOnlyAStateWithEveryRequiredKeyOfItsType) {
    // Expected by two rows: 120.0 and 120 must read as the same x, and neither the key order nor
    // an unknown key may change the result.
    const State full{"screen", 120, 80.5, 900, 700, true};
    struct Case {
        const char* name;
        const char* text;
        std::optional<State> state;
    };
    // A missing maximized reads as false, yet one of the wrong type rejects the whole text, as
    // does a key given twice or a number too large for a double.
    const Case cases[] = {
        {"complete",
         R"({"monitor": "screen", "x": 120.0, "y": 80.5, "width": 900, "height": 700, "maximized": true})",
         full},
        {"without maximized", R"({"monitor": "screen", "x": -5, "y": 0, "width": 1, "height": 2})",
         State{"screen", -5, 0, 1, 2, false}},
        {"keys in any order, more keys",
         R"({"height": 700, "extra": [1], "maximized": true, "width": 900, "y": 80.5, "x": 120, "monitor": "screen"})",
         full},
        {"without x", R"({"monitor": "screen", "y": 0, "width": 1, "height": 2})", std::nullopt},
        {"x as text", R"({"monitor": "screen", "x": "1", "y": 0, "width": 1, "height": 2})",
         std::nullopt},
        {"monitor as number", R"({"monitor": 1, "x": 1, "y": 0, "width": 1, "height": 2})",
         std::nullopt},
        {"maximized as number",
         R"({"monitor": "m", "x": 1, "y": 0, "width": 1, "height": 2, "maximized": 1})",
         std::nullopt},
        {"a key twice", R"({"monitor": "m", "x": 1, "x": 2, "y": 0, "width": 1, "height": 2})",
         std::nullopt},
        {"huge number", R"({"monitor": "m", "x": 1e999, "y": 0, "width": 1, "height": 2})",
         std::nullopt},
        {"not an object", R"(["screen", 1, 2])", std::nullopt},
        {"not json", "{monitor: screen}", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8",
         "{\"monitor\": \"\xFF\", \"x\": 1, \"y\": 0, \"width\": 1, \"height\": 2}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_state(c.text), c.state) << c.name;
}

TEST(WindowPlacement, WritesPrettyJsonInTheKeyOrderWithDecimalPoints) {
    // The quotes in the name test the escaping, and 1100 has to be written as 1100.0 although it
    // is whole.
    State state{"DP-1 \"links\"", 1100, -20.5, 800, 560, false};
    EXPECT_EQ(state_text(state),
              "{\n  \"monitor\": \"DP-1 \\\"links\\\"\",\n  \"x\": 1100.0,\n  \"y\": -20.5,\n"
              "  \"width\": 800.0,\n  \"height\": 560.0,\n  \"maximized\": false\n}");
    EXPECT_EQ(parse_state(state_text(state)), state);
}

TEST(WindowPlacement, RestoresOnlyOnTheFirstMonitorOfTheNameWellInsideItsEdges) {
    // Positions and sizes here are physical and are divided by the scale, the last number of an
    // entry: 3840 / 2 = 1920 and 2560 / 2 = 1280 for the monitor "right". The first entry has no
    // name at all, which is not the same as an empty name.
    const std::vector<Monitor> monitors = {
        {std::nullopt, 0, 0, 1000, 1000, 1},
        {"left", 0, 0, 1920, 1080, 1},
        {"right", 3840, 0, 2560, 1440, 2},  // logical 1920..3200 x 0..720
        {"left", 5000, 0, 1920, 1080, 1},
    };
    auto at = [](const char* monitor, double x, double y, double width = 900, double height = 700) {
        return State{monitor, x, y, width, height, false};
    };
    struct Case {
        const char* name;
        State state;
        std::optional<Placement> placement;
    };
    // A corner is accepted from 1 before the monitor's left or top edge up to, but not including,
    // 50 before its right or bottom edge. On the first "left" that is -1 <= x < 1920 - 50 = 1870,
    // on "right" 1919 <= x < 3200 - 50 = 3150. A size larger than the monitor is cut to it:
    // 2500x1200 becomes 1920x1080.
    const Case cases[] = {
        {"inside", at("left", 100, 50), Placement{900, 700, 100, 50, false}},
        {"one left of the edge", at("left", -1, -1), Placement{900, 700, -1, -1, false}},
        {"one and a half left", at("left", -1.5, 0), std::nullopt},
        {"one and a half above", at("left", 0, -1.5), std::nullopt},
        {"right edge less 50", at("left", 1870, 0), std::nullopt},
        {"right edge less 51", at("left", 1869, 0), Placement{900, 700, 1869, 0, false}},
        {"bottom edge less 50", at("left", 0, 1030), std::nullopt},
        {"bottom edge less 51", at("left", 0, 1029), Placement{900, 700, 0, 1029, false}},
        {"larger than the monitor", at("left", 10, 10, 2500, 1200),
         Placement{1920, 1080, 10, 10, false}},
        {"only the first of two names", at("left", 5100, 10), std::nullopt},
        {"scaled: left edge less 1", at("right", 1919, 0), Placement{900, 700, 1919, 0, false}},
        {"scaled: below its left edge", at("right", 1918, 0), std::nullopt},
        {"scaled: last accepted", at("right", 3149.5, 0), Placement{900, 700, 3149.5, 0, false}},
        {"scaled: right edge less 50", at("right", 3150, 0), std::nullopt},
        {"scaled: cut to the logical size", at("right", 2000, 10, 1500, 900),
         Placement{1280, 720, 2000, 10, false}},
        {"monitor gone", at("elsewhere", 10, 10), std::nullopt},
        {"unnamed monitors are passed over", at("", 10, 10), std::nullopt},
        {"maximized", State{"left", 10, 10, 900, 700, true}, Placement{900, 700, 10, 10, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(restore_plan(c.state, monitors), c.placement) << c.name;
}

TEST(WindowPlacement, SavesTheNormalGeometryAndOnlyTheFlagWhenMaximizedOrFullScreen) {
    const State saved{"left", 100, 50, 900, 700, false};
    WindowSnapshot normal;
    normal.monitor = "left";
    normal.scale = 2;
    normal.outer_position = std::pair{300.0, -20.0};
    normal.inner_size = std::pair{1600.0, 1200.0};
    auto with = [&](auto change) {
        WindowSnapshot window = normal;
        change(window);
        return window;
    };
    struct Case {
        const char* name;
        WindowSnapshot window;
        std::optional<State> saved;
        std::optional<State> written;
    };
    // A normal window gives its own geometry divided by its scale of 2: 300 / 2 = 150, -20 / 2 =
    // -10, 1600 / 2 = 800, 1200 / 2 = 600. Maximized or full screen, it keeps the saved geometry
    // and changes the flag alone. An expected nullopt means that there is nothing to write.
    const Case cases[] = {
        {"normal, divided by its scale", normal, saved, State{"left", 150, -10, 800, 600, false}},
        {"normal without a saved state", normal, std::nullopt,
         State{"left", 150, -10, 800, 600, false}},
        {"maximized keeps the saved geometry", with([](WindowSnapshot& w) { w.maximized = true; }),
         saved, State{"left", 100, 50, 900, 700, true}},
        {"full screen keeps it, not maximized",
         with([](WindowSnapshot& w) { w.fullscreen = true; }),
         State{"left", 100, 50, 900, 700, true}, saved},
        {"maximized on another monitor", with([](WindowSnapshot& w) {
             // The saved place belongs to the monitor "left", so it cannot be kept for a window
             // maximized on "right".
             w.maximized = true;
             w.monitor = "right";
         }),
         saved, std::nullopt},
        {"maximized, nothing saved", with([](WindowSnapshot& w) { w.maximized = true; }),
         std::nullopt, std::nullopt},
        {"no monitor", with([](WindowSnapshot& w) { w.monitor.reset(); }), saved, std::nullopt},
        {"no scale", with([](WindowSnapshot& w) { w.scale.reset(); }), saved, std::nullopt},
        {"no position", with([](WindowSnapshot& w) { w.outer_position.reset(); }), saved,
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(state_to_save(c.window, c.saved), c.written) << c.name;
}

TEST(WindowPlacement, TheFileLivesInTheProgramsDataFolder) {
    // An array and not a pointer to the literal, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/qor-placement-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const fs::path file = home / ".local/share/local.qor/window-state.json";
    EXPECT_EQ(window_state_path(), file);
    EXPECT_EQ(load_window_state(), std::nullopt);

    const State state{"screen", 1, 2, 3, 4, true};
    // The data folder does not exist yet, so the write has to create it as well.
    write_window_state(state);
    EXPECT_EQ(load_window_state(), state);
    // The temporary stream is closed at the end of the statement, so the cut-off text is in the
    // file before the next load.
    std::ofstream(file, std::ios::trunc) << "{";
    EXPECT_EQ(load_window_state(), std::nullopt);

    setenv("HOME", "relative", 1);
    EXPECT_EQ(window_state_path(), std::nullopt);
    write_window_state(state);  // nothing to write to, nothing thrown
    fs::remove_all(home);
}

}  // namespace
}  // namespace qor::shell
