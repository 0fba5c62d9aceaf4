// The reply decoders and both JSON forms. Input: the function byte, the channel byte, then
// the payload. Every decoded value must give event text that parses as JSON and a result
// value that dumps without throwing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "amp/device_json.hpp"
#include "amp/parse.hpp"
#include "amp/text.hpp"

namespace {

void check_text(const std::string& text) {
    if (!nlohmann::json::accept(text)) std::abort();
}

void check_value(const nlohmann::json& value) { (void)value.dump(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const amp::ByteView input(data, size);
    if (!amp::is_valid_utf8(amp::decode_text_field(input))) std::abort();
    if (size < 2) return 0;
    amp::AmpMessage reply;
    reply.code = static_cast<std::uint16_t>(0x0200 | input[0]);
    reply.channel = input[1];
    reply.payload.assign(input.begin() + 2, input.end());

    auto decoded = amp::decode_reply(reply);
    if (!decoded) {
        (void)amp::error_text(decoded.error());
        return 0;
    }
    if (auto* state = std::get_if<amp::DeviceState>(&*decoded)) {
        check_text(amp::device_state_text(*state));
        check_value(amp::device_state_to_value(*state));
    } else if (auto* heartbeat = std::get_if<amp::Heartbeat>(&*decoded)) {
        check_text(amp::heartbeat_text(*heartbeat));
    } else if (auto* level = std::get_if<amp::LevelReading>(&*decoded)) {
        check_text(amp::level_reading_text(*level));
    } else if (auto* info = std::get_if<amp::DeviceInfo>(&*decoded)) {
        check_value(amp::device_info_to_value(*info));
    } else if (auto* scene = std::get_if<amp::SceneReply>(&*decoded)) {
        std::string text;
        amp::JsonWriter(text).string(scene->name);
        check_text(text);
    }
    return 0;
}
