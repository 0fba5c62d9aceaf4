/*
 * Checks the path of a tablet's text message: parse_request reads it, run_request hands it to a
 * command handler and turns the result, error or exception into a reply, and answer_text_message
 * joins the two. Replies are compared as whole strings, so member order and escaping are part of
 * what is fixed here. Further cases cover the limits on nesting and on the size of parsed values,
 * and the turns that large messages take. The last test puts the real dispatcher behind
 * run_request instead of a lambda.
 */
#include "remote/messages.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "../support/patience.hpp"
#include "../support/recording_sink.hpp"
#include "commands/dispatcher.hpp"

namespace qor {
namespace {

using nlohmann::json;
using test::kPatience;

// nested(2) gives "[[]]". The object or array of the request around it adds one more level, so
// nested(126) as args makes 127 levels in all.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RemoteRequest, ReadsBothForms) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t id;
        const char* cmd;
        json args;
    };
    // Absent args are expected as JSON null, the same as a handler would see for an explicit null.
    // The highest id is 2^64 - 1, which a signed or floating-point reading could not hold exactly.
    const Case cases[] = {
        {"object",
         R"({"id":1,"cmd":"sessions","args":{"deviceIp":"10.0.0.5"}})",
         1,
         "sessions",
         {{"deviceIp", "10.0.0.5"}}},
        {"args absent", R"({"id":2,"cmd":"sessions"})", 2, "sessions", nullptr},
        {"members in any order, others ignored", R"({"x":[1],"args":3,"cmd":"c","id":3})", 3, "c",
         3},
        {"array", R"([7,"sessions"])", 7, "sessions", nullptr},
        {"array with args", R"([8,"c",[true]])", 8, "c", json::array({true})},
        {"highest id", R"({"id":18446744073709551615,"cmd":"c"})", 18446744073709551615ULL, "c",
         nullptr},
        {"white space around", " \t\r\n{\"id\":0,\"cmd\":\"c\"}\n ", 0, "c", nullptr},
        {"127 levels", R"({"id":9,"cmd":"c","args":)" + nested(126) + "}", 9, "c",
         json::parse(nested(126))},
    };
    for (const Case& c : cases) {
        auto request = parse_request(c.text);
        // Has to end the test on failure, since the lines below dereference the request.
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->id, c.id) << c.name;
        EXPECT_EQ(request->cmd, c.cmd) << c.name;
        EXPECT_EQ(request->args, c.args) << c.name;
    }
}

TEST(RemoteRequest, RefusesWhatIsNoRequest) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Several cases sit one step beyond an accepted one: nested(127) makes 128 levels, and
    // 18446744073709551616 is 2^64. An id must be written as a plain unsigned integer, so 1.0 and
    // -0 are refused although their values are whole. A repeated key is refused at any depth, even
    // in a member that would otherwise be ignored.
    const Case cases[] = {
        {"not JSON", "hello"},
        {"empty", ""},
        {"text after it", R"({"id":1,"cmd":"c"} x)"},
        {"128 levels", R"({"id":1,"cmd":"c","args":)" + nested(127) + "}"},
        {"128 levels, the request an array", "[1,\"c\"," + nested(127) + "]"},
        {"unclosed depth", std::string(100000, '[')},
        {"negative id", R"({"id":-1,"cmd":"c"})"},
        {"minus zero", R"({"id":-0,"cmd":"c"})"},
        {"fraction", R"({"id":1.5,"cmd":"c"})"},
        {"1.0", R"({"id":1.0,"cmd":"c"})"},
        {"exponent", R"({"id":1e2,"cmd":"c"})"},
        {"beyond 64 bits", R"({"id":18446744073709551616,"cmd":"c"})"},
        {"id as text", R"({"id":"1","cmd":"c"})"},
        {"id null", R"({"id":null,"cmd":"c"})"},
        {"cmd a number", R"({"id":1,"cmd":5})"},
        {"no id", R"({"cmd":"c"})"},
        {"no cmd", R"({"id":1})"},
        {"id twice", R"({"id":1,"id":2,"cmd":"c"})"},
        {"an ignored member twice", R"({"id":1,"cmd":"c","x":1,"x":2})"},
        {"a key twice inside args", R"({"id":1,"cmd":"c","args":{"a":{"b":1,"b":1}}})"},
        {"array of one", "[1]"},
        {"array of four", R"([1,"c",null,4])"},
        {"array, cmd first", R"(["c",1])"},
        {"a number", "7"},
        {"invalid UTF-8 in a string", "{\"id\":1,\"cmd\":\"\xFF\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_request(c.text), std::nullopt) << c.name;
}

TEST(RemoteReply, WritesItsThreeForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The JSON library keeps object keys sorted, which puts "error" before "id" but "ok" after it.
    // The byte FF is no valid UTF-8 and comes out as the replacement character U+FFFD, the three
    // bytes EF BF BD; without such replacement the library would throw while writing the reply.
    const Case cases[] = {
        {"success", remote_reply_text(1, json{{"z", 1}, {"a", {{"y", "ü"}, {"b", nullptr}}}}),
         R"({"id":1,"ok":{"a":{"b":null,"y":"ü"},"z":1}})"},
        {"null result", remote_reply_text(2, nullptr), R"({"id":2,"ok":null})"},
        {"failure", remote_reply_text(3, command_error("Nicht verbunden")),
         R"({"error":"Nicht verbunden","id":3})"},
        {"highest id", remote_reply_text(18446744073709551615ULL, nullptr),
         R"({"id":18446744073709551615,"ok":null})"},
        {"escapes", remote_reply_text(4, command_error("a \"b\"\\\n\x01")),
         R"({"error":"a \"b\"\\\n\u0001","id":4})"},
        {"invalid UTF-8 replaced", remote_reply_text(5, json("Name \xFF")),
         "{\"id\":5,\"ok\":\"Name \xEF\xBF\xBD\"}"},
        {"unreadable", invalid_request_reply(), R"({"error":"Ungültige Anfrage","id":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

TEST(RemoteRunRequest, AnswersTheCommandOrItsFault) {
    // Every case shares this request with id 12 and the task number 7. The id goes into each
    // reply, the task number only into the texts about a panic.
    const Request request{12, "x", json{{"a", 1}}};
    struct Case {
        const char* name;
        RemoteCommandHandler handler;
        std::string reply;
    };
    const Case cases[] = {
        {"result", [](const std::string&, const json& args) -> CommandResult { return args; },
         R"({"id":12,"ok":{"a":1}})"},
        {"error", [](const std::string& cmd, const json&) { return command_error("no " + cmd); },
         R"({"error":"no x","id":12})"},
        {"throws",
         [](const std::string&, const json&) -> CommandResult {
             // The quotes are escaped twice on their way out: once inside the quoted message of
             // the panicked text, giving \"x\", and again when that text becomes a JSON string,
             // giving \\\"x\\\".
             throw std::runtime_error("kaputt \"x\"");
         },
         R"({"error":"task 7 panicked with message \"kaputt \\\"x\\\"\"","id":12})"},
        {"throws a JSON error",
         [](const std::string&, const json& args) -> CommandResult { return args.at("missing"); },
         R"({"error":"task 7 panicked with message \"[json.exception.out_of_range.403] key 'missing' not found\"","id":12})"},
        {"throws something else", [](const std::string&, const json&) -> CommandResult { throw 3; },
         R"({"error":"task 7 panicked","id":12})"},
        {"no executor", nullptr, R"({"error":"Unbekannter Befehl: x","id":12})"},
    };
    // A null handler is an empty std::function, and calling one would throw. The last case expects
    // the unknown-command error instead of a panicked text.
    for (const Case& c : cases) EXPECT_EQ(run_request(c.handler, request, 7), c.reply) << c.name;
    EXPECT_EQ(task_cancelled_text(9), "task 9 was cancelled");
    const std::uint64_t first = next_task_number();
    EXPECT_LT(first, next_task_number());
}

// A request of more than kLargeMessageBytes.
std::string large_request(std::uint64_t id, const char* cmd) {
    // The filler alone is kLargeMessageBytes long, so the members around it push the message over
    // that size whatever the id and command.
    return fmt::format(R"({{"id":{},"cmd":"{}","args":"{}"}})", id, cmd,
                       std::string(kLargeMessageBytes, 'x'));
}

TEST(RemoteTextMessage, ParsesRunsAndAnswers) {
    const RemoteCommandHandler echo = [](const std::string& cmd, const json&) -> CommandResult {
        return cmd;
    };
    EXPECT_EQ(answer_text_message(echo, R"({"id":3,"cmd":"c"})", 1), R"({"id":3,"ok":"c"})");
    EXPECT_EQ(answer_text_message(echo, "[1]", 1), invalid_request_reply());
    EXPECT_EQ(answer_text_message(echo, large_request(4, "big"), 1), R"({"id":4,"ok":"big"})");
    // Gets the message text and not a parsed request, so the id has to be read out of the text
    // again. When that fails, the reply is the one for an unreadable request.
    EXPECT_EQ(cancelled_reply(R"({"id":5,"cmd":"c"})", 8),
              R"({"error":"task 8 was cancelled","id":5})");
    EXPECT_EQ(cancelled_reply("x", 8), invalid_request_reply());
}

// A request whose args no command could use, repeated to about `bytes`.
std::string repeated_args(std::string_view head, std::string_view element, std::size_t bytes) {
    std::string args(head);
    // The size is checked before each element is added, so the result can run past `bytes` by a
    // little. With "[", "0" and 1024 the text grows from 1 by 2 to 1025, which makes 512 elements.
    while (args.size() < bytes) {
        args += element;
        args += ',';
    }
    // Overwrites the last comma with the closing bracket. This needs at least one element, or the
    // opening bracket itself would be replaced.
    args.back() = head == "{" ? '}' : ']';
    return args;
}

// A value many times its text's size is refused while it is read, under its id when the id
// came first; a long text of the same size is not; args reach the command whole.
TEST(RemoteTextMessage, AValueManyTimesItsTextIsRefused) {
    constexpr std::size_t kBytes = 2 * 1024 * 1024;
    // Answers the length of a text or the number of elements, so the reply shows that nothing was
    // cut off on the way to the command.
    const RemoteCommandHandler size = [](const std::string&, const json& args) -> CommandResult {
        return args.is_string() ? args.get_ref<const std::string&>().size() : args.size();
    };
    std::string members;
    // Each key is a different number, so the refusal cannot come from a repeated key. The last
    // comma becomes the closing brace; the opening one stands in the case below.
    for (int i = 0; members.size() < kBytes; ++i) members += fmt::format(R"("{}":[],)", i);
    members.back() = '}';
    const std::string too_large = R"({"error":"Anfrage zu groß","id":6})";
    struct Case {
        const char* name;
        std::string text;
        std::string reply;
    };
    // The texts are about equally long, but "{}," takes three bytes for each element, so 2 MiB of
    // it holds about 700,000 values, while the long text is a single one. When the args come
    // first, the reading ends before the id is known, and the reply has a null id.
    const Case cases[] = {
        {"empty objects", R"({"id":6,"cmd":"c","args":)" + repeated_args("[", "{}", kBytes) + "}",
         too_large},
        {"empty arrays, array form", "[6,\"c\"," + repeated_args("[", "[]", kBytes) + "]",
         too_large},
        {"zeros", R"({"id":6,"cmd":"c","args":)" + repeated_args("[", "0", kBytes) + "}",
         too_large},
        {"members", R"({"id":6,"cmd":"c","args":{)" + members + "}", too_large},
        {"the id after the args",
         R"({"cmd":"c","args":)" + repeated_args("[", "{}", kBytes) + R"(,"id":6})",
         invalid_request_reply()},
        {"a long text",
         fmt::format(R"({{"id":6,"cmd":"c","args":"{}"}})", std::string(kBytes, 'x')),
         fmt::format(R"({{"id":6,"ok":{}}})", kBytes)},
        {"512 taps", R"({"id":6,"cmd":"c","args":)" + repeated_args("[", "0", 1024) + "}",
         R"({"id":6,"ok":512})"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer_text_message(size, c.text, 1), c.reply) << c.name;
}

// A large message holds its turn until its command has answered; another large one waits
// for it, small ones do not.
TEST(RemoteTextMessage, LargeMessagesTakeTurns) {
    std::promise<void> first_inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first_running{false};
    std::atomic<bool> overlapped{false};
    const RemoteCommandHandler handler = [&](const std::string& cmd, const json&) -> CommandResult {
        if (cmd == "first") {
            // Set before the signal and cleared before the return. The second command therefore
            // finds it true only if it runs while the first is still inside.
            first_running = true;
            first_inside.set_value();
            released.wait();
            first_running = false;
        } else if (cmd == "second" && first_running) {
            overlapped = true;
        }
        return nullptr;
    };
    auto first = std::async(std::launch::async, [&] {
        return answer_text_message(handler, large_request(1, "first"), 1);
    });
    // Makes sure that the first message has its turn before the others start; otherwise the second
    // could get in ahead of it.
    first_inside.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return answer_text_message(handler, large_request(2, "second"), 2);
    });
    auto small = std::async(std::launch::async, [&] {
        return answer_text_message(handler, R"({"id":3,"cmd":"small"})", 3);
    });
    // Only noted here and not asserted: leaving the test early would skip the release below, and
    // the futures from std::async wait in their destructors for threads that would never finish.
    const bool small_answered = small.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(small_answered) << "a small message waited for the large one's turn";
    // Time for the second to come to its turn, had it none to wait for.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(first.get(), R"({"id":1,"ok":null})");
    EXPECT_EQ(second.get(), R"({"id":2,"ok":null})");
    EXPECT_FALSE(overlapped);
    if (small_answered) {
        EXPECT_EQ(small.get(), R"({"id":3,"ok":null})");
    }
}

// A real command whose adapter listing fails inside: the tablet gets the panicked text.
TEST(RemoteRunRequest, ACommandThatFaultsInTheExecutorGivesThePanickedText) {
    test::RecordingSink sink;
    ManualClock clock;
    AppHandle app{.events = sink, .clock = clock};
    // Stands in for the system's adapter listing, so the exception starts below the dispatcher and
    // has to pass through it to reach run_request.
    app.adapters = []() -> std::expected<std::vector<Adapter>, int> {
        throw std::runtime_error("adapter table gone");
    };
    ActiveSession active;
    const RemoteCommandHandler executor = [&](const std::string& cmd, const json& args) {
        return dispatch_command(app, active, cmd, args);
    };
    EXPECT_EQ(run_request(executor, Request{3, "list_interfaces", nullptr}, 8),
              R"({"error":"task 8 panicked with message \"adapter table gone\"","id":3})");
    // The same app and session still answer after the fault. The list is empty because nothing was
    // connected.
    EXPECT_EQ(run_request(executor, Request{4, "sessions", nullptr}, 9), R"({"id":4,"ok":[]})");
}

}  // namespace
}  // namespace qor
