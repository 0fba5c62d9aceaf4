/*
 * Keeps the main window's placement in a JSON file. For restoring, load_window_state reads the
 * file through parse_state and restore_plan checks the result against the present monitors. For
 * saving, state_to_save combines a snapshot of the window with the earlier state and
 * write_window_state stores it. The file holds logical pixels, so physical values are divided by
 * the scale on both paths, and an empty optional means there is nothing to apply or write.
 */
#include "placement.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"

namespace qor::shell {

namespace fs = std::filesystem;

namespace {

// Whole numbers count too: 100 in the file is read as 100.0.
std::optional<double> finite_number(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<State> parse_state(std::string_view text) {
    // nlohmann keeps the last of two equal keys; the file counts as invalid instead.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    // The parser calls this as it reads. open_objects holds one key set for each object still
    // open, so a key inside a nested object does not clash with the same key outside it.
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) open_objects.emplace_back();
        if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
        // For {"x":1,"x":2} the second insert finds "x" already there and returns false in
        // .second, which sets duplicate.
        if (event == Event::key && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
            duplicate = true;
        }
        // Returning false would drop the value from the parsed result.
        return true;
    };
    nlohmann::json object = nlohmann::json::parse(text, watch, /*allow_exceptions=*/false);
    if (duplicate || !object.is_object()) return std::nullopt;

    auto monitor = object.find("monitor");
    if (monitor == object.end() || !monitor->is_string()) return std::nullopt;
    auto x = finite_number(object, "x");
    auto y = finite_number(object, "y");
    auto width = finite_number(object, "width");
    auto height = finite_number(object, "height");
    if (!x || !y || !width || !height) return std::nullopt;
    bool maximized = false;
    // A missing flag reads as false, but one of another type, such as 1, makes the whole state
    // invalid.
    if (auto flag = object.find("maximized"); flag != object.end()) {
        if (!flag->is_boolean()) return std::nullopt;
        maximized = flag->get<bool>();
    }
    return State{monitor->get<std::string>(), *x, *y, *width, *height, maximized};
}

std::string state_text(const State& state) {
    // ordered_json keeps the keys in the order of insertion; the plain json type would sort them.
    nlohmann::ordered_json object;
    object["monitor"] = state.monitor;
    object["x"] = state.x;
    object["y"] = state.y;
    object["width"] = state.width;
    object["height"] = state.height;
    object["maximized"] = state.maximized;
    // The replace handler matters for a monitor name that is not valid UTF-8: by default dump
    // would throw.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Placement> restore_plan(const State& state, std::span<const Monitor> monitors) {
    auto monitor = std::ranges::find_if(
        monitors, [&](const Monitor& m) { return m.name && *m.name == state.monitor; });
    // Written as !(scale > 0) so that NaN is refused along with zero and negative scales before
    // the divisions.
    if (monitor == monitors.end() || !(monitor->scale > 0)) return std::nullopt;

    // Example: a monitor at x 3840, 2560 wide, with scale 2 gives mx 1920 and mw 1280, so state.x
    // may run from 1919 up to, but not including, 3150.
    const double s = monitor->scale;
    const double mx = monitor->x / s, my = monitor->y / s;
    const double mw = monitor->width / s, mh = monitor->height / s;
    bool inside =
        mx - 1 <= state.x && state.x < mx + mw - 50 && my - 1 <= state.y && state.y < my + mh - 50;
    if (!inside) return std::nullopt;
    // Only the size is limited: a saved width of 2000 becomes 1280 on a monitor 1280 wide, while
    // the position stays as saved.
    return Placement{std::min(state.width, mw), std::min(state.height, mh), state.x, state.y,
                     state.maximized};
}

std::optional<State> state_to_save(const WindowSnapshot& window,
                                   const std::optional<State>& saved) {
    if (!window.monitor) return std::nullopt;
    // The current size is that of the enlarged window, so the earlier geometry is kept for the
    // return to normal. Without one for this monitor there is nothing to keep.
    if (window.maximized || window.fullscreen) {
        if (!saved || saved->monitor != *window.monitor) return std::nullopt;
        State kept = *saved;
        kept.maximized = window.maximized;
        return kept;
    }
    if (!window.scale || !(*window.scale > 0) || !window.outer_position || !window.inner_size) {
        return std::nullopt;
    }
    const double s = *window.scale;
    // At scale 1.5 an inner width of 1200 physical pixels is stored as 800.
    return State{*window.monitor,
                 window.outer_position->first / s,
                 window.outer_position->second / s,
                 window.inner_size->first / s,
                 window.inner_size->second / s,
                 false};
}

std::optional<fs::path> window_state_path() {
    auto folder = app_data_folder();
    if (!folder) return std::nullopt;
    return *folder / "window-state.json";
}

std::optional<State> load_window_state() {
    auto path = window_state_path();
    if (!path) return std::nullopt;
    const auto bytes = read_whole_file(*path);
    if (!bytes) return std::nullopt;
    return parse_state(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void write_window_state(const State& state) {
    auto path = window_state_path();
    if (!path) return;
    std::error_code ignored;
    fs::create_directories(path->parent_path(), ignored);
    (void)replace_file(*path, state_text(state));
}

}  // namespace qor::shell
