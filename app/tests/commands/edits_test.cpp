/*
 * Pins down how JSON edits become EqChange, LimiterEdit and GateEdit values, and which error text
 * a bad edit gives. An edit names its variant by a tag and comes either as an object with the tag
 * under `field`, or as an array with the tag first and the payload after it. One table runs
 * refusals through all three readers; the other two tests cover accepted edits up to the limits of
 * their number types. Messages are compared whole, so a change in wording or in the order of the
 * checks fails a row.
 */
#include "commands/edits.hpp"

#include <gtest/gtest.h>

namespace qor {
namespace {

using nlohmann::json;

// Brings the results of the three readers to one type, so they can share a table. An accepted edit
// turns into "read", which matches no expected message: a bad edit that gets through fails its row
// without error() being called on a success.
template <class R>
std::string message_of(Outcome<R> read) {
    return read ? "read" : read.error();
}

TEST(Edits, RefusesBadEditsWithTheReadersMessage) {
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing; with a capture the table would no longer compile.
        std::string (*read)(const json&);
        const char* value;
        const char* message;
    };
    auto eq = [](const json& v) { return message_of(parse_eq_change(v)); };
    auto limiter = [](const json& v) { return message_of(parse_limiter_edit(v)); };
    auto gate = [](const json& v) { return message_of(parse_gate_edit(v)); };
    // Rows with two faults fix the order of checks: the tag before the payload, an element before
    // the array's length. Members are checked in sorted order, as nlohmann::json stores them, so
    // `enabled` is refused before `kind` although written after it; with both missing, `kind` is
    // named. Array lengths leave out the tag: ["kind",3] has length 1. Numbers are range-checked,
    // not wrapped: cut to 16 bits, 70000 would pass as 4464.
    const Case cases[] = {
        {"not an object", eq, R"("freq")",
         "invalid type: string \"freq\", expected internally tagged enum EqChange"},
        {"null limiter", limiter, "null",
         "invalid type: null, expected internally tagged enum LimiterEdit"},
        {"no field", eq, R"({"value":1})", "missing field `field`"},
        {"empty array", gate, "[]", "missing field `field`"},
        {"tag a number", eq, R"({"field":2,"value":1})",
         "invalid type: integer `2`, expected variant identifier"},
        {"tag first in array", gate, "[true]",
         "invalid type: boolean `true`, expected variant identifier"},
        {"tag case", eq, R"({"field":"Freq","value":1})",
         "unknown variant `Freq`, expected one of `kind`, `boost`, `freq`, `q`, `bypass`"},
        {"tag blank", eq, R"({"field":"freq ","value":1})",
         "unknown variant `freq `, expected one of `kind`, `boost`, `freq`, `q`, `bypass`"},
        {"limiter tags", limiter, R"({"field":"x"})",
         "unknown variant `x`, expected one of `rms_threshold`, `rms_attack`, `rms_release`, "
         "`rms_bypass`, `rms_auto`, `peak_threshold`, `peak_hold`, `peak_decay`, "
         "`peak_bypass`, `load`"},
        {"gate tags", gate, R"(["off",true])",
         "unknown variant `off`, expected one of `on`, `threshold`"},
        {"tag before payload", eq, R"({"field":"nope","value":"x"})",
         "unknown variant `nope`, expected one of `kind`, `boost`, `freq`, `q`, `bypass`"},
        {"kind without enabled", eq, R"({"field":"kind","kind":2})", "missing field `enabled`"},
        {"kind without both", eq, R"({"field":"kind"})", "missing field `kind`"},
        {"bad value by key order", eq, R"({"field":"kind","kind":"x","enabled":0})",
         "invalid type: integer `0`, expected a boolean"},
        {"kind 256", eq, R"({"field":"kind","kind":256,"enabled":true})",
         "invalid value: integer `256`, expected u8"},
        {"bypass under value", eq, R"({"field":"bypass","value":true})", "missing field `bypass`"},
        {"attack above i16", limiter, R"({"field":"rms_attack","value":40000})",
         "invalid value: integer `40000`, expected i16"},
        {"attack far above", limiter, R"({"field":"rms_attack","value":70000})",
         "invalid value: integer `70000`, expected i16"},
        {"threshold below i8", gate, R"({"field":"threshold","value":-129})",
         "invalid value: integer `-129`, expected i8"},
        {"release fraction", limiter, R"({"field":"rms_release","value":1.5})",
         "invalid type: floating point `1.5`, expected u8"},
        {"release whole float", limiter, R"({"field":"rms_release","value":2.0})",
         "invalid type: floating point `2.0`, expected u8"},
        {"gate on as 1", gate, R"({"field":"on","value":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"boost as digits", eq, R"({"field":"boost","value":"3"})",
         "invalid type: string \"3\", expected f32"},
        {"kind array short", eq, R"(["kind",3])",
         "invalid length 1, expected struct variant EqChange::Kind with 2 elements"},
        {"boost array empty", eq, R"(["boost"])",
         "invalid length 0, expected struct variant EqChange::Boost with 1 element"},
        {"decay array empty", limiter, R"(["peak_decay"])",
         "invalid length 0, expected struct variant LimiterEdit::PeakDecay with 1 element"},
        {"threshold array empty", gate, R"(["threshold"])",
         "invalid length 0, expected struct variant GateEdit::Threshold with 1 element"},
        {"q array long", eq, R"(["q",1,2])", "invalid length 2, expected 1 element"},
        {"kind array long", eq, R"(["kind",1,true,3])", "invalid length 3, expected 2 elements"},
        {"element before count", eq, R"(["q","x",2])", "invalid type: string \"x\", expected f32"},
    };
    // Every value has to be well-formed JSON, because json::parse throws on anything else before a
    // reader sees it.
    for (const Case& c : cases) {
        EXPECT_EQ(c.read(json::parse(c.value)), c.message) << c.name;
    }
}

TEST(Edits, ReadsEqChangesInBothForms) {
    using Eq = amp::EqChange;
    struct Case {
        const char* value;
        Eq expected;
    };
    // Key order in an object is free, while an array gives `kind` before `enabled`. Members the
    // variant does not use are skipped without a type check: `bypass` ignores `value`, and `q`
    // puts up with a string under `enabled`. Whole numbers are accepted for a float, so 1000 reads
    // as 1000.0f.
    const Case cases[] = {
        {R"({"field":"freq","value":1000})", Eq{Eq::Freq{1000.0f}}},
        {R"(["freq",1000])", Eq{Eq::Freq{1000.0f}}},
        {R"({"enabled":false,"field":"kind","kind":2})", Eq{Eq::Kind{2, false}}},
        {R"(["kind",2,false])", Eq{Eq::Kind{2, false}}},
        {R"({"field":"bypass","bypass":true,"value":false})", Eq{Eq::Bypass{true}}},
        {R"({"field":"boost","value":3})", Eq{Eq::Boost{3.0f}}},
        {R"({"field":"boost","value":-0.5})", Eq{Eq::Boost{-0.5f}}},
        {R"({"field":"q","value":0.7,"enabled":"ignored"})", Eq{Eq::Q{0.7f}}},
    };
    for (const Case& c : cases) {
        auto read = parse_eq_change(json::parse(c.value));
        // Leaves the test before the dereference below if a row is refused. The streamed error()
        // is evaluated on failure alone, when there is an error to read.
        ASSERT_TRUE(read) << c.value << ": " << read.error();
        EXPECT_EQ(*read, c.expected) << c.value;
    }
}

TEST(Edits, ReadsLimiterAndGateEditsUpToTheirWidths) {
    using L = amp::LimiterEdit;
    using G = amp::GateEdit;
    EXPECT_EQ(*parse_limiter_edit(json::parse(R"({"field":"rms_attack","value":-5})")),
              L{L::RmsAttack{-5}});
    // The largest i16; the refusal table has 40000 for the other side of the limit.
    EXPECT_EQ(*parse_limiter_edit(json::parse(R"({"field":"peak_decay","value":32767})")),
              L{L::PeakDecay{32767}});
    // An integer 2 is taken where the table refuses 2.0: the kind of JSON number decides, not its
    // value.
    EXPECT_EQ(*parse_limiter_edit(json::parse(R"(["rms_release",2])")), L{L::RmsRelease{2}});
    EXPECT_EQ(*parse_limiter_edit(json::parse(R"({"field":"rms_auto","value":true})")),
              L{L::RmsAuto{true}});
    EXPECT_EQ(*parse_limiter_edit(json::parse(R"({"field":"load","value":8})")), L{L::Load{8.0f}});
    // The lowest i8; one less, -129, is refused in the table above.
    EXPECT_EQ(*parse_gate_edit(json::parse(R"({"field":"threshold","value":-128})")),
              G{G::Threshold{-128}});
    EXPECT_EQ(*parse_gate_edit(json::parse(R"({"field":"on","value":true,"x":[]})")),
              G{G::On{true}});
}

}  // namespace
}  // namespace qor
