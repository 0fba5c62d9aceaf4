// Byte buffers and bounds-checked little-endian cursors shared by every codec module.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace amp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads little-endian values at a moving position. A read past the end yields zeros and
// sets overrun(); decoders check lengths first, so overrun() is a logic fault, never input.
class ByteReader {
public:
    explicit ByteReader(ByteView data, std::size_t position = 0) : data_(data), pos_(position) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
    bool overrun() const { return overrun_; }

    void seek(std::size_t position) { pos_ = position; }
    void skip(std::size_t n) { take(n); }

    std::uint8_t u8() { return load<std::uint8_t>(); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16() { return load<std::uint16_t>(); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32() { return load<std::uint32_t>(); }
    float f32() { return std::bit_cast<float>(u32()); }

    // The next n bytes; an empty view (and overrun()) when fewer remain.
    ByteView take(std::size_t n) {
        if (n > remaining()) {
            overrun_ = true;
            pos_ = data_.size();
            return {};
        }
        ByteView out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    template <class T>
    T load() {
        ByteView raw = take(sizeof(T));
        if (raw.size() != sizeof(T)) {
            return T{};
        }
        T value{};
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            value = static_cast<T>(value | (static_cast<T>(raw[i]) << (8 * i)));
        }
        return value;
    }

    ByteView data_;
    std::size_t pos_;
    bool overrun_ = false;
};

// Appends little-endian values to a byte buffer.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void i8(std::int8_t v) { u8(static_cast<std::uint8_t>(v)); }
    void u16(std::uint16_t v) { store(v); }
    void i16(std::int16_t v) { store(static_cast<std::uint16_t>(v)); }
    void u32(std::uint32_t v) { store(v); }
    void f32(float v) { store(std::bit_cast<std::uint32_t>(v)); }
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

private:
    template <class T>
    void store(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }

    Bytes& out_;
};

// Overwrites little-endian values in a fixed-size image; a write that does not fit is
// dropped and reported by returning false.
class BytePatcher {
public:
    explicit BytePatcher(std::span<std::uint8_t> image) : image_(image) {}

    bool u8(std::size_t at, std::uint8_t v) { return store(at, v); }
    bool u16(std::size_t at, std::uint16_t v) { return store(at, v); }
    bool u32(std::size_t at, std::uint32_t v) { return store(at, v); }
    bool f32(std::size_t at, float v) { return store(at, std::bit_cast<std::uint32_t>(v)); }
    bool bytes(std::size_t at, ByteView v) {
        if (at > image_.size() || v.size() > image_.size() - at) {
            return false;
        }
        if (!v.empty()) {
            std::memcpy(image_.data() + at, v.data(), v.size());
        }
        return true;
    }

private:
    template <class T>
    bool store(std::size_t at, T v) {
        if (at > image_.size() || sizeof(T) > image_.size() - at) {
            return false;
        }
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            image_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return true;
    }

    std::span<std::uint8_t> image_;
};

}  // namespace amp
