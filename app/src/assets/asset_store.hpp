// The embedded page: every file of the page folder as one Brotli stream under its key
// ("/" + path below the folder, "/" between folders), and the policy hashes of its scripts.
// Read-only once built; lookups may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/texts.hpp"

namespace qor {

// One stored file: its key, its Brotli stream and the size it decompresses to.
struct AssetFile {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0;
};

class AssetStore {
public:
    // A store over data that outlives it, such as the generated table in the program image.
    // script_hashes must be sorted ascending.
    AssetStore(std::span<const AssetFile> files, std::span<const std::string_view> script_hashes);

    // Compresses the given (key, bytes) files into a store that owns its data: the
    // generator's and the tests' way to build one. Keys must be distinct.
    static AssetStore build(std::vector<std::pair<std::string, std::string>> files);

    // The uncompressed bytes of the file with exactly this key (byte for byte), or none.
    // Decompresses anew on every call.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;

    // The keys in ascending byte order.
    std::vector<std::string_view> keys() const;
    const AssetFile* find(std::string_view key) const;

    // The policy hashes that admit scripts on this page: every script's hash, in ascending
    // order; empty for a key that is not a page (".html") of the store.
    std::vector<std::string_view> hashes_for(std::string_view page_key) const;
    std::span<const std::string_view> script_hashes() const { return hashes_; }

private:
    struct Owned;
    AssetStore() = default;

    std::vector<AssetFile> files_;  // sorted by key
    std::vector<std::string_view> hashes_;
    std::shared_ptr<const Owned> owned_;
};

// One Brotli stream holding the bytes (quality 11); an error text when the encoder fails.
Outcome<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes);

// The bytes of one Brotli stream that must decompress to exactly `size` bytes.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                             std::size_t size);

}  // namespace qor
