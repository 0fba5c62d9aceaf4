// The HTTP request and response types of the remote server and how an answer is made.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace qor {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// An answer to the request with the request's HTTP version and keep-alive: the status, a
// Content-Type when one is given, and the body. A HEAD request gets the headers of the GET
// answer (its Content-Length included) and no body.
HttpResponse make_answer(const HttpRequest& request, boost::beast::http::status status,
                         std::string_view content_type, std::string body);

// The request target's path (before "?"; "/" when empty) and query (after "?"; empty when
// there is none), both as received.
std::string_view target_path(std::string_view target);
std::string_view target_query(std::string_view target);

}  // namespace qor
