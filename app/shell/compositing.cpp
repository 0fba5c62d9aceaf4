/*
 * Maps a GL renderer name and the variable's text to a compositing policy and a line giving the
 * reason. choose_compositing checks the vetoes first, a missing name and then a software renderer,
 * and looks at the request last, so a request cannot override either veto.
 */
#include "compositing.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace qor::shell {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    static constexpr std::string_view kSoftware[] = {
        "llvmpipe", "softpipe", "swrast", "software", "swiftshader", "basic render driver"};
    const std::string name = lower(renderer);
    // A substring is enough: "llvmpipe (256 bits)" matches "llvmpipe". New words in the list must
    // be lower case, since name is.
    return std::ranges::any_of(
        kSoftware, [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

CompositingChoice choose_compositing(const Outcome<std::string>& renderer, const char* request) {
    // The null test must come before the string_view is built. Only the exact text "1" asks;
    // "true" or "01" does not.
    const bool asked = request && std::string_view(request) == "1";
    if (!renderer || renderer->empty()) {
        return {Compositing::never, fmt::format("compositing: never (no GL renderer read: {})",
                                                renderer ? "empty name" : renderer.error())};
    }
    if (is_software_renderer(*renderer)) {
        return {
            Compositing::never,
            fmt::format("compositing: never (software GL renderer \"{}\"{})", *renderer,
                        asked ? fmt::format("; {}=1 is ignored", kGpuCompositingVariable) : "")};
    }
    if (asked) {
        return {Compositing::always, fmt::format("compositing: always (GL renderer \"{}\", {}=1)",
                                                 *renderer, kGpuCompositingVariable)};
    }
    return {Compositing::never,
            fmt::format("compositing: never (GL renderer \"{}\"; {}=1 turns it on)", *renderer,
                        kGpuCompositingVariable)};
}

}  // namespace qor::shell
