// The receive path: a stream of datagrams, each two length bytes then its bytes, through
// header parsing, acknowledgement, reassembly and body parsing.
#include <cstddef>
#include <cstdint>

#include "amp/reassembly.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    amp::ByteView input(data, size);
    amp::Reassembly state;
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const std::size_t length = input[at] | (std::size_t{input[at + 1]} << 8);
        at += 2;
        const amp::ByteView datagram = input.subspan(at, std::min(length, input.size() - at));
        at += datagram.size();
        auto header = amp::parse_datagram_header(datagram);
        if (!header) {
            (void)amp::error_text(header.error());
            continue;
        }
        if (header->ack_flag != 0) continue;
        (void)amp::build_ack(datagram);
        auto outcome = amp::reassemble_segment(state, *header, datagram.subspan(amp::kHeaderSize));
        if (!outcome) (void)amp::error_text(outcome.error());
    }
    (void)amp::parse_message_body(input);
    return 0;
}
