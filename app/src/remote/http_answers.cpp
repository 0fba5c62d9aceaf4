/*
 * Builds answers from the request they belong to and splits a request target at its first question
 * mark.
 */
#include "remote/http_answers.hpp"

namespace qor {

namespace http = boost::beast::http;

HttpResponse make_answer(const HttpRequest& request, http::status status,
                         std::string_view content_type, std::string body) {
    HttpResponse response{status, request.version()};
    if (!content_type.empty()) response.set(http::field::content_type, content_type);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must run before the body is cleared for HEAD.
    response.prepare_payload();
    if (request.method() == http::verb::head) response.body().clear();
    return response;
}

// Returns a view, not a copy, so the target must outlive it: "/ws?key=1" gives "/ws", and
// target_query() gives "key=1".
std::string_view target_path(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

std::string_view target_query(std::string_view target) {
    const std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

}  // namespace qor
