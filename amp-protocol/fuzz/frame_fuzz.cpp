// The receive path: a stream of datagrams, each two length bytes then its bytes, through
// header parsing, acknowledgement, reassembly and body parsing.
#include <cstddef>
#include <cstdint>

#include "amp/reassembly.hpp"
#include "chunks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    amp::ByteView input(data, size);
    amp::Reassembly state;
    fuzz::for_each_chunk(input, [&](amp::ByteView datagram) {
        auto header = amp::parse_datagram_header(datagram);
        if (!header) {
            (void)amp::error_text(header.error());
            return;
        }
        if (header->ack_flag != 0) return;
        (void)amp::build_ack(datagram);
        auto outcome = amp::reassemble_segment(state, *header, datagram.subspan(amp::kHeaderSize));
        if (!outcome) (void)amp::error_text(outcome.error());
    });
    (void)amp::parse_message_body(input);
    return 0;
}
