#include "amp/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "amp/text.hpp"

namespace amp {

namespace {

// std::to_chars writes a whole value without a point ("6", "1e+06"); JSON readers then
// see an integer, so put ".0" in.
template <class F>
void append_float(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, ec == std::errc{} ? end : buffer);
    const auto exponent = text.find('e');
    if (text.find('.') != std::string_view::npos) {
        out.append(text);
    } else if (exponent == std::string_view::npos) {
        out.append(text);
        out.append(".0");
    } else {
        out.append(text.substr(0, exponent));
        out.append(".0");
        out.append(text.substr(exponent));
    }
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (u < 0x20) {
                    out.append("\\u00");
                    out.push_back(digits[u >> 4]);
                    out.push_back(digits[u & 15]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

void append_json_float(std::string& out, float value) { append_float(out, value); }

void append_json_double(std::string& out, double value) { append_float(out, value); }

void append_json_string(std::string& out, std::string_view text) {
    if (is_valid_utf8(text)) {
        append_escaped(out, text);
    } else {
        append_escaped(out, to_valid_utf8(text));
    }
}

void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_members_.empty()) {
        if (has_members_.back()) {
            out_.push_back(',');
        }
        has_members_.back() = true;
    }
}

void JsonWriter::begin_object() {
    separate();
    out_.push_back('{');
    has_members_.push_back(false);
}

void JsonWriter::end_object() {
    out_.push_back('}');
    if (!has_members_.empty()) has_members_.pop_back();
}

void JsonWriter::begin_array() {
    separate();
    out_.push_back('[');
    has_members_.push_back(false);
}

void JsonWriter::end_array() {
    out_.push_back(']');
    if (!has_members_.empty()) has_members_.pop_back();
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_json_string(out_, text);
}

void JsonWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
    separate();
    out_.append("null");
}

void JsonWriter::number(float value) {
    separate();
    append_json_float(out_, value);
}

void JsonWriter::number(double value) {
    separate();
    append_json_double(out_, value);
}

void JsonWriter::signed_integer(std::int64_t value) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void JsonWriter::raw(std::string_view json) {
    separate();
    out_.append(json);
}

void JsonWriter::value(const nlohmann::json& json) {
    separate();
    out_.append(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace amp
