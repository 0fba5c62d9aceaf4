// The query string of "/ws": the access code under the key "key".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/texts.hpp"

namespace qor {

struct KeyQuery {
    std::optional<std::string> key;  // absent without a pair named "key"
};

// Reads the query (without "?") as application/x-www-form-urlencoded pairs: "&" between
// pairs, name and value split at the first "=", percent escapes decoded (a stray "%"
// kept), "+" a space. Other names are ignored. The one error is a second "key" pair:
// "duplicate field `key`".
Outcome<KeyQuery> parse_key_query(std::string_view query);

}  // namespace qor
