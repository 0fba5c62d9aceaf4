// FIR text and blocks: the input is read as a FIR text and as a block payload. Every text
// the writer makes from the taps read must read back to the same taps, bit for bit.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "amp/fir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const amp::ByteView input(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto taps = amp::fir_text_to_taps(text)) {
        auto written = amp::fir_taps_to_text(*taps);
        if (!written) __builtin_trap();  // the reader keeps finite taps only
        auto back = amp::fir_text_to_taps(*written);
        if (!back || back->size() != taps->size()) __builtin_trap();
        for (std::size_t i = 0; i < taps->size(); ++i) {
            if (std::bit_cast<std::uint32_t>((*back)[i]) !=
                std::bit_cast<std::uint32_t>((*taps)[i])) {
                __builtin_trap();
            }
        }
        (void)amp::fir_upload_message(0, text.substr(0, 40), *taps);
    } else {
        (void)amp::error_text(taps.error());
    }

    if (auto block = amp::parse_fir_block(input)) {
        (void)amp::fir_taps_to_text(block->taps);
        (void)amp::fir_upload_message(3, block->name, block->taps);
    }
    (void)amp::fir_taps_to_text(amp::taps_from_bytes(input));
    return 0;
}
