// NetBIOS answers as a hostile LAN can send them: the input is a run of datagrams, each a byte
// for the computer it comes from, two bytes of length, then its bytes. Every answer is read as
// the answer to the query its own first two bytes name; what the answers bring stays within the
// caps of one computer and of one lookup.
#include "NetBios.h"

#include <cstdint>
#include <cstdlib>
#include <map>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NetbiosAnswers answers;
    std::map<Ipv4, size_t> bySource;
    for (size_t at = 0; at + 3 <= size;) {
        const Ipv4 from = 0xC6120800u | data[at];
        const size_t length =
            std::min<size_t>(size_t(data[at + 1] << 8 | data[at + 2]), size - at - 3);
        const std::string datagram(reinterpret_cast<const char *>(data + at + 3), length);
        at += 3 + length;
        const auto id =
            uint16_t(datagram.size() >= 2 ? (uint8_t(datagram[0]) << 8) | uint8_t(datagram[1]) : 0);
        const std::optional<NetbiosAnswer> answer = ReadNetbiosAnswer(datagram, id);
        if (!answer || !answer->positive)
            continue;
        if (answer->data.size() > datagram.size())
            std::abort();
        bySource[from] += answers.add(answer->data, from).size();
        if (bySource[from] > MaxAddressesPerComputer ||
            answers.all().size() > MaxAddressesPerLookup)
            std::abort();
        for (const NetbiosNameEntry &entry : ReadNodeStatus(answer->data)) {
            if (entry.name.size() > 15)
                std::abort();
        }
    }
    return 0;
}
