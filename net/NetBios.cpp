/*
 * Builds NetBIOS queries as raw datagrams, sends them over UDP and picks the addresses or names
 * out of the answers. NetbiosLookup and NetbiosNodeStatus share one path: query writes the packet,
 * ask sends it and waits, answerData checks each datagram and cuts out its resource data, and a
 * lambda from the caller decodes that and says whether to go on. The same id must go into query
 * and ask, since it is what ties an answer to its question. Failures yield an empty result instead
 * of an error, and the deadline bounds the waiting.
 */
#include "NetBios.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t NameServicePort = 137;
constexpr uint16_t TypeNB = 0x0020;
constexpr uint16_t TypeNBSTAT = 0x0021;
constexpr auto Retry = std::chrono::milliseconds(250);

// Big-endian, as the protocol sends its numbers. The caller must make sure that at + 1 is inside
// data. The casts matter where char is signed: a low byte such as 0x80 would otherwise extend its
// sign over the high byte.
uint16_t read16(const std::string &data, size_t at)
{
    return uint16_t((uint8_t(data[at]) << 8) | uint8_t(data[at + 1]));
}

// Gives a 12-byte header and one question. encodedName must already be in the form
// EncodeNetbiosName returns, because it is appended as it is.
std::string query(uint16_t id, const std::string &encodedName, uint16_t type, bool broadcast)
{
    std::string packet;
    const auto put16 = [&packet](uint16_t value) {
        packet += char(value >> 8);
        packet += char(value & 0xff);
    };
    put16(id);
    put16(broadcast ? 0x0110 : 0x0000); // a query; recursion desired, and broadcast
    put16(1);                           // one question
    put16(0);
    put16(0);
    put16(0);
    packet += encodedName;
    put16(type);
    put16(0x0001); // class IN
    return packet;
}

// The answer's resource data, when data is a positive answer to query id; empty otherwise.
std::string answerData(const std::string &data, uint16_t id)
{
    // The 12 bytes are the fixed header, so the reads at offsets 0, 2 and 6 below stay inside the
    // data.
    if (data.size() < 12 || read16(data, 0) != id)
        return {};
    const uint16_t flags = read16(data, 2);
    // The top bit marks a response, the low four bits hold the error code, and offset 6 holds the
    // number of answer records. This also drops queries, which lack the response bit.
    if (!(flags & 0x8000) || (flags & 0x000f) != 0 || read16(data, 6) == 0)
        return {};
    // The answer's name: encoded labels up to a zero length, or a pointer.
    size_t at = 12;
    // With a name of one 32-letter label, at goes from 12 to 45, finds the zero there and ends at
    // 46. A length that points past the end just stops the loop, and the check after it rejects
    // the packet.
    while (at < data.size()) {
        const auto length = uint8_t(data[at]);
        if (length == 0) {
            ++at;
            break;
        }
        if ((length & 0xc0) == 0xc0) {
            at += 2;
            break;
        }
        at += 1 + length;
    }
    // Ten bytes follow the name: type, class, a four-byte lifetime and, at offset 8, the size of
    // the data. That size comes from the network, so it is checked against the bytes received
    // before the cut.
    if (at + 10 > data.size())
        return {};
    const uint16_t size = read16(data, at + 8);
    at += 10;
    if (at + size > data.size())
        return {};
    return data.substr(at, size);
}

// Each address is listed once, in host byte order, even when several interface entries share it.
// If the interfaces cannot be read the list is empty, and ask then returns without sending.
std::vector<Ipv4> broadcastAddresses()
{
    std::vector<Ipv4> addresses;
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        // An entry can come without an address, so that is tested before its family is read. The
        // broadcast field has its meaning only with IFF_BROADCAST set.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            !(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_BROADCAST) ||
            (entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_broadaddr)
            continue;
        const Ipv4 address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_broadaddr)->sin_addr.s_addr);
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    freeifaddrs(interfaces);
    return addresses;
}

// Sends the query to the targets, again every Retry, and hands each answer to take until it
// says it has enough or the deadline passes.
template <typename Take>
void ask(const std::string &packet, uint16_t id, const std::vector<Ipv4> &targets,
         Deadline deadline, Take take)
{
    // take gets the resource data and the sender's address in host byte order, and returns true to
    // keep listening. It is not called for datagrams that answerData turns down.
    if (targets.empty())
        return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Without this option the system refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Port and address stay zero, so the system picks a free port and listens on every local
    // address.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0) {
        // Starting at the current time makes the first pass send at once. A deadline that has
        // already passed ends the loop before anything goes out.
        auto resend = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline)
                break;
            if (now >= resend) {
                for (const Ipv4 target : targets) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(NameServicePort);
                    to.sin_addr.s_addr = htonl(target);
                    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                             sizeof to);
                }
                resend = now + Retry;
            }
            const auto wait = std::min(deadline, resend) - Clock::now();
            pollfd ready{fd, POLLIN, 0};
            // At least 1 ms: a wait of under a millisecond would round to 0 and spin, and a
            // negative one would make poll wait without limit.
            const int ms = int(std::max<long>(
                1, long(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())));
            // A timeout and an interrupted wait both go back to the top, where the clock decides
            // between sending again and stopping.
            if (::poll(&ready, 1, ms) <= 0)
                continue;
            std::string data(2048, '\0');
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = ::recvfrom(fd, data.data(), data.size(), 0,
                                            reinterpret_cast<sockaddr *>(&from), &fromSize);
            if (size <= 0)
                continue;
            data.resize(size_t(size));
            const std::string answer = answerData(data, id);
            if (!answer.empty() && !take(answer, ntohl(from.sin_addr.s_addr)))
                break;
        }
    }
    ::close(fd);
}

// Ranges from 1 to 0xfffe, so neither 0 nor 0xffff comes up.
uint16_t newId()
{
    std::random_device random;
    return uint16_t(1 + random() % 0xfffe);
}

} // namespace

// For example, 0xC612050B gives 198.18.5.11.
std::string Ipv4Text(Ipv4 address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
           std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

// The result is 34 bytes: the length 32, two letters for each of the 16 raw bytes, and a zero.
// Each half byte is added to 'A', so 'F' (0x46) becomes "EG", a padding blank (0x20) "CA" and type
// 03 "AD". Names longer than 15 bytes are cut, and only ASCII letters are capitalized.
std::string EncodeNetbiosName(const std::string &name, uint8_t type, char padding)
{
    std::string raw = name.substr(0, 15);
    for (char &c : raw) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    raw.append(15 - raw.size(), padding);
    raw += char(type);
    std::string encoded(1, char(32));
    for (const char c : raw) {
        encoded += char('A' + ((uint8_t(c) >> 4) & 0x0f));
        encoded += char('A' + (uint8_t(c) & 0x0f));
    }
    encoded += '\0';
    return encoded;
}

std::vector<Ipv4> NetbiosLookup(const std::string &name, uint8_t type, bool group,
                                Deadline deadline)
{
    std::vector<Ipv4> found;
    const uint16_t id = newId();
    ask(query(id, EncodeNetbiosName(name, type), TypeNB, true), id, broadcastAddresses(), deadline,
        [&](const std::string &answer, Ipv4) {
            // Each entry: two bytes of flags, four of address.
            for (size_t at = 0; at + 6 <= answer.size(); at += 6) {
                // The flags at offsets 0 and 1 are not looked at. Repeated queries can bring the
                // same answer again, hence the search before adding.
                const Ipv4 address =
                    (Ipv4(uint8_t(answer[at + 2])) << 24) | (Ipv4(uint8_t(answer[at + 3])) << 16) |
                    (Ipv4(uint8_t(answer[at + 4])) << 8) | Ipv4(uint8_t(answer[at + 5]));
                if (std::find(found.begin(), found.end(), address) == found.end())
                    found.push_back(address);
            }
            return group; // a unique name has its answer; a group collects more
        });
    return found;
}

std::vector<NetbiosNameEntry> NetbiosNodeStatus(Ipv4 address, Deadline deadline)
{
    std::vector<NetbiosNameEntry> names;
    const uint16_t id = newId();
    // The name "*" is padded with zero bytes, not blanks, as a node status query expects: it
    // encodes to "CK" and thirty times 'A'.
    ask(query(id, EncodeNetbiosName("*", 0, '\0'), TypeNBSTAT, false), id, {address}, deadline,
        [&](const std::string &answer, Ipv4 from) {
            // Another host's datagram must not pass for this address's names, so it is ignored and
            // the wait goes on.
            if (from != address)
                return true;
            // A count, then per name: 15 characters, the type, two bytes of flags.
            const size_t count = answer.empty() ? 0 : uint8_t(answer[0]);
            // The count is the sender's claim, so the bytes must bear it out too: the first entry
            // needs 19 bytes, the second 37. A shortened answer gives the entries that are whole.
            for (size_t i = 0; i < count && 1 + (i + 1) * 18 <= answer.size(); ++i) {
                const std::string entry = answer.substr(1 + i * 18, 18);
                std::string name = entry.substr(0, 15);
                // Removes the padding. The type is kept apart from the name, in byte 15 of the
                // entry.
                while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
                    name.pop_back();
                names.push_back({name, uint8_t(entry[15]), (uint8_t(entry[16]) & 0x80) != 0});
            }
            return false;
        });
    return names;
}
