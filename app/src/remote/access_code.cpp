/*
 * Makes, stores and compares the access code. load_or_create_key() prefers the text in the key
 * file and otherwise stores what new_key() gives. That hashes the time and process id with
 * siphash() under a random key, and make_key() turns the 64-bit result into characters.
 * access_code_matches() is independent of the file and works on the two texts alone.
 */
#include "remote/access_code.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "amp/text.hpp"
#include "platform/paths.hpp"

namespace qor {
namespace {

constexpr std::size_t kKeyLength = 8;

std::uint64_t read_le64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Writes the low byte first. Once the value is shifted out, zeros follow, so asking for 16 bytes
// of a 64-bit value is allowed.
void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    }
}

std::array<std::uint8_t, 16> random_key() {
    std::array<std::uint8_t, 16> key{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
    // `filled`; any other error leaves the key short.
    while (filled < key.size()) {
        const ssize_t got = ::getrandom(key.data() + filled, key.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled < key.size()) {
        std::random_device device;
        // Replaces the whole key, including bytes that getrandom had already filled.
        for (auto& byte : key) byte = static_cast<std::uint8_t>(device());
    }
    return key;
}

}  // namespace

std::string make_key(std::uint64_t value) {
    std::string key;
    key.reserve(kKeyLength);
    for (std::size_t i = 0; i < kKeyLength; ++i) {
        // For 33 the first digit is 33 % 31 = 2, 'c', then 1, 'b', then six zeros: "cbaaaaaa". The
        // length stays eight because zero digits are written too.
        key.push_back(kKeyAlphabet[value % kKeyAlphabet.size()]);
        value /= kKeyAlphabet.size();
    }
    return key;
}

std::uint64_t siphash(std::span<const std::uint8_t> data, const std::array<std::uint8_t, 16>& key,
                      int c_rounds, int d_rounds) {
    const std::uint64_t k0 = read_le64(key.data());
    const std::uint64_t k1 = read_le64(key.data() + 8);
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    auto compress = [&](std::uint64_t word) {
        v3 ^= word;
        for (int i = 0; i < c_rounds; ++i) round();
        v0 ^= word;
    };
    const std::size_t whole = data.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) compress(read_le64(data.data() + at));
    // The closing word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it. For the 20-byte seed, `whole` is 16: two full words are compressed, then bytes 16
    // to 19 fill bits 0 to 31 and 20 goes into bits 56 to 63. It is compressed even when no bytes
    // are left over.
    std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
    for (std::size_t i = whole; i < data.size(); ++i) {
        last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    }
    compress(last);
    v2 ^= 0xFF;
    for (int i = 0; i < d_rounds; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string new_key() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::vector<std::uint8_t> seed;
    // The 128-bit count: a 64-bit count of nanoseconds lasts until 2262, the high half is 0.
    append_le(seed, nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0, 16);
    append_le(seed, static_cast<std::uint32_t>(::getpid()), 4);
    return make_key(siphash(seed, random_key(), 1, 3));
}

Outcome<std::string> load_or_create_key() {
    auto folder = app_data_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::filesystem::path file = *folder / kKeyFileName;
    // A file that cannot be read (missing, a folder, a read error) is one without a code.
    if (const auto bytes = read_whole_file(file)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (amp::is_valid_utf8(text)) {
            const std::string_view code = amp::trim_white_space(text);
            if (!code.empty()) return std::string(code);
        }
    }
    // Reached also when the file holds only white space or invalid UTF-8; its content is then
    // replaced. The code is returned only after the write succeeded, so a caller never gets one
    // that the next start would not find.
    std::string code = new_key();
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return std::unexpected(error.message());
    if (auto written = replace_file(file, code, 0600); !written) {
        return std::unexpected(written.error());
    }
    return code;
}

bool access_code_matches(std::string_view offered, std::string_view code) {
    // The length has to count by itself: past the end of `code` the loop compares with '\0', so an
    // offered text with extra zero bytes would otherwise match. Differences are gathered without
    // an early exit, and the loop length depends on `offered` alone. An empty `code` matches
    // nothing, not even an empty offer.
    unsigned char difference = offered.size() == code.size() ? 0 : 1;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const char expected = i < code.size() ? code[i] : '\0';
        difference |= static_cast<unsigned char>(offered[i] ^ expected);
    }
    return difference == 0 && !code.empty();
}

}  // namespace qor
