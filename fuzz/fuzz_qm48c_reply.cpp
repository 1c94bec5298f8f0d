// Downconverter reply handling on arbitrary bytes: the frame length, the echo check and every
// decoder must stay inside the bytes they are given, whatever the unit (or the line) sends. The
// model's request parser gets the same bytes, as a unit would from a noisy line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/qm48cprotocol.h"
#include "sim/qm48cmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so a read past the end is caught by the sanitizers.
    std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
    const int32_t n = size > 100000 ? 100000 : static_cast<int32_t>(size);

    Qm48CFrameLength(p, n);
    for (const Qm48CCommandFrame* command : {&Qm48CPingFrame, &Qm48CTuneFrame, &Qm48CStatusFrame, &Qm48CSecondaryFrame,
                                         &Qm48CEepromPageFrame})
        Qm48CEchoMismatch(p, n, *command);

    Qm48CTuning tuning{};
    if (DecodeQm48CTuneReply(p, n, tuning) && tuning.OutputValid != (p[7] || p[8] || p[9]))
        __builtin_trap();
    bool a = false, b = false, c = false;
    DecodeQm48CStatusReply(p, n, a, b, c);
    std::string text;
    if (DecodeQm48CIdentityReply(p, n, text) && text.size() > 4)
        __builtin_trap();
    int32_t date = 0;
    DecodeQm48CDspDateReply(p, n, date);
    uint16_t words[Qm48CEepromWordCount];
    DecodeQm48CEepromReply(p, n, words);
    Qm48CHexBytes(p, n > 512 ? 512 : n);

    Qm48CModel model;
    std::vector<uint8_t> reply;
    model.Feed(p, bytes.size(), reply);
    return 0;
}
