// Content-security-policy hash sources: "'sha256-" + Base64(SHA-256(bytes)) + "'".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Standard Base64 (RFC 4648) with "=" padding.
std::string base64(std::string_view bytes);

// The policy source that admits a script with exactly these bytes, 53 characters long.
std::string script_hash(std::string_view bytes);

}  // namespace qor
