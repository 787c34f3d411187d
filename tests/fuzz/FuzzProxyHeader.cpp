// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the load balancer's header: any bytes give an answer that keeps its promises.
#include "ProxyHeader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const ProxyHeader header = ProxyHeader::parse(input);
    if (header.status == ProxyHeader::Status::Complete) {
        // The reader skips exactly this many bytes: never more than arrived, or than it buffers.
        if (header.length < 1 || header.length > input.size() ||
            header.length > ProxyHeader::MaxLength)
            std::abort();
        // A header is whole by its own bytes, whatever follows it.
        if (ProxyHeader::parse(input.first(header.length)).status != ProxyHeader::Status::Complete)
            std::abort();
    }
    // A peer that sends the longest header allowed has been answered by then.
    if (input.size() >= ProxyHeader::MaxLength && header.status == ProxyHeader::Status::Partial)
        std::abort();
    if (header.status == ProxyHeader::Status::Invalid && !header.problem)
        std::abort();
    return 0;
}
