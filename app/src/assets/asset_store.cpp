/*
 * Keeps page files as Brotli streams in an array sorted by key and decompresses one on request.
 * The array holds views: they point at the caller's data in a store made from a ready table, and
 * at buffers behind a shared pointer in one made by build. Lookups go through find, a binary
 * search, so both ways of making a store sort the array first.
 */
#include "assets/asset_store.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <stdexcept>

#include "assets/script_hash.hpp"

namespace qor {

struct AssetStore::Owned {
    std::vector<std::string> keys;
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::string> hashes;
};

AssetStore::AssetStore(std::span<const AssetFile> files,
                       std::span<const std::string_view> script_hashes)
    : files_(files.begin(), files.end()), hashes_(script_hashes.begin(), script_hashes.end()) {
    std::ranges::sort(files_, {}, &AssetFile::key);
}

AssetStore AssetStore::build(std::vector<std::pair<std::string, std::string>> files) {
    auto owned = std::make_shared<Owned>();
    std::vector<std::size_t> sizes;
    for (auto& [key, bytes] : files) {
        auto stream = brotli_compress(bytes);
        if (!stream) throw std::runtime_error(stream.error());
        // The hash covers the uncompressed script, the form in which the page receives it.
        if (key.ends_with(".js")) owned->hashes.push_back(script_hash(bytes));
        owned->keys.push_back(std::move(key));
        owned->streams.push_back(std::move(*stream));
        sizes.push_back(bytes.size());
    }
    // Sorting moves the strings, and a short string keeps its characters inside itself, so this
    // must happen before views of them are taken below.
    std::ranges::sort(owned->hashes);

    AssetStore store;
    for (std::size_t i = 0; i < owned->keys.size(); ++i) {
        store.files_.push_back({owned->keys[i], owned->streams[i], sizes[i]});
    }
    for (const std::string& hash : owned->hashes) store.hashes_.push_back(hash);
    std::ranges::sort(store.files_, {}, &AssetFile::key);
    // Copies of the store share this block, so their views stay valid while one of them lives.
    store.owned_ = std::move(owned);
    return store;
}

const AssetFile* AssetStore::find(std::string_view key) const {
    auto it = std::ranges::lower_bound(files_, key, {}, &AssetFile::key);
    // lower_bound gives the first key not less than the wanted one, which may be a different key.
    return it != files_.end() && it->key == key ? &*it : nullptr;
}

bool AssetStore::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetStore::get(std::string_view key) const {
    const AssetFile* file = find(key);
    if (!file) return std::nullopt;
    // A stream that fails to decompress gives the same empty result as an unknown key.
    return brotli_decompress(file->brotli, file->size);
}

std::vector<std::string_view> AssetStore::keys() const {
    std::vector<std::string_view> out;
    for (const AssetFile& file : files_) out.push_back(file.key);
    return out;
}

std::vector<std::string_view> AssetStore::hashes_for(std::string_view page_key) const {
    if (!page_key.ends_with(".html") || !contains(page_key)) return {};
    return hashes_;
}

Outcome<std::vector<std::uint8_t>> brotli_compress(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    // The bound is 0 when the input is too large for it to be computed.
    if (out.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data())) {
        return std::unexpected(std::string("Brotli compression failed"));
    }
    out.resize(size);
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                             std::size_t size) {
    // One spare byte tells a stream that holds more than `size` bytes from an exact one.
    std::string out(size + 1, '\0');
    std::size_t decoded = out.size();
    auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &decoded,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // For a size of 10, content of 9 or 11 bytes decodes but fails the count; 12 bytes overrun the
    // buffer and fail the result.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace qor
