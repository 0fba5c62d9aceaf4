// Who may open the WebSocket "/ws": a readable query, a WebSocket opening handshake and
// the access code in the query key "key", checked in that order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/http_answers.hpp"

namespace qor {

inline constexpr std::string_view kWrongCode = "Falscher Zugangscode";

struct Admission {
    std::optional<HttpResponse> refusal;  // none: open the WebSocket
    std::optional<bool> code_right;       // set once the code was judged
};

// Judges a GET or HEAD of "/ws" against the server's access code. Refusals (plain text):
// 400 "Failed to deserialize query string: {reason}"; 405, 400 or 426 for what the
// handshake lacks; 403 "Falscher Zugangscode" for a missing, empty or wrong code.
Admission ws_admission(const HttpRequest& request, std::string_view code);

// "[remote] WebSocket, Code richtig" or "... falsch", without a line end.
std::string admission_log_line(bool code_right);

}  // namespace qor
