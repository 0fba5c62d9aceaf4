// JSON readers of the edit records carried by the EQ, limiter and gate commands.
//
// An edit is an object whose key "field" holds the variant's tag text (kEqChangeTags,
// kLimiterEditTags, kGateEditTags) and whose other keys carry its payload, or an array
// of the tag followed by the payload fields in order. Payload keys:
//   EqChange:    kind {kind u8, enabled bool}; boost, freq, q {value f32};
//                bypass {bypass bool}
//   LimiterEdit: every variant {value}: f32 for the thresholds and load, i16 for
//                rms_attack, peak_hold and peak_decay, u8 for rms_release, bool otherwise
//   GateEdit:    on {value bool}; threshold {value i8}
// Failures, first met first:
//   not an object or array   "invalid type: <found>, expected internally tagged enum EqChange"
//   no "field" (empty array) "missing field `field`"
//   tag not a string         "invalid type: <found>, expected variant identifier"
//   unknown tag              "unknown variant `x`, expected one of `kind`, `boost`, ..."
//   payload value            the value reader's message (object: ascending key order)
//   missing payload key      "missing field `kind`" (in field order; other keys ignored)
//   array too short          "invalid length 1, expected struct variant EqChange::Kind
//                            with 2 elements"
//   array too long           "invalid length 2, expected 1 element"
// Whether a value suits the setting is the request builder's check, not the reader's.
#pragma once

#include <nlohmann/json.hpp>

#include "amp/messages.hpp"
#include "commands/arg_fields.hpp"

namespace qor {

Outcome<amp::EqChange> parse_eq_change(const nlohmann::json& value);
Outcome<amp::LimiterEdit> parse_limiter_edit(const nlohmann::json& value);
Outcome<amp::GateEdit> parse_gate_edit(const nlohmann::json& value);

}  // namespace qor
