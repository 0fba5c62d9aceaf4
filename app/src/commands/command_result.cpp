/*
 * Turns a command's outcome into its reply text: JSON text carried in a binary value is spliced in
 * as it stands, anything else is serialised from a tree.
 */
#include "commands/command_result.hpp"

#include <vector>

#include <fmt/format.h>

namespace qor {

namespace {

using nlohmann::json;

// "JT": marks the bytes as JSON text of a result.
constexpr std::uint64_t kJsonTextSubtype = 0x4A54;

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

json json_text_value(std::string_view text) {
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

std::optional<std::string_view> json_text_of(const json& value) {
    if (!value.is_binary()) return std::nullopt;
    const json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kJsonTextSubtype) return std::nullopt;
    // The view borrows the value's own bytes, so it holds only while that value lives unchanged.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

json result_tree(const json& value) {
    if (auto text = json_text_of(value)) return json::parse(*text);
    return value;
}

std::string command_reply_text(const CommandResult& outcome, std::optional<std::uint64_t> id) {
    try {
        if (outcome) {
            if (auto text = json_text_of(*outcome)) {
                // Doubled braces are fmt's escape for one brace: id 7 with the text [1] gives
                // {"id":7,"ok":[1]}.
                std::string reply = id ? fmt::format(R"({{"id":{},"ok":)", *id) : R"({"ok":)";
                reply.append(*text);
                reply.push_back('}');
                return reply;
            }
        }
        json reply = json::object();
        // The order of assignment does not matter: json sorts object keys, so "error" comes before
        // "id" and "id" before "ok".
        if (id) reply["id"] = *id;
        if (outcome) {
            reply["ok"] = *outcome;
        } else {
            reply["error"] = outcome.error();
        }
        return dump(reply);
    } catch (const json::exception& e) {
        json reply{{"error", e.what()}};
        if (id) reply["id"] = *id;
        return dump(reply);
    }
}

}  // namespace qor
