// The test client's reply parser on arbitrary bytes, as a server (or anything that answers on its
// port) might send them. Asserted for every block: at most 64 entries counted, none for a block
// without text, counters that only grow, a NAK result exactly when a NAK was counted, and stored
// indexes inside their ranges. The input is parsed whole, then in reads of one block's size
// on the same client, as the connection hands them over.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "receiver/remoteprotocol.h"
#include "testclient/core/qm48v3class.h"

namespace {

// A broken rule stops the run here, with the parse's stack.
inline void Require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void ParseChecked(qm48v3class& client, const char* bytes, size_t size)
{
    using namespace remoteprotocol;
    const int32_t count = static_cast<int32_t>(std::min<size_t>(size, 1u << 30));
    const int32_t invalid = client.InvalidCount, ack = client.AckCount, nak = client.NakCount;
    const bool sawNak = client.ParseTcpReply(count, bytes);

    Require(client.InvalidCount >= invalid && client.AckCount >= ack && client.NakCount >= nak);
    const int64_t entries = int64_t{client.InvalidCount - invalid} + (client.AckCount - ack) + (client.NakCount - nak);
    Require(entries <= MaxTcpItems);
    const size_t limit = std::min<size_t>(size, TcpBlockBytes);
    const bool hasText = bytes != nullptr && limit > 0 && bytes[0] != '\0';
    Require(hasText || entries == 0);
    Require(sawNak == (client.NakCount > nak));
    Require(client.TcIndex >= 0 && client.TcIndex <= TcpMaxTcIndex);
    Require(client.IfBwIndex >= 0 && client.IfBwIndex <= TcpMaxIfBwIndex);
    Require(client.AmLpFilterIndex >= 0 && client.AmLpFilterIndex <= TcpMaxAmLoPassIndex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the received bytes is caught by the sanitizers.
    std::vector<char> bytes(data, data + size);
    const char* p = bytes.empty() ? nullptr : bytes.data();

    qm48v3class client(0);
    ParseChecked(client, p, bytes.size());
    for (size_t at = 0; at < bytes.size(); at += remoteprotocol::TcpBlockBytes) {
        const size_t n = std::min<size_t>(bytes.size() - at, remoteprotocol::TcpBlockBytes);
        std::vector<char> block(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        ParseChecked(client, block.data(), block.size());
    }
    client.FlushAllReplyLog();
    return 0;
}
