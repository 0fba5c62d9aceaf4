/*
 * Turns each setting write into one protocol message and queues it for the session. The public
 * functions mostly just pass write_command_steps a check on the numbers, a builder for the message
 * and, where the answer is not null, a callback for after queueing. The lambdas capture the
 * arguments by reference, which holds because lock() runs them before the command returns. An
 * answer says only that the request was queued, not that the amplifier applied it.
 */
#include "commands/writes.hpp"

#include <fmt/format.h>

#include "amp/frame.hpp"
#include "amp/messages.hpp"
#include "amp/text.hpp"

namespace qor {

namespace {

using Check = std::optional<std::string>;

// `text` is a format passed in at run time, hence fmt::runtime, and may use one argument at most:
// more would throw. With kBadInput, 3 passes and 4 gives "Ungültiger Eingang: 4". The unsigned
// type leaves no negative numbers to check.
Check above_three(std::uint8_t number, std::string_view text) {
    if (number <= 3) return std::nullopt;
    return fmt::format(fmt::runtime(text), number);
}

// For commands whose arguments carry no channel or input number; what they do carry is left to the
// builder to accept or refuse.
Check no_check() { return std::nullopt; }

// The `sent` step of writes that have nothing to report; it takes the state and address only to
// fit the call.
CommandResult answer_null(SessionState&, std::uint32_t) { return nullptr; }

// The steps every write shares. `check` and `build` run only for a served address;
// `sent(state, ip)` runs in the same lock hold once the request is queued.
template <class CheckFn, class BuildFn, class SentFn>
CommandResult write_command_steps(ActiveSession& active, const TargetText& target, CheckFn&& check,
                                  BuildFn&& build, SentFn&& sent) {
    return active.lock([&](SessionState& state) -> CommandResult {
        // Comes first because the steps below use its result: the address goes into the request,
        // and success means state.session is set, so it is dereferenced without another test.
        auto ip = connected_device(state, target);
        if (!ip) return command_error(std::move(ip.error()));
        if (Check bad = check()) return command_error(std::move(*bad));
        // The builder runs after the check, so one behind above_three gets only numbers 0 to 3.
        // Its own refusal returns before anything is queued.
        amp::Result<amp::AmpMessage> message = build();
        if (!message) return command_error(amp::error_text(message.error()));
        auto queued = send_request(*state.session, SessionRequest::Write{*ip, std::move(*message)});
        if (!queued) return command_error(std::move(queued.error()));
        // Only a queued request gets here, so what `sent` stores never belongs to a write that
        // failed to queue.
        return sent(state, *ip);
    });
}

// Supplies answer_null as the last step, so the command answers null once the request is queued.
template <class CheckFn, class BuildFn>
CommandResult write_command_steps(ActiveSession& active, const TargetText& target, CheckFn&& check,
                                  BuildFn&& build) {
    return write_command_steps(active, target, std::forward<CheckFn>(check),
                               std::forward<BuildFn>(build), answer_null);
}

}  // namespace

// Shares volume_message with set_output_gain; only the side constant tells the two writes apart.
CommandResult set_channel_volume(ActiveSession& active, const TargetText& target,
                                 const ChannelDb& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::volume_message(args.channel, amp::kInputSide, args.db); });
}

CommandResult set_output_gain(ActiveSession& active, const TargetText& target,
                              const ChannelDb& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::volume_message(args.channel, amp::kOutputSide, args.db); });
}

CommandResult set_amp_gain(ActiveSession& active, const TargetText& target, const ChannelDb& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::amp_gain_message(args.channel, args.db); });
}

CommandResult set_input_mute(ActiveSession& active, const TargetText& target,
                             const ChannelFlag& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadInput); },
        [&] { return amp::mute_message(args.channel, amp::kInputSide, args.flag); });
}

CommandResult set_output_mute(ActiveSession& active, const TargetText& target,
                              const ChannelFlag& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::mute_message(args.channel, amp::kOutputSide, args.flag); });
}

CommandResult set_output_phase(ActiveSession& active, const TargetText& target,
                               const ChannelFlag& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::phase_message(args.channel, args.flag); });
}

CommandResult set_fir_bypass(ActiveSession& active, const TargetText& target,
                             const ChannelFlag& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::fir_bypass_message(args.channel, args.flag); });
}

CommandResult set_route(ActiveSession& active, const TargetText& target, const Route& args) {
    return write_command_steps(
        active, target,
        [&]() -> Check {
            // One test covers both ends, and the error names both: output 4 with input 1 gives
            // "Ungültiger Matrixpunkt: 4/1", even though only the output is out of range.
            if (args.output <= 3 && args.input <= 3) return std::nullopt;
            return fmt::format(fmt::runtime(kBadRoute), args.output, args.input);
        },
        [&] { return amp::route_message(args.output, args.input, args.level_db, args.enabled); });
}

CommandResult set_input_delay(ActiveSession& active, const TargetText& target,
                              const InputMs& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.input, kBadInput); },
        [&] { return amp::input_delay_message(args.input, args.ms); });
}

CommandResult set_output_delay(ActiveSession& active, const TargetText& target,
                               const ChannelMs& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::output_delay_message(args.channel, args.ms); });
}

// Level and source delay travel in one message, so they are queued or refused together.
CommandResult set_input_trim(ActiveSession& active, const TargetText& target, const Trim& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.input, kBadInput); },
        [&] { return amp::trim_message(args.input, args.db, args.source_delay_ms); });
}

CommandResult set_input_eq(ActiveSession& active, const TargetText& target, const InputEq& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.input, kBadChannel); },
        [&] {
            return amp::eq_change_message(args.input, amp::kInputSide, args.band, args.change);
        });
}

CommandResult set_output_eq(ActiveSession& active, const TargetText& target, const OutputEq& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] {
            return amp::eq_change_message(args.channel, amp::kOutputSide, args.band, args.change);
        });
}

CommandResult set_output_limiter(ActiveSession& active, const TargetText& target,
                                 const LimiterArg& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::limiter_message(args.channel, args.change); });
}

CommandResult set_output_gate(ActiveSession& active, const TargetText& target, const Gate& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::gate_edit_message(args.channel, args.edit); });
}

CommandResult set_speaker_name(ActiveSession& active, const TargetText& target,
                               const ChannelName& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::speaker_name_message(args.channel, args.name); });
}

CommandResult set_device_name(ActiveSession& active, const TargetText& target,
                              const NameArg& args) {
    // Trimmed once, up front, into an owned string, because the same text goes to the message, to
    // amp_names and into the answer: "  Foyer " becomes "Foyer" for all three.
    const std::string name(amp::trim_white_space(args.name));
    return write_command_steps(
        active, target, no_check, [&] { return amp::device_name_message(name); },
        [&](SessionState& state, std::uint32_t ip) -> CommandResult {
            // Writes the same map that the search fills, so later session rows can show the new
            // name without another search. It replaces any earlier name for the address.
            state.amp_names.insert_or_assign(ip, name);
            return nlohmann::json{{"name", name}};
        });
}

// Queues a read rather than a change, yet takes the same steps; null means that the read was
// queued, and the block itself is not part of the answer.
CommandResult read_output_fir(ActiveSession& active, const TargetText& target,
                              const ChannelArg& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::fir_read_message(args.channel); });
}

CommandResult reset_output_fir(ActiveSession& active, const TargetText& target,
                               const ChannelArg& args) {
    return write_command_steps(
        active, target, [&] { return above_three(args.channel, kBadChannel); },
        [&] { return amp::fir_reset_message(args.channel); });
}

// Judging the slot number is left to recall_slot_message, whose refusal comes back as its error
// text.
CommandResult recall_slot(ActiveSession& active, const TargetText& target, const SlotArg& args) {
    return write_command_steps(active, target, no_check,
                               [&] { return amp::recall_slot_message(args.slot); });
}

CommandResult save_slot(ActiveSession& active, const TargetText& target, const SaveSlot& args) {
    // The name is trimmed inside the builder lambda, so this happens after the target has been
    // resolved and under the lock.
    return write_command_steps(active, target, no_check, [&] {
        return amp::save_slot_message(args.slot, amp::trim_white_space(args.name));
    });
}

CommandResult request_slot_names(ActiveSession& active, const TargetText& target) {
    return write_command_steps(active, target, no_check, [] { return amp::slot_names_request(); });
}

}  // namespace qor
