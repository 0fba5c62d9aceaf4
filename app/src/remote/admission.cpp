/*
 * Decides whether a request may become a WebSocket and builds the HTTP answer when it may not.
 * ws_admission() parses the query, lets handshake_refusal() check method, headers and version, and
 * only then compares the code. The first failure ends the sequence, so a request with several
 * faults gets the answer of the earliest check. code_right stays unset when the code was never
 * compared, which keeps such refusals apart from wrong codes.
 */
#include "remote/admission.hpp"

#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

#include "remote/access_code.hpp"
#include "remote/key_query.hpp"

namespace qor {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// `code_right` is left out by the query and handshake refusals; only the 403 passes false.
Admission refuse(const HttpRequest& request, http::status status, std::string body,
                 std::optional<bool> code_right = std::nullopt) {
    return {make_answer(request, status, kPlainText, std::move(body)), code_right};
}

// Whether the comma-separated header value lists the token, letters in any case.
bool lists_token(std::string_view value, std::string_view token) {
    // Each round cuts off one item and trims spaces and tabs: "keep-alive, Upgrade" yields
    // "keep-alive", then "Upgrade", which matches "upgrade". Whole items are compared, so
    // "upgrades" does not match. An empty value lists nothing.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (beast::iequals(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The first failing check of the opening handshake, as its refusal.
std::optional<Admission> handshake_refusal(const HttpRequest& request) {
    if (request.method() != http::verb::get) {
        return refuse(request, http::status::method_not_allowed, "Request method must be `GET`");
    }
    // Beast gives an empty string for an absent field, so a missing header fails here just as a
    // wrong one does; the same holds for Upgrade and the version.
    if (!lists_token(request[http::field::connection], "upgrade")) {
        return refuse(request, http::status::bad_request,
                      "Connection header did not include 'upgrade'");
    }
    if (!beast::iequals(request[http::field::upgrade], "websocket")) {
        return refuse(request, http::status::bad_request,
                      "`Upgrade` header did not include 'websocket'");
    }
    // Only the presence of the field is checked, not its content.
    if (request.find(http::field::sec_websocket_key) == request.end()) {
        return refuse(request, http::status::bad_request, "`Sec-WebSocket-Key` header missing");
    }
    if (request[http::field::sec_websocket_version] != "13") {
        return refuse(request, http::status::bad_request,
                      "`Sec-WebSocket-Version` header did not include '13'");
    }
    // Beast writes HTTP/1.1 as 11. An HTTP/1.0 request whose headers are all in order therefore
    // gets 426.
    if (request.version() != 11) {
        return refuse(request, http::status::upgrade_required,
                      "WebSocket request couldn't be upgraded since no upgrade state was present");
    }
    return std::nullopt;
}

}  // namespace

Admission ws_admission(const HttpRequest& request, std::string_view code) {
    auto query = parse_key_query(target_query(request.target()));
    if (!query) {
        return refuse(request, http::status::bad_request,
                      fmt::format("Failed to deserialize query string: {}", query.error()));
    }
    if (auto refusal = handshake_refusal(request)) return std::move(*refusal);
    // A query without the key counts as a wrong code, not as a malformed request.
    const bool right = query->key && access_code_matches(*query->key, code);
    if (!right) return refuse(request, http::status::forbidden, std::string(kWrongCode), false);
    return {std::nullopt, true};
}

std::string admission_log_line(bool code_right) {
    return fmt::format("[remote] WebSocket, Code {}", code_right ? "richtig" : "falsch");
}

}  // namespace qor
