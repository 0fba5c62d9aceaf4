// Where the main window was, kept in "window-state.json": the decisions and the file,
// without any window system. The window side (window.cpp) feeds them what GDK reports.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qor::shell {

// The saved placement. Positions and sizes in logical pixels: outer top-left corner,
// inner (content) size.
struct State {
    std::string monitor;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool maximized = false;

    bool operator==(const State&) const = default;
};

// A monitor as the window system lists it: position and size in physical pixels.
struct Monitor {
    std::optional<std::string> name;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
};

// The window as it is when its placement is saved; a query that failed is none.
struct WindowSnapshot {
    std::optional<std::string> monitor;  // name of the current monitor
    bool maximized = false;
    bool fullscreen = false;
    std::optional<double> scale;
    std::optional<std::pair<double, double>> outer_position;  // physical pixels
    std::optional<std::pair<double, double>> inner_size;      // physical pixels
};

// What restoring does before the window is shown.
struct Placement {
    double width = 0;  // inner size, logical
    double height = 0;
    double x = 0;  // outer position, logical
    double y = 0;
    bool maximize = false;

    bool operator==(const Placement&) const = default;
};

// The file's JSON: an object with "monitor" (text), "x", "y", "width", "height" (finite
// numbers) and optionally "maximized" (bool); a key given twice or a wrong type gives none.
std::optional<State> parse_state(std::string_view text);

// Pretty JSON, two-space indent, keys in the order above, numbers with a decimal point.
std::string state_text(const State& state);

// Where the saved state puts the window: on the first monitor with its name, when its
// top-left corner lies at most 1 px left of / above the monitor and more than 50 px
// inside its right and bottom edges; the size is cut to the monitor's. None: leave the
// window at its configured size and position.
std::optional<Placement> restore_plan(const State& state, std::span<const Monitor> monitors);

// The state to write for the window as it is now, or none to write nothing. A maximized
// or full-screen window keeps the saved geometry of the same monitor, only the flag
// changes (full screen counts as not maximized).
std::optional<State> state_to_save(const WindowSnapshot& window, const std::optional<State>& saved);

// app_data_folder() / "window-state.json"; none without a data folder.
std::optional<std::filesystem::path> window_state_path();

// The saved state; none without a path, an unreadable file or invalid contents.
std::optional<State> load_window_state();

// Creates the folder and replaces the file; failures are ignored.
void write_window_state(const State& state);

}  // namespace qor::shell
