// What the commands need of the application: where events go, the clock every wait reads,
// and where the interface listing finds the adapters. The window shell and the remote
// server each build one and pass it to dispatch_command; both may share one.
//
//   qor::AppHandle app{.events = sink, .clock = qor::steady_clock()};
//   auto result = qor::dispatch_command(app, active, "sessions", nullptr);
//
// A session started by a command keeps references to `events` and `clock`: both must
// outlive the ActiveSession the handle is used with (destroying an ActiveSession stops its
// session and waits for the worker). Listeners of `events` run on the emitting thread,
// sometimes while a command holds the ActiveSession lock (a stopped session reports its
// amplifiers "disconnected"): they must not call dispatch_command themselves.
#pragma once

#include "network/interfaces.hpp"
#include "platform/clock.hpp"
#include "platform/event_sink.hpp"

namespace qor {

struct AppHandle {
    EventSink& events;
    Clock& clock;
    AdapterSource adapters = system_adapters;
};

}  // namespace qor
