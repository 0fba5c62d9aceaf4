// The frame around every command: name match, target, argument errors, the broken lock,
// the wiring of the bodies, and many callers at once.
#include "commands/dispatcher.hpp"

#include <netinet/in.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/gate.hpp"
#include "../support/scoped_home.hpp"
#include "executor_fixture.hpp"
#include "file_text.hpp"

namespace qor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::break_lock;
using test::command_codes;
using test::Executor;
using test::expect_refusals;
using test::kPatience;
using test::own_net;
using test::Refusal;
using test::ScopedHome;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Used both to recognise an unknown-command answer and to build the full expected text, so the two
// checks can't drift apart.
constexpr std::string_view kUnknown = "Unbekannter Befehl: ";

// A command that fails for another reason, such as bad arguments, still counts as known. Only an
// error that starts with the unknown-command text makes this true.
bool unknown(const CommandResult& result) {
    return !result && std::string_view(result.error()).starts_with(kUnknown);
}

// The arguments are wrong as well, with text for a channel, yet the unknown name is what gets
// reported. So the name is settled before the arguments are looked at.
TEST(Dispatcher, MatchesOnlyWholeNamesExactly) {
    Executor x(0, 0);
    // Near misses of real names: other case, last letter changed, one letter short or long,
    // trailing space or newline. No command has 17 letters and the longest has 19, so the 17- and
    // 20-letter entries also try lengths outside the table. The explicit length 8 keeps the zero
    // byte after "connect", which a comparison of C strings would overlook.
    const std::string names[] = {
        "Connect",
        "set_routf",
        "set_output_limite",
        "abcdefghijklmnopq",
        "",
        "sessions ",
        "sessions\n",
        "list_interfaces_",
        "set_channel_volumes",
        "call",
        "remote_start",
        std::string(20, 'x'),
        std::string("connect\0", 8),
        "set_",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The answer repeats the name exactly as it was sent, including a trailing newline or zero
        // byte.
        EXPECT_EQ(x.run(name, {{"channel", "x"}}), command_error(std::string(kUnknown) + name));
    }
}

// The table holds 52 commands (checked when compiling), so these are all of them.
TEST(Dispatcher, KnowsAllFiftyTwoNames) {
    // Declared before the executor so that it is destroyed after it; the home folder must stay in
    // place for as long as commands can run.
    ScopedHome home;
    Executor x(0, 0);
    // Ordered by length, shortest first, which makes it easier to find where a new command
    // belongs. A new command needs an entry here and a higher count below.
    const std::vector<std::string_view> names = {
        "connect",
        "discover",
        "sessions",
        "set_route",
        "save_slot",
        "disconnect",
        "backup_amp",
        "mute_groups",
        "recall_slot",
        "session_info",
        "set_amp_gain",
        "set_input_eq",
        "load_eq_file",
        "save_eq_file",
        "list_backups",
        "select_device",
        "load_fir_file",
        "save_fir_file",
        "list_eq_files",
        "set_output_eq",
        "prepare_clone",
        "restore_clone",
        "discard_clone",
        "set_mute_saved",
        "set_input_mute",
        "set_input_trim",
        "set_fir_bypass",
        "set_output_fir",
        "list_fir_files",
        "parse_fir_text",
        "list_interfaces",
        "set_output_mute",
        "set_device_name",
        "set_output_gain",
        "set_output_gate",
        "set_input_delay",
        "read_output_fir",
        "eq_bypass_groups",
        "set_output_phase",
        "set_speaker_name",
        "set_output_delay",
        "reset_output_fir",
        "set_channel_volume",
        "set_output_limiter",
        "read_output_preset",
        "save_output_preset",
        "read_system_preset",
        "save_system_preset",
        "request_slot_names",
        "set_eq_bypass_saved",
        "list_output_presets",
        "list_system_presets",
    };
    // A name listed twice would hide a missing one while the count still looked right. 52
    // different names, each known to a table of 52, mean that the list and the table agree.
    ASSERT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 52u);
    for (std::string_view name : names) {
        // Many of these calls may fail, since the same three strings go to every command. The test
        // only asks that the failure is not the unknown-command text.
        EXPECT_FALSE(unknown(x.run(name, json::array({"127.0.0.1", "x", "y"})))) << name;
    }
}

TEST(Dispatcher, CommandsWithoutARecordIgnoreTheirArguments) {
    ScopedHome home;
    Executor x(0, 0);
    // A fixed adapter list keeps list_interfaces independent of the machine running the test, so
    // repeated answers can be compared.
    x.app.adapters = [] {
        return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{
            {.name = "eth0", .addresses = {{.family = AF_INET, .ipv4 = 0xC0A80114}}}});
    };
    const char* commands[] = {"sessions",         "session_info",        "mute_groups",
                              "eq_bypass_groups", "list_backups",        "list_eq_files",
                              "list_fir_files",   "list_output_presets", "list_system_presets",
                              "list_interfaces"};
    // One value of each awkward kind, including an object whose deviceIp is a number. None of them
    // may change the answer or turn it into an argument error.
    const json arguments[] = {5, "text", json::array({1, 2}), {{"x", 1}}, {{"deviceIp", 17}}, true};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        const auto plain = x.run(command);
        // The plain answer must be a success first. Otherwise two equal errors would pass the
        // comparison below.
        ASSERT_TRUE(plain) << plain.error();
        for (const auto& args : arguments) EXPECT_EQ(x.run(command, args), plain) << args.dump();
    }
}

TEST(Dispatcher, AnUnreadableTargetMeansTheSelectedAmplifier) {
    Executor x(own_net().k(), 2);
    ASSERT_TRUE(x.ready());
    // The order matters: the amplifier connected last is the selected one, so amplifier 0 is where
    // writes without a readable target must go.
    x.connect(1);
    x.connect(0);
    // The array and the object both contain amplifier 1's address. If the reader dug the text out
    // of them, the write would reach amplifier 1 and the checks at the end would fail.
    const json targets[] = {17, nullptr, json::array({x.amp_text(1)}), {{"ip", x.amp_text(1)}}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.dump());
        EXPECT_EQ(x.run("set_output_mute", {{"channel", 1}, {"flag", true}, {"deviceIp", target}}),
                  CommandResult(nullptr));
    }
    // A target that is text counts as readable, so it is checked as an address and refused when
    // malformed. It does not fall back to the selected amplifier.
    EXPECT_EQ(x.run("set_output_mute", {{"channel", 1}, {"flag", true}, {"deviceIp", ""}}),
              command_error("Ungültige IP-Adresse: "));
    // The array form carries the target too: [deviceIp] for records of one field.
    EXPECT_EQ(x.run("request_slot_names", json::array({x.amp_text(1)})), CommandResult(nullptr));

    // Waits for at least one message instead of four, so the test does not depend on how many
    // messages the four equal writes lead to.
    ASSERT_TRUE(x.amp(0).recorder().wait_until(
        [](const auto& messages) {
            return std::ranges::count_if(
                       messages, [](const auto& m) { return m.message.code == 0x010A; }) >= 1;
        },
        kPatience));
    ASSERT_TRUE(x.amp(1).recorder().wait_for(0x023B, 1, kPatience));
    // Moves the clock on before the exact checks, so that a message still waiting to go out to the
    // wrong amplifier has a chance to be recorded.
    x.advance(100ms);
    // Each also holds for an empty list, so this check means something only because of the wait
    // for a first message above.
    EXPECT_THAT(command_codes(x.amp(0).recorder()), ::testing::Each(0x010A));
    EXPECT_THAT(command_codes(x.amp(1).recorder()), ::testing::ElementsAre(0x023B));
}

// Bad input from the page: each case answers its exact text and nothing reaches the
// amplifier.
TEST(Dispatcher, BadArgumentsAnswerTheirTextAndSendNothing) {
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());
    x.connect();
    // Each row gives a label, a command, its arguments and the text after the common prefix. The
    // number cases sit outside their type: 256 is one past the u8 limit of 255, and -200 is below
    // the i8 limit of -128. 2.0 is refused for an integer although it is whole. "flag" and "muted"
    // name the same field, so giving both is a duplicate even though the keys differ. In the array
    // form, position decides the field, and both too few and too many elements are errors.
    const Refusal cases[] = {
        // Not an object or array.
        {"null", "set_channel_volume", nullptr, "invalid type: null, expected struct ChannelDb"},
        {"number", "set_output_mute", 3, "invalid type: integer `3`, expected struct ChannelFlag"},
        {"text", "set_route", "1/2", "invalid type: string \"1/2\", expected struct Route"},
        {"boolean", "set_output_limiter", true,
         "invalid type: boolean `true`, expected struct Limiter"},
        // Missing keys.
        {"empty object", "set_channel_volume", json::object(), "missing field `channel`"},
        {"no flag", "set_input_mute", {{"channel", 0}}, "missing field `flag`"},
        {"no change", "set_output_eq", {{"channel", 0}, {"band", 1}}, "missing field `change`"},
        {"no field",
         "set_output_gate",
         {{"channel", 0}, {"edit", {{"value", true}}}},
         "missing field `field`"},
        {"target only", "set_device_name", {{"deviceIp", x.amp_text()}}, "missing field `name`"},
        // Wrong kinds.
        {"channel as text",
         "set_output_gain",
         {{"channel", "1"}, {"db", 0}},
         "invalid type: string \"1\", expected u8"},
        {"db as text",
         "set_amp_gain",
         {{"channel", 1}, {"db", "40"}},
         "invalid type: string \"40\", expected f32"},
        {"flag as number",
         "set_output_phase",
         {{"channel", 1}, {"flag", 1}},
         "invalid type: integer `1`, expected a boolean"},
        {"name as number",
         "set_speaker_name",
         {{"channel", 1}, {"name", 17}},
         "invalid type: integer `17`, expected a string"},
        {"edit as text",
         "set_output_gate",
         {{"channel", 0}, {"edit", "on"}},
         "invalid type: string \"on\", expected internally tagged enum GateEdit"},
        {"unknown variant",
         "set_output_eq",
         {{"channel", 0}, {"band", 1}, {"change", {{"field", "gain"}}}},
         "unknown variant `gain`, expected one of `kind`, `boost`, `freq`, `q`, `bypass`"},
        // Integers out of range, and floats where integers belong.
        {"channel 256",
         "set_channel_volume",
         {{"channel", 256}, {"db", 0}},
         "invalid value: integer `256`, expected u8"},
        {"channel -1",
         "set_channel_volume",
         {{"channel", -1}, {"db", 0}},
         "invalid value: integer `-1`, expected u8"},
        {"slot 2.0",
         "recall_slot",
         {{"slot", 2.0}},
         "invalid type: floating point `2.0`, expected u8"},
        {"band 1.5",
         "set_input_eq",
         {{"input", 0}, {"band", 1.5}, {"change", {{"field", "q"}, {"value", 1}}}},
         "invalid type: floating point `1.5`, expected u8"},
        {"fractional attack",
         "set_output_limiter",
         {{"channel", 0}, {"change", {{"field", "rms_attack"}, {"value", 1.5}}}},
         "invalid type: floating point `1.5`, expected i16"},
        {"gate threshold -200",
         "set_output_gate",
         {{"channel", 0}, {"edit", {{"field", "threshold"}, {"value", -200}}}},
         "invalid value: integer `-200`, expected i8"},
        // Aliases set one field once.
        {"two aliases",
         "set_output_mute",
         {{"channel", 0}, {"flag", true}, {"muted", false}},
         "duplicate field `flag`"},
        // Array form.
        {"short array", "set_route", json::array({0, 1, true}),
         "invalid length 3, expected struct Route with 4 elements"},
        {"long array", "set_channel_volume", json::array({0, 1, 2}),
         "invalid length 3, expected fewer elements in array"},
    };
    expect_refusals(x, cases, "Ungültige Argumente: ");
    // Extra keys are no fault: the write goes out.
    EXPECT_EQ(x.run("set_channel_volume",
                    {{"channel", 0}, {"db", -1}, {"colour", {{"r", 1}}}, {"zz", nullptr}}),
              CommandResult(nullptr));
    // This accepted write is also the control for the refusals: it shows that the connection works
    // and that a message would have been recorded.
    ASSERT_TRUE(x.amp().recorder().wait_for(0x0109, 1, kPatience));
    x.advance(100ms);
    // Exactly one message in the whole test, so none of the refused cases above left anything
    // behind on the amplifier.
    EXPECT_THAT(command_codes(x.amp().recorder()), ::testing::ElementsAre(0x0109));
}

// Shows which checks run before the lock is taken and which commands work without it. Moving a
// check across the lock changes the answers expected here.
TEST(Dispatcher, ABrokenLockStopsEveryCommandThatNeedsTheState) {
    ScopedHome home;
    Executor x(0, 0);
    // An empty adapter list is a valid result, so list_interfaces can answer with an empty array
    // further down.
    x.app.adapters = [] {
        return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{});
    };
    break_lock(x.active);

    // The arguments are read before the lock is looked at.
    EXPECT_EQ(x.run("set_output_mute", {{"flag", true}}),
              command_error("Ungültige Argumente: missing field `channel`"));

    struct Case {
        const char* command;
        json args;
    };
    // The arguments here are well formed, so the lock is the only reason left to refuse. Both
    // reading and changing commands are listed, with and without a target amplifier.
    const Case locked[] = {
        {"sessions", nullptr},
        {"session_info", nullptr},
        {"mute_groups", nullptr},
        {"eq_bypass_groups", nullptr},
        {"set_mute_saved", {{"key", "a"}, {"saved", {true, false, true, false}}}},
        {"set_eq_bypass_saved", {{"key", "a"}, {"bands", {1, 2}}}},
        {"set_output_mute", {{"channel", 1}, {"flag", true}}},
        {"set_device_name", {{"name", "x"}}},
        {"request_slot_names", nullptr},
        {"save_output_preset", {{"channel", 0}, {"file", "f"}, {"ways", "2"}}},
        {"save_system_preset", {{"file", "f"}}},
    };
    for (const auto& c : locked) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(x.run(c.command, c.args), command_error("Sitzung nicht verfügbar"));
    }
    // The key and band checks come before the lock.
    EXPECT_EQ(x.run("set_mute_saved", {{"key", ""}, {"saved", nullptr}}),
              command_error("Ungültiger Schlüssel"));
    // Key and band are both bad here, and the key's text is the one answered, so the key is
    // checked first. The next call has a good key and gets as far as the band check.
    EXPECT_EQ(x.run("set_eq_bypass_saved", {{"key", ""}, {"bands", {9}}}),
              command_error("Ungültiger Schlüssel"));
    EXPECT_EQ(x.run("set_eq_bypass_saved", {{"key", "a"}, {"bands", {9}}}),
              command_error("Ungültige Bänder"));
    // From here on the commands work on files or adapters only, so the broken lock does not touch
    // them.
    EXPECT_TRUE(x.run("list_eq_files"));
    EXPECT_EQ(x.run("list_interfaces"), CommandResult(json::array()));
    const auto preset = x.run("read_output_preset", {{"name", "missing"}});
    ASSERT_FALSE(preset);
    // This command fails for its own reason, the missing file, and not because of the lock. Only
    // the start of the text is compared.
    EXPECT_THAT(preset.error(), StartsWith("missing: "));
}

TEST(Dispatcher, ListsTheInterfacesOfItsAdapterSource) {
    Executor x(0, 0);
    x.app.adapters = [] {
        return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{
            {.name = "eth0", .addresses = {{.family = AF_INET, .ipv4 = 0xC0A80114}}},
            {.name = "lo", .addresses = {{.family = AF_INET, .ipv4 = 0x7F000001}}},
            {.name = "link", .addresses = {{.family = AF_INET, .ipv4 = 0xA9FE0A05}}},
        });
    };
    const auto rows = x.run("list_interfaces");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(rows->dump(),
              R"([{"ip":"169.254.10.5","name":"link"},{"ip":"192.168.1.20","name":"eth0"}])");

    // The number in the failed result is carried into the error text, so 5 appears again after
    // getifaddrs.
    x.app.adapters = [] { return std::expected<std::vector<Adapter>, int>(std::unexpected(5)); };
    EXPECT_EQ(x.run("list_interfaces"),
              command_error("Schnittstellen nicht lesbar (getifaddrs 5)"));
}

// A fault inside a command (an exception, no user error) ends the call: it is no answer
// text, and a lock it held stays broken.
TEST(Dispatcher, AFaultEndsTheCallAndBreaksTheLockItHeld) {
    Executor x(0, 0);
    x.app.adapters = []() -> std::expected<std::vector<Adapter>, int> {
        throw std::runtime_error("adapter table gone");
    };
    // A try block instead of EXPECT_THROW, because the message is checked too: the exception must
    // arrive unchanged. If the call returns normally, the ADD_FAILURE line reports it.
    try {
        (void)x.run("list_interfaces");
        ADD_FAILURE() << "the fault became an answer";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "adapter table gone");
    }
    // That command takes no lock: the others go on.
    EXPECT_EQ(x.run("sessions"), CommandResult(json::array()));

    // Changes the state and then throws, which leaves it half updated; this is the situation the
    // broken mark guards against. The return type is written out because the body has no return
    // statement to deduce it from.
    const auto faulting = [](SessionState& state) -> CommandResult {
        state.selected_device = 1;
        throw std::logic_error("half done");
    };
    // The lock passes the exception on to its caller and also remembers it, which the next check
    // reads.
    EXPECT_THROW((void)x.active.lock(faulting), std::logic_error);
    EXPECT_TRUE(test::lock_broken(x.active));
    EXPECT_EQ(x.run("sessions"), command_error("Sitzung nicht verfügbar"));
    EXPECT_EQ(x.run("set_output_mute", {{"channel", 1}, {"flag", true}}),
              command_error("Sitzung nicht verfügbar"));
}

TEST(Dispatcher, TheGroupsAndPresetsReachTheirBodies) {
    ScopedHome home;
    Executor x(own_net().k());
    ASSERT_TRUE(x.ready());

    EXPECT_EQ(x.run("set_mute_saved", {{"key", "front"}, {"saved", {true, false, false, true}}}),
              CommandResult(nullptr));
    // The event carries the whole group table as compact JSON, not just the changed entry. With
    // one group saved, the two look alike.
    EXPECT_EQ(x.sink.payloads("amp:mutes"),
              std::vector<std::string>{R"({"front":[true,false,false,true]})"});
    EXPECT_EQ(x.run("mute_groups"), CommandResult(json({{"front", {true, false, false, true}}})));
    EXPECT_EQ(x.run("set_eq_bypass_saved", {{"key", "k"}, {"bands", {2}}}), CommandResult(nullptr));
    EXPECT_EQ(x.run("eq_bypass_groups"), CommandResult(json({{"k", {2}}})));

    // Presets need the addressed amplifier's state.
    const json output_preset = {{"channel", 1}, {"file", "Top"}, {"ways", "2"}};
    // Nothing is connected yet, so there is no dump to save from. The same arguments succeed after
    // the connect below.
    EXPECT_EQ(x.run("save_output_preset", output_preset), command_error("No dump, please connect"));
    EXPECT_EQ(x.run("save_system_preset", {{"file", "Hall"}}),
              command_error("No dump, please connect"));
    x.connect();
    json bad_target = output_preset;
    // The leading zero in the last part makes this text invalid as an address, so it is refused
    // before a session is looked for.
    bad_target["deviceIp"] = "1.2.3.04";
    EXPECT_EQ(x.run("save_output_preset", bad_target),
              command_error("Ungültige IP-Adresse: 1.2.3.04"));
    // A well-formed address with no session behind it gives the missing-dump text. It does not
    // fall back to the amplifier that is connected.
    bad_target["deviceIp"] = own_net().text(9);
    EXPECT_EQ(x.run("save_output_preset", bad_target), command_error("No dump, please connect"));

    const auto saved = x.run("save_output_preset", output_preset);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["name"], "Top");
    // The answer's path must lead to a real file, so this checks the write itself and not only the
    // reply.
    EXPECT_TRUE(std::filesystem::exists((*saved)["path"].get<std::string>()));
    const auto system = x.run("save_system_preset", {{"file", "Hall"}, {"deviceIp", x.amp_text()}});
    ASSERT_TRUE(system) << system.error();
    const auto read = x.run("read_system_preset", {{"name", "Hall"}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["compared"], true);
    EXPECT_EQ((*read)["untransferable"], json::array());
    // Saving and reading presets works from the state already held, so no command goes out to the
    // amplifier.
    EXPECT_THAT(command_codes(x.amp().recorder()), IsEmpty());
}

// Window and tablets at once, while sessions start and stop: every answer is a value or
// one of the texts a race can give, and nothing hangs or breaks.
// Holds every "amp:mutes" event at its gate.
class HeldMutesSink final : public EventSink {
public:
    // Blocks the emitting thread until the gate opens, which freezes a command in the middle of
    // its emit. Events with other names pass straight through.
    void emit(std::string_view name, std::string_view) override {
        if (name == "amp:mutes") gate.pass();
    }

    test::Gate gate;
};

TEST(Dispatcher, AGroupChangeWritesAndEmitsWithoutTheLock) {
    ScopedHome home;
    // The sink, clock and session are declared before the futures, which use them by reference.
    // Locals are destroyed in reverse order, and a future from std::async waits for its thread, so
    // these objects outlive the threads.
    HeldMutesSink sink;
    ManualClock clock;
    const AppHandle app{.events = sink, .clock = clock};
    ActiveSession active;
    const json change = {{"key", "A"}, {"saved", {true, false, true, false}}};
    // Needs a thread of its own, since the emit blocks until this test opens the gate. The async
    // policy matters: a deferred call would start only at get() and would never arrive at the
    // gate.
    auto changing = std::async(std::launch::async, [&] {
        return dispatch_command(app, active, "set_mute_saved", change);
    });
    ASSERT_TRUE(sink.gate.await_arrivals(1, kPatience));

    // The listener holds its event; the file is written already, other commands go on.
    EXPECT_EQ(test::read_text(home.home() / ".local/share/local.qor/mute-groups.json"),
              "{\n  \"A\": [\n    true,\n    false,\n    true,\n    false\n  ]\n}");
    // Both commands need the state lock. If the change still held it while emitting, neither could
    // finish before the gate opens.
    auto listing = std::async(std::launch::async,
                              [&] { return dispatch_command(app, active, "sessions", nullptr); });
    auto groups = std::async(std::launch::async,
                             [&] { return dispatch_command(app, active, "mute_groups", nullptr); });
    // A safety net against a hung test, not a timing goal: a held lock never answers.
    const bool answered = listing.wait_for(kPatience) == std::future_status::ready &&
                          groups.wait_for(kPatience) == std::future_status::ready;
    // Opened before the results are checked, so a failed assertion that leaves the test early does
    // not strand the changing thread at the gate.
    sink.gate.open();
    EXPECT_TRUE(answered);
    auto rows = listing.get();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(command_reply_text(rows), R"({"ok":[]})");
    // The state held the new group while its event was still being delivered.
    EXPECT_EQ(groups.get(), CommandResult(json({{"A", {true, false, true, false}}})));
    EXPECT_EQ(changing.get(), CommandResult(nullptr));
}

TEST(Dispatcher, ManyCallersWhileSessionsStartAndStop) {
    ScopedHome home;
    // The two executors use different local addresses, so a connect can switch between them. The
    // commands all run on x; the other executor supplies the second address and its amplifier.
    Executor x(own_net().k(0), 2);
    Executor other(own_net().k(1));
    ASSERT_TRUE(x.ready() && other.ready());
    x.app.adapters = [] {
        return std::expected<std::vector<Adapter>, int>(std::vector<Adapter>{});
    };

    // The first two entries share a local address and differ in the amplifier; the third changes
    // both.
    const json connects[] = {
        {{"localIp", x.local_text()}, {"deviceIp", x.amp_text(0)}},
        {{"localIp", x.local_text()}, {"deviceIp", x.amp_text(1)}},
        {{"localIp", other.local_text()}, {"deviceIp", other.amp_text()}},
    };
    struct Call {
        const char* command;
        json args;
    };
    const Call calls[] = {
        {"set_channel_volume", {{"channel", 0}, {"db", -3}}},
        {"set_output_mute", {{"channel", 1}, {"flag", true}, {"deviceIp", x.amp_text(1)}}},
        {"set_device_name", {{"name", "Busy"}}},
        {"sessions", nullptr},
        {"session_info", nullptr},
        {"select_device", {{"deviceIp", x.amp_text(0)}}},
        {"mute_groups", nullptr},
        {"list_interfaces", nullptr},
        {"request_slot_names", nullptr},
        {"disconnect", {{"deviceIp", x.amp_text(1)}}},
    };
    // Errors that a correct program can give when a session ends between two calls. Another text,
    // such as the one for a broken lock, counts as a failure.
    const std::set<std::string> race_texts = {"Nicht verbunden", "Sitzung ist beendet"};

    std::mutex mutex;
    std::vector<std::string> unexpected;
    // Runs on the worker threads and collects failures for one check at the end. The mutex is
    // taken only for an unexpected error, so the usual path does not make the callers wait for
    // each other.
    const auto check = [&](const char* command, const CommandResult& result) {
        if (result || race_texts.contains(result.error()) ||
            result.error().starts_with("Keine laufende Sitzung mit ")) {
            return;
        }
        std::lock_guard lock(mutex);
        unexpected.push_back(fmt::format("{}: {}", command, result.error()));
    };

    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    // Each connecting thread makes 100 attempts, a quarter of the rounds used by the callers
    // below.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds / 4; ++i) {
                // Mostly the same local address, now and then the other one.
                check("connect", x.run("connect", connects[i % 5 == 4 ? 2 : (i + t) % 2]));
                if (i % 7 == 6)
                    check("disconnect", x.run("disconnect", {{"deviceIp", x.amp_text(0)}}));
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // 7 and the table size 10 share no factor, so ten rounds visit each call once:
                // thread 0 goes 0, 7, 4, 1, 8, 5, 2, 9, 6, 3. If the table grows to a multiple of
                // 7, some calls are no longer reached by a given thread.
                const Call& call = calls[(i * 7 + t) % std::size(calls)];
                check(call.command, x.run(call.command, call.args));
            }
        });
    }
    // After the joins no other thread touches the list of errors, so it can be read without the
    // mutex.
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(unexpected, IsEmpty());
    EXPECT_FALSE(test::lock_broken(x.active));

    // Still usable afterwards, on a fresh session.
    ASSERT_TRUE(test::with_state(x.active, stop_recorded_session));
    x.connect(0);
    EXPECT_EQ(x.run("set_channel_volume", {{"channel", 0}, {"db", -3}}), CommandResult(nullptr));
}

// The window's and the tablets' replies are one text, with the tablets' id; a value
// written as JSON text goes in as it stands.
TEST(CommandReply, IsTheSameTextForTheWindowAndTheTablets) {
    struct Case {
        const char* name;
        CommandResult outcome;
        const char* window;
        const char* tablet;  // id 7
    };
    // Keys come out in alphabetical order, so "error" stands before "id" and "id" before "ok". The
    // text row keeps 1.0 as written, since it is inserted and not rebuilt. The stray byte 0xFF
    // becomes the replacement character, bytes EF BF BD, so a bad string still gives valid JSON
    // instead of an exception.
    const Case cases[] = {
        {"null", nullptr, R"({"ok":null})", R"({"id":7,"ok":null})"},
        {"tree", json{{"b", 1}, {"a", 0.5}}, R"({"ok":{"a":0.5,"b":1}})",
         R"({"id":7,"ok":{"a":0.5,"b":1}})"},
        {"text", json_text_value(R"([{"x":1.0}])"), R"({"ok":[{"x":1.0}]})",
         R"({"id":7,"ok":[{"x":1.0}]})"},
        {"error", command_error("Nicht verbunden"), R"({"error":"Nicht verbunden"})",
         R"({"error":"Nicht verbunden","id":7})"},
        {"invalid UTF-8", json("a\xFF"), "{\"ok\":\"a\xEF\xBF\xBD\"}",
         "{\"id\":7,\"ok\":\"a\xEF\xBF\xBD\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_reply_text(c.outcome), c.window) << c.name;
        EXPECT_EQ(command_reply_text(c.outcome, 7), c.tablet) << c.name;
    }
    // A value made from JSON text gives that text back unchanged, while an ordinary binary value
    // gives none. This keeps plain bytes from being pasted into a reply as JSON.
    EXPECT_EQ(json_text_of(json_text_value("[]")), "[]");
    EXPECT_EQ(json_text_of(json::binary({1, 2})), std::nullopt);  // bytes of no subtype
    // Here the text is parsed into a normal tree, for callers that want to look inside the value.
    EXPECT_EQ(result_tree(json_text_value(R"({"a":[1]})")), json({{"a", {1}}}));
}

}  // namespace
}  // namespace qor
