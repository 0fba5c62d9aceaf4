// The query string of "/ws": the access code under the key "key".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

struct KeyQuery {
    std::optional<std::string> key;  // absent without a pair named "key"
};

// Reads the query (without "?") as application/x-www-form-urlencoded pairs: "&" between
// pairs, name and value split at the first "=", percent escapes decoded (a stray "%"
// kept), "+" a space. Other names are ignored. The one error is a second "key" pair:
// "duplicate field `key`".
std::expected<KeyQuery, std::string> parse_key_query(std::string_view query);

}  // namespace qor
