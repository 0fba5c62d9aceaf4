/*
 * Reads command argument records from JSON and checks the values, the defaults and the exact
 * refusal texts. Two helpers wrap args_from_value for a record type R: one turns the outcome into
 * text for the table of faults, the other insists on success and returns the record for
 * comparison. Records are read from an object by key and, for many types, from an array by
 * position, and the tests cover where the two forms differ. The target address is read separately
 * by read_target, which reports no error, just an address or none.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qor {
namespace {

using nlohmann::json;

// The reader's message, or "read" when the record was read.
template <class R>
std::string message_of(const json& args) {
    auto record = args_from_value<R>(args);
    return record ? "read" : record.error();
}

// On a failed read the test is marked as failed and a default R comes back, so the comparison at
// the call still runs instead of reading a value that is not there.
template <class R>
R read_ok(const char* text) {
    auto record = args_from_value<R>(json::parse(text));
    EXPECT_TRUE(record) << text << ": " << (record ? "" : record.error());
    return record ? *record : R{};
}

TEST(Args, RefusesBadArgumentsWithTheReadersMessage) {
    struct Case {
        const char* name;
        // A pointer to message_of<R> lets rows for different record types share one table, as the
        // type is fixed when the row is written.
        std::string (*read)(const json&);
        const char* args;
        const char* message;
    };
    // Number kinds follow the JSON text: 2.0 and 1e1 are floating point and refused for u8 even
    // though they are whole, while 18446744073709551615 is still an integer and fails by its
    // range. Faults have an order: a bad value is reported ahead of a missing field, missing
    // fields in the order of the record, and bad values in the byte order of the keys, since the
    // parsed object sorts them. So output 300 and levelDb "x" give the levelDb message, though
    // output comes first in the text.
    const Case cases[] = {
        // The arguments themselves.
        {"null", message_of<ChannelDb>, "null", "invalid type: null, expected struct ChannelDb"},
        {"string", message_of<ChannelDb>, R"("x")",
         "invalid type: string \"x\", expected struct ChannelDb"},
        {"number", message_of<ChannelDb>, "5",
         "invalid type: integer `5`, expected struct ChannelDb"},
        {"limiter's own name", message_of<LimiterArg>, "true",
         "invalid type: boolean `true`, expected struct Limiter"},
        {"empty object", message_of<ChannelDb>, "{}", "missing field `channel`"},
        // Integers 0..255.
        {"channel 256", message_of<ChannelDb>, R"({"channel":256,"db":0})",
         "invalid value: integer `256`, expected u8"},
        {"channel -1", message_of<ChannelDb>, R"({"channel":-1,"db":0})",
         "invalid value: integer `-1`, expected u8"},
        {"channel 1.5", message_of<ChannelDb>, R"({"channel":1.5,"db":0})",
         "invalid type: floating point `1.5`, expected u8"},
        {"channel 2.0", message_of<ChannelDb>, R"({"channel":2.0,"db":0})",
         "invalid type: floating point `2.0`, expected u8"},
        {"channel 1e1", message_of<SlotArg>, R"({"slot":1e1})",
         "invalid type: floating point `10.0`, expected u8"},
        {"channel as digits", message_of<ChannelDb>, R"({"channel":"1","db":0})",
         "invalid type: string \"1\", expected u8"},
        {"huge integer", message_of<SlotArg>, R"({"slot":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected u8"},
        // Other kinds.
        {"db as string", message_of<ChannelDb>, R"({"channel":1,"db":"3"})",
         "invalid type: string \"3\", expected f32"},
        {"db null", message_of<ChannelDb>, R"({"channel":1,"db":null})",
         "invalid type: null, expected f32"},
        {"flag as number", message_of<ChannelFlag>, R"({"channel":1,"flag":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"ip as number", message_of<DeviceIp>, R"({"deviceIp":17})",
         "invalid type: integer `17`, expected a string"},
        {"name as object", message_of<NameArg>, R"({"name":{}})",
         "invalid type: map, expected a string"},
        {"overwrite null", message_of<SaveSystem>, R"({"file":"a","overwrite":null})",
         "invalid type: null, expected a boolean"},
        {"taps null", message_of<FirFile>, R"({"name":"a","taps":null})",
         "invalid type: null, expected a sequence"},
        {"tap as string", message_of<FirArg>, R"({"channel":0,"name":"a","taps":[1,"a"]})",
         "invalid type: string \"a\", expected f32"},
        {"saved of three", message_of<SetMuteSaved>, R"({"key":"k","saved":[true,true,true]})",
         "invalid length 3, expected an array of length 4"},
        {"saved of five", message_of<SetMuteSaved>,
         R"({"key":"k","saved":[true,true,true,true,true]})",
         "invalid length 5, expected fewer elements in array"},
        {"saved of integers", message_of<SetMuteSaved>, R"({"key":"k","saved":[1,0,0,0]})",
         "invalid type: integer `1`, expected a boolean"},
        {"saved as text", message_of<SetMuteSaved>, R"({"key":"k","saved":"x"})",
         "invalid type: string \"x\", expected an array of length 4"},
        {"band 256", message_of<SetEqBypassSaved>, R"({"key":"k","bands":[1,256]})",
         "invalid value: integer `256`, expected u8"},
        {"bands as text", message_of<SetEqBypassSaved>, R"({"key":"k","bands":"1"})",
         "invalid type: string \"1\", expected a sequence"},
        // Missing, duplicate and the order of faults.
        {"flag missing", message_of<ChannelFlag>, R"({"channel":1})", "missing field `flag`"},
        {"flag twice", message_of<ChannelFlag>, R"({"channel":1,"flag":true,"muted":false})",
         "duplicate field `flag`"},
        {"muted and inverted", message_of<ChannelFlag>,
         R"({"channel":1,"inverted":true,"muted":true})", "duplicate field `flag`"},
        {"route without output", message_of<Route>, R"({"input":0,"enabled":true,"levelDb":0})",
         "missing field `output`"},
        {"bad value before missing", message_of<Connect>, R"({"localIp":1})",
         "invalid type: integer `1`, expected a string"},
        {"first missing in field order", message_of<CloneArgs>, R"({"name":"n"})",
         "missing field `deviceIp`"},
        {"first bad key in byte order", message_of<Route>,
         R"({"output":300,"levelDb":"x","input":0,"enabled":true})",
         "invalid type: string \"x\", expected f32"},
        {"overwrite alone", message_of<SaveSystem>, R"({"overwrite":true})",
         "missing field `file`"},
        // Array form.
        {"array too short", message_of<ChannelDb>, "[1]",
         "invalid length 1, expected struct ChannelDb with 2 elements"},
        {"array too long", message_of<ChannelDb>, "[1,2,3]",
         "invalid length 3, expected fewer elements in array"},
        {"bad element before length", message_of<ChannelDb>, R"(["a"])",
         "invalid type: string \"a\", expected u8"},
        {"route of three", message_of<Route>, "[0,0,true]",
         "invalid length 3, expected struct Route with 4 elements"},
        {"one-field record empty", message_of<LocalIp>, "[]",
         "invalid length 0, expected struct LocalIp with 1 element"},
        {"limiter short", message_of<LimiterArg>, "[0]",
         "invalid length 1, expected struct Limiter with 2 elements"},
        {"mute key alone", message_of<SetMuteSaved>, R"(["k"])",
         "invalid length 1, expected struct SetMuteSaved with 2 elements"},
        {"save system empty", message_of<SaveSystem>, "[]",
         "invalid length 0, expected struct SaveSystem with 2 elements"},
        {"save system long", message_of<SaveSystem>, R"(["a",true,1])",
         "invalid length 3, expected fewer elements in array"},
        // The preset with its speaker description.
        {"preset as array", message_of<SavePreset>, R"([0,"f",false,"","","","2",""])",
         "invalid type: sequence, expected struct SavePreset"},
        {"preset without channel", message_of<SavePreset>, R"({"file":"f","ways":5})",
         "missing field `channel`"},
        {"preset without ways", message_of<SavePreset>, R"({"channel":0,"file":"f"})",
         "missing field `ways`"},
        {"ways as number", message_of<SavePreset>, R"({"channel":0,"file":"f","ways":2})",
         "invalid type: integer `2`, expected a string"},
        // An edit's fault is the record's.
        {"edit as text", message_of<Gate>, R"({"channel":0,"edit":"on"})",
         "invalid type: string \"on\", expected internally tagged enum GateEdit"},
        {"edit missing", message_of<OutputEq>, R"({"channel":0,"band":1})",
         "missing field `change`"},
    };
    for (const Case& c : cases) {
        // The array rows show a similar order: elements are read before a short length is judged,
        // so ["a"] for ChannelDb fails on the text and not on the length 1.
        EXPECT_EQ(c.read(json::parse(c.args)), c.message) << c.name;
    }
}

TEST(Args, ReadsTheFlagUnderEachAliasAndInArrayForm) {
    // flag, muted and inverted fill the same field, and so naming two of them counts as a
    // duplicate even when the values agree, as with inverted and muted both true above.
    for (const char* text : {R"({"channel":1,"flag":true})", R"({"channel":1,"muted":true})",
                             R"({"channel":1,"inverted":true})", "[1,true]"}) {
        EXPECT_EQ(read_ok<ChannelFlag>(text), (ChannelFlag{1, true})) << text;
    }
}

TEST(Args, ReadsNumbersAndIgnoresExtraKeys) {
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":255,"db":3})"), (ChannelDb{255, 3.0f}));
    // Keys the record does not know are skipped, which lets deviceIp travel in the same object as
    // the command's own arguments.
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":1,"db":-6.5,"deviceIp":"10.0.0.2","x":null})"),
              read_ok<ChannelDb>("[1,-6.5]"));
    // The number is rounded to a float, so it equals the literal 0.1f; a comparison with the
    // double 0.1 would fail.
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":0,"db":0.1})").db, 0.1f);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Numbers far beyond the float range are not refused; they become an infinity of the same
    // sign, so code that uses the field can meet one.
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":0,"db":1e39})").db, kInfinity);
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":0,"db":-1e39})").db, -kInfinity);
    // Above the largest float but nearer to it than to infinity.
    EXPECT_EQ(read_ok<ChannelDb>(R"({"channel":0,"db":3.4028235e38})").db,
              std::numeric_limits<float>::max());
    EXPECT_EQ(read_ok<Route>(R"([3,2,true,-80])"), (Route{3, 2, true, -80.0f}));
    EXPECT_EQ(read_ok<Trim>(R"({"db":-1,"input":2,"sourceDelayMs":0.5})"), (Trim{2, -1.0f, 0.5f}));
}

TEST(Args, OptionalFieldsTakeTheirDefaults) {
    // SaveSystem may leave out its last element, and overwrite is then false. SetMuteSaved may
    // leave out saved in the object form but needs both elements in the array form, where null
    // stands for none. The null is accepted there because the field is optional; overwrite has a
    // default instead and refuses null.
    EXPECT_EQ(read_ok<SaveSystem>(R"(["a"])"), (SaveSystem{"a", false}));
    EXPECT_EQ(read_ok<SaveSystem>(R"({"file":"a"})"), (SaveSystem{"a", false}));
    EXPECT_EQ(read_ok<SaveSystem>(R"(["a",true])"), (SaveSystem{"a", true}));
    EXPECT_EQ(read_ok<SetMuteSaved>(R"({"key":"k"})"), (SetMuteSaved{"k", std::nullopt}));
    EXPECT_EQ(read_ok<SetMuteSaved>(R"(["k",null])"), (SetMuteSaved{"k", std::nullopt}));
    EXPECT_EQ(read_ok<SetMuteSaved>(R"({"key":"k","saved":[true,false,true,false]})").saved,
              (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(read_ok<SetEqBypassSaved>(R"({"key":"k","bands":[0,9,255]})").bands,
              (std::vector<std::uint8_t>{0, 9, 255}));
    EXPECT_EQ(read_ok<SetEqBypassSaved>(R"({"key":"k"})").bands, std::nullopt);
    // An empty list passes here; the number of taps is judged later, by the upload command.
    EXPECT_TRUE(read_ok<FirFile>(R"({"name":"","taps":[]})").taps.empty());
}

TEST(Args, ReadsThePresetWithItsSpeakerDescription) {
    SavePreset expected;
    expected.channel = 2;
    expected.file = "Top";
    expected.ways = "2";
    expected.notes = "n";
    EXPECT_EQ(read_ok<SavePreset>(
                  R"({"channel":2,"file":"Top","ways":"2","notes":"n","deviceIp":"x","color":1})"),
              expected);
    expected.overwrite = true;
    expected.brand = "B";
    EXPECT_EQ(
        read_ok<SavePreset>(
            R"({"brand":"B","channel":2,"file":"Top","overwrite":true,"ways":"2","notes":"n"})"),
        expected);
}

TEST(Args, CarriesEditRecordsInBothForms) {
    const InputEq expected{0, 2, amp::EqChange{amp::EqChange::Freq{1000.0f}}};
    // The edit is itself a record with a tag: as an object, field names the kind and value carries
    // the number; as an array, the tag comes first. Both give a Freq of 1000, and the integer is
    // taken as a float.
    EXPECT_EQ(read_ok<InputEq>(R"({"input":0,"band":2,"change":{"field":"freq","value":1000}})"),
              expected);
    EXPECT_EQ(read_ok<InputEq>(R"([0,2,["freq",1000]])"), expected);
}

TEST(Args, TargetIsTheDeviceIpTextOrNone) {
    struct Case {
        const char* args;
        std::optional<std::string> target;
    };
    // Whatever has no usable address gives none rather than an error, so a deviceIp of 17 does not
    // stop a command here. An array counts when it holds a single string and nothing else; a
    // second element makes it none. An empty string is a target and stays distinct from none,
    // which matters where none falls back to the selected amplifier.
    const Case cases[] = {
        {R"({"deviceIp":"10.0.0.2","channel":1})", "10.0.0.2"},
        {R"({"deviceIp":""})", ""},
        {R"(["10.0.0.2"])", "10.0.0.2"},
        {R"({"deviceIp":17,"channel":0,"muted":true})", std::nullopt},
        {R"({"deviceIp":null})", std::nullopt},
        {"{}", std::nullopt},
        {"[null]", std::nullopt},
        {"[5]", std::nullopt},
        {R"(["10.0.0.2","x"])", std::nullopt},
        {"[]", std::nullopt},
        {"null", std::nullopt},
        {R"("10.0.0.2")", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_target(json::parse(c.args)), c.target) << c.args;
    }
}

}  // namespace
}  // namespace qor
