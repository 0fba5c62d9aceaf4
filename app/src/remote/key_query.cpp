#include "remote/key_query.hpp"

#include <algorithm>

#include "amp/text.hpp"
#include "assets/lookup_asset.hpp"

namespace qor {
namespace {

// One name or value of a form: "+" is a space, valid escapes become their bytes (a stray
// "%" stays), and bytes that are then no UTF-8 become U+FFFD.
std::string form_decode(std::string_view text) {
    std::string plus_as_space(text);
    std::ranges::replace(plus_as_space, '+', ' ');
    return amp::to_valid_utf8(percent_decode(plus_as_space));
}

}  // namespace

Outcome<KeyQuery> parse_key_query(std::string_view query) {
    KeyQuery result;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        if (form_decode(pair.substr(0, equals)) != "key") continue;
        if (result.key) return std::unexpected(std::string("duplicate field `key`"));
        result.key =
            equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    }
    return result;
}

}  // namespace qor
