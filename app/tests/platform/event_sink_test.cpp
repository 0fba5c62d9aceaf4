/*
 * Tests the sink that passes each event to its listeners in the order they were added, and the
 * recording sink other tests use to look at events. A listener is known by the id add returns, and
 * remove takes that id. A throwing listener costs a line on stderr but not the delivery to those
 * after it.
 */
#include "platform/event_sink.hpp"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/recording_sink.hpp"

namespace qor {
namespace {

using test::RecordingSink;
using Event = RecordingSink::Event;

TEST(FanOutSink, CallsEveryListenerInOrderUntilRemoved) {
    FanOutSink sink;
    std::vector<std::string> calls;
    const auto first = sink.add([&](std::string_view name, std::string_view payload) {
        calls.push_back(fmt::format("1 {} {}", name, payload));
    });
    sink.add([&](std::string_view name, std::string_view) {
        calls.push_back(fmt::format("2 {}", name));
    });
    sink.emit("amp:status", "{\"state\":\"connected\"}");
    // Only the second listener is left, so the next event adds one call and not two.
    sink.remove(first);
    sink.emit("amp:level", "{}");
    EXPECT_EQ(calls, (std::vector<std::string>{"1 amp:status {\"state\":\"connected\"}",
                                               "2 amp:status", "2 amp:level"}));
}

TEST(FanOutSink, AFailingListenerDoesNotStopTheOthers) {
    FanOutSink sink;
    RecordingSink recorder;
    sink.add([](std::string_view, std::string_view) { throw std::runtime_error("full"); });
    std::size_t self = 0;
    // The id is captured by reference because add returns it only after the lambda exists. The
    // listener removes itself in the middle of an emit, which must neither block nor make the
    // recorder miss the event.
    self = sink.add([&](std::string_view, std::string_view) { sink.remove(self); });
    sink.add(
        [&](std::string_view name, std::string_view payload) { recorder.emit(name, payload); });
    testing::internal::CaptureStderr();
    sink.emit("amp:mutes", "{}");
    // The throwing listener stays registered after its failure, so the message appears once for
    // each event.
    sink.emit("amp:eqbypass", "{}");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Ereignis amp:mutes nicht zugestellt: full\n"
              "Ereignis amp:eqbypass nicht zugestellt: full\n");
    EXPECT_EQ(recorder.events(), (std::vector<Event>{{"amp:mutes", "{}"}, {"amp:eqbypass", "{}"}}));
}

TEST(RecordingSink, WaitsForEventsFromOtherThreads) {
    RecordingSink sink;
    std::thread emitter([&] {
        sink.emit("amp:state", "a");
        sink.emit("amp:heartbeat", "b");
        sink.emit("amp:state", "c");
    });
    EXPECT_TRUE(sink.wait_for("amp:state", 2));
    emitter.join();
    // Filtered by name and in emit order: the heartbeat's "b" between the two is left out.
    EXPECT_EQ(sink.payloads("amp:state"), (std::vector<std::string>{"a", "c"}));
    sink.clear();
    EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace qor
