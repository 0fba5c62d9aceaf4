/*
 * Drives CommandBridge with lambdas in place of the executor and the pool and compares the exact
 * reply texts. Fixture builds the bridge, and its handlers record their runs in the fixture's
 * fields. Jobs run inside the post function, so replies have arrived by the time handle returns
 * and the tests need no waiting.
 */
#include "bridge.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace qor::shell {
namespace {

using nlohmann::json;

// A bridge whose "call" jobs run at once, or are refused like a pool that shuts down.
struct Fixture {
    std::vector<std::pair<std::string, json>> calls;
    int remote_runs = 0;
    bool pool_open = true;

    // The lambdas capture this, so the fixture must outlive the bridge and stay where it is.
    // remote_start and remote_stop are left empty in both modes.
    CommandBridge bridge(bool with_remote) {
        WindowCommands commands;
        commands.call = [this](const std::string& cmd, const json& args) -> CommandResult {
            // Recorded before the outcome is chosen, so calls that throw or fail are counted too.
            calls.emplace_back(cmd, args);
            if (cmd == "throws") throw std::runtime_error("kaputt");
            // The byte C3 opens a two-byte UTF-8 sequence that never gets its second byte; the
            // expected reply shows U+FFFD in its place.
            if (cmd == "bad_text") return json("caf\xC3");
            if (cmd == "fails") return std::unexpected("Nicht verbunden");
            return json{{"cmd", cmd}};
        };
        if (with_remote) {
            commands.remote_info = [this]() -> CommandResult {
                ++remote_runs;
                return json{{"running", false}};
            };
        }
        return CommandBridge(std::move(commands), [this](std::function<void()> job) {
            // Read at each post, so a test may change pool_open after the bridge is built. A
            // refused job is not run.
            if (!pool_open) return false;
            job();
            return true;
        });
    }

    // Collects the replies in a list, so comparing with a list of one text fails for a missing
    // reply as well as for a second one. The callback refers to the local out, which works because
    // jobs finish before handle returns.
    std::vector<std::string> answers(const CommandBridge& b, std::string_view message) {
        std::vector<std::string> out;
        b.handle(message, [&](std::string reply) { out.push_back(std::move(reply)); });
        return out;
    }
};

TEST(PageBridge, AnswersEveryPageCallExactlyOnce) {
    struct Case {
        const char* name;
        const char* message;
        const char* reply;
    };
    const Case cases[] = {
        {"call", R"({"command":"call","args":{"cmd":"sessions","args":null}})",
         R"({"ok":{"cmd":"sessions"}})"},
        {"executor error", R"({"command":"call","args":{"cmd":"fails","args":{}}})",
         R"({"error":"Nicht verbunden"})"},
        {"exception", R"({"command":"call","args":{"cmd":"throws","args":{}}})",
         R"({"error":"kaputt"})"},
        {"not UTF-8", R"({"command":"call","args":{"cmd":"bad_text","args":{}}})",
         "{\"ok\":\"caf\uFFFD\"}"},
        {"cmd missing", R"({"command":"call","args":{"args":{}}})",
         R"({"error":"Befehl call: Argument cmd fehlt oder ist ungültig"})"},
        {"cmd not text", R"({"command":"call","args":{"cmd":["x"],"args":{}}})",
         R"({"error":"Befehl call: Argument cmd fehlt oder ist ungültig"})"},
        {"args missing", R"({"command":"call","args":{"cmd":"sessions"}})",
         R"({"error":"Befehl call: Argument args fehlt oder ist ungültig"})"},
        {"arguments not an object", R"({"command":"call","args":"sessions"})",
         R"({"error":"Befehl call: Argument cmd fehlt oder ist ungültig"})"},
        {"remote command", R"({"command":"remote_info"})", R"({"ok":{"running":false}})"},
        {"remote command not set up", R"({"command":"remote_start","args":{}})",
         R"({"error":"Befehl remote_start: Zustand nicht verfügbar"})"},
        {"shell operation", R"({"command":"plugin:window|set_size","args":{}})",
         R"({"error":"Befehl plugin:window|set_size nicht gefunden"})"},
        {"no command", R"({"args":{}})", R"({"error":"Ungültige Anfrage"})"},
        {"not json", "call", R"({"error":"Ungültige Anfrage"})"},
    };
    // One fixture serves all the rows, so the counts checked after the loop are totals.
    Fixture f;
    CommandBridge bridge = f.bridge(true);
    for (const Case& c : cases) {
        EXPECT_EQ(f.answers(bridge, c.message), std::vector<std::string>{c.reply}) << c.name;
    }
    // Only the remote_info row adds to this; the remote_start row meets an empty function and gets
    // the missing-state text.
    EXPECT_EQ(f.remote_runs, 1);
    // The four are sessions, fails, throws and bad_text. The rows with a bad cmd or args are
    // answered before a job is made.
    ASSERT_EQ(f.calls.size(), 4u);
    // The null given as args reaches the handler as null and is not turned into an empty object.
    EXPECT_EQ(f.calls[0], (std::pair<std::string, json>{"sessions", nullptr}));
}

TEST(PageBridge, HandlesOnlyTheFourWindowCommands) {
    Fixture f;
    CommandBridge bridge = f.bridge(false);
    int replies = 0;
    auto count = [&](std::string) { ++replies; };
    for (const char* name : {"call", "remote_start", "remote_stop", "remote_info"}) {
        // The remote functions are all empty here, yet invoke returns true: the result says that
        // the name is known and answered, not that the command succeeded.
        EXPECT_TRUE(bridge.invoke({name, json{{"cmd", "x"}, {"args", {}}}}, count)) << name;
    }
    // Names must match exactly, including case, so "Call" is refused.
    for (const char* name : {"Call", "plugin:event|listen", "dispatch_command", ""}) {
        EXPECT_FALSE(bridge.invoke({name, json::object()}, count)) << name;
    }
    // One reply for each known name; the refused names must leave the reply to the caller, or
    // handle would answer twice.
    EXPECT_EQ(replies, 4);
}

TEST(PageBridge, AnswersWhenThePoolTakesNoMoreJobs) {
    Fixture f;
    f.pool_open = false;
    CommandBridge bridge = f.bridge(false);
    EXPECT_EQ(f.answers(bridge, R"({"command":"call","args":{"cmd":"sessions","args":{}}})"),
              std::vector<std::string>{R"({"error":"Befehl call: Zustand nicht verfügbar"})"});
    // The handler was not reached, so the error text came from invoke after the post function
    // returned false.
    EXPECT_TRUE(f.calls.empty());
}

}  // namespace
}  // namespace qor::shell
