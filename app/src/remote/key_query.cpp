#include "remote/key_query.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
// Boost.URL in its header-only form: its sources are compiled here, once for the program.
#include <boost/url/src.hpp>

namespace qor {

std::expected<KeyQuery, std::string> parse_key_query(std::string_view query) {
    // Read as the relative reference "?<query>": Boost 1.81's parse_query takes the length
    // of a bare query buffer from a terminating zero it need not have.
    const std::string reference = "?" + std::string(query);
    auto url = boost::urls::parse_relative_ref(reference);
    if (!url) return std::unexpected(url.error().message());
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    KeyQuery result;
    if (query.empty()) return result;
    for (const boost::urls::param& pair : url->params(options)) {
        if (pair.key != "key") continue;
        if (result.key) return std::unexpected(std::string("duplicate field `key`"));
        result.key = pair.value;
    }
    return result;
}

}  // namespace qor
