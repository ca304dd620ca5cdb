#include "NetBios.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <optional>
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
// The most datagrams read once a lookup's time is over: those that waited, not a stream.
constexpr int MaxLateReads = 4096;
// The receive buffer a query's socket asks for.
constexpr int AnswerRoom = 1 << 20;

uint16_t read16(const std::string &data, size_t at)
{
    return uint16_t((uint8_t(data[at]) << 8) | uint8_t(data[at + 1]));
}

// How a query is sent: broadcast to a network, to a name server (WINS), or to the computer
// whose names are asked for.
enum class Asking { Broadcast, NameServer, Node };

std::string query(uint16_t id, const std::string &encodedName, uint16_t type, Asking asking)
{
    std::string packet;
    const auto put16 = [&packet](uint16_t value) {
        packet += char(value >> 8);
        packet += char(value & 0xff);
    };
    put16(id);
    // A query; a name server is asked to find the name (recursion desired), a broadcast too.
    put16(asking == Asking::Broadcast ? 0x0110 : asking == Asking::NameServer ? 0x0100 : 0x0000);
    put16(1); // one question
    put16(0);
    put16(0);
    put16(0);
    packet += encodedName;
    put16(type);
    put16(0x0001); // class IN
    return packet;
}

using Answer = NetbiosAnswer;

// The answer to query id that data holds; nothing when data is not an answer to it.
std::optional<Answer> answerTo(const std::string &data, uint16_t id)
{
    if (data.size() < 12 || read16(data, 0) != id)
        return std::nullopt;
    const uint16_t flags = read16(data, 2);
    if (!(flags & 0x8000))
        return std::nullopt; // a query, maybe our own broadcast coming back
    // A wait-for-acknowledgement (opcode 7) says an answer is still to come.
    if (((flags >> 11) & 0x0f) == 7)
        return std::nullopt;
    if ((flags & 0x000f) != 0 || read16(data, 6) == 0)
        return Answer{};
    // The answer's name: encoded labels up to a zero length, or a pointer.
    size_t at = 12;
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
    if (at + 10 > data.size())
        return Answer{};
    const uint16_t size = read16(data, at + 8);
    at += 10;
    if (at + size > data.size())
        return Answer{};
    return Answer{true, data.substr(at, size)};
}

// The addresses of a name query's answer (each entry two bytes of flags, four of address)
// that found does not hold yet, added to it until it holds limit.
void addAddresses(const std::string &answer, std::vector<Ipv4> *found, size_t limit)
{
    for (size_t at = 0; at + 6 <= answer.size() && found->size() < limit; at += 6) {
        const Ipv4 address = (Ipv4(uint8_t(answer[at + 2])) << 24) |
                             (Ipv4(uint8_t(answer[at + 3])) << 16) |
                             (Ipv4(uint8_t(answer[at + 4])) << 8) | Ipv4(uint8_t(answer[at + 5]));
        if (std::find(found->begin(), found->end(), address) == found->end())
            found->push_back(address);
    }
}

// Sends the query to the targets, again every Retry, and hands each answer to take until it
// says it has enough or the time end gives passes; end may bring that time nearer as answers
// come. A target with an address to send from gets a socket bound to it.
template <typename End, typename Take>
void askUntil(const std::string &packet, uint16_t id, const std::vector<BroadcastTarget> &targets,
              End end, Take take)
{
    struct Socket
    {
        Ipv4 from;
        int fd;
    };
    std::vector<Socket> sockets;
    const auto closeAll = [&sockets] {
        for (const Socket &socket : sockets)
            ::close(socket.fd);
    };
    const auto socketFor = [&](Ipv4 from) {
        for (const Socket &socket : sockets) {
            if (socket.from == from)
                return socket.fd;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            const int error = errno;
            closeAll();
            ThrowLocalFault("opening a socket for NetBIOS name queries", error);
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        // A workgroup's members answer a broadcast all at once, some twice: room for the
        // answers of a whole lookup, as far as the system allows (net.core.rmem_max).
        const int room = AnswerRoom;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            const int error = errno;
            ::close(fd);
            closeAll();
            ThrowLocalFault("binding a socket for NetBIOS name queries to " + Ipv4Text(from),
                            error);
        }
        sockets.push_back({from, fd});
        return fd;
    };
    std::vector<std::pair<int, Ipv4>> sends; // socket, address
    for (const BroadcastTarget &target : targets)
        sends.emplace_back(socketFor(target.from), target.broadcast);
    std::vector<pollfd> ready;
    for (const Socket &socket : sockets)
        ready.push_back({socket.fd, POLLIN, 0});

    auto resend = Clock::now();
    // Past the end, what came while this thread was busy (with what take did for the answers
    // before) is still read, as much as was waiting and no more: a sender of endless answers
    // cannot keep the lookup from ending.
    int lateReads = 0;
    for (bool done = ready.empty(); !done;) {
        const auto now = Clock::now();
        const Deadline deadline = end();
        const bool over = now >= deadline;
        if (over && ++lateReads > MaxLateReads)
            break;
        if (!over && now >= resend) {
            for (const auto &[fd, address] : sends) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(NameServicePort);
                to.sin_addr.s_addr = htonl(address);
                // A network that cannot be reached now may be later: the next round tries.
                ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to);
            }
            resend = now + Retry;
        }
        const auto wait = std::min(deadline, resend) - Clock::now();
        const int ms =
            over ? 0
                 : int(std::max<long>(
                       1,
                       long(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count())));
        for (pollfd &entry : ready)
            entry.revents = 0;
        if (::poll(ready.data(), ready.size(), ms) <= 0) {
            if (over)
                break; // nothing was waiting
            continue;
        }
        for (const pollfd &entry : ready) {
            if (!(entry.revents & POLLIN) || done)
                continue;
            std::string data(2048, '\0');
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t size = ::recvfrom(entry.fd, data.data(), data.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr *>(&from), &fromSize);
            if (size <= 0)
                continue;
            data.resize(size_t(size));
            if (const std::optional<Answer> answer = answerTo(data, id))
                done = !take(*answer, ntohl(from.sin_addr.s_addr));
        }
    }
    closeAll();
}

// As askUntil, until the deadline.
template <typename Take>
void ask(const std::string &packet, uint16_t id, const std::vector<BroadcastTarget> &targets,
         Deadline deadline, Take take)
{
    askUntil(
        packet, id, targets, [deadline] { return deadline; }, take);
}

uint16_t newId()
{
    std::random_device random;
    return uint16_t(1 + random() % 0xfffe);
}

} // namespace

std::vector<Ipv4> NetbiosAnswers::add(const std::string &resourceData, Ipv4 from)
{
    auto source = std::find_if(m_bySource.begin(), m_bySource.end(),
                               [from](const auto &entry) { return entry.first == from; });
    if (source == m_bySource.end()) {
        if (m_all.size() >= MaxAddressesPerLookup)
            return {};
        m_bySource.push_back({from, {}});
        source = m_bySource.end() - 1;
    }
    std::vector<Ipv4> &own = source->second;
    std::vector<Ipv4> theirs = own;
    addAddresses(resourceData, &theirs, MaxAddressesPerComputer);
    std::vector<Ipv4> fresh;
    for (size_t i = own.size(); i < theirs.size() && m_all.size() < MaxAddressesPerLookup; ++i) {
        own.push_back(theirs[i]);
        if (std::find(m_all.begin(), m_all.end(), theirs[i]) == m_all.end()) {
            m_all.push_back(theirs[i]);
            fresh.push_back(theirs[i]);
        }
    }
    return fresh;
}

std::optional<NetbiosAnswer> ReadNetbiosAnswer(const std::string &datagram, uint16_t id)
{
    return answerTo(datagram, id);
}

std::vector<NetbiosNameEntry> ReadNodeStatus(const std::string &data)
{
    // A count, then per name: 15 characters, the type, two bytes of flags.
    std::vector<NetbiosNameEntry> names;
    const size_t count = data.empty() ? 0 : uint8_t(data[0]);
    for (size_t i = 0; i < count && 1 + (i + 1) * 18 <= data.size(); ++i) {
        const std::string entry = data.substr(1 + i * 18, 18);
        std::string name = entry.substr(0, 15);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        names.push_back({name, uint8_t(entry[15]), (uint8_t(entry[16]) & 0x80) != 0});
    }
    return names;
}

std::string Ipv4Text(Ipv4 address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xff) + '.' +
           std::to_string((address >> 8) & 0xff) + '.' + std::to_string(address & 0xff);
}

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

void ThrowLocalFault(const std::string &doing, int error)
{
    throw LocalFault(doing + ": " + std::strerror(error));
}

std::vector<Ipv4> NetbiosLookup(const std::string &name, uint8_t type, bool group,
                                const std::vector<BroadcastTarget> &targets, Deadline deadline)
{
    NetbiosAnswers found;
    const uint16_t id = newId();
    ask(query(id, EncodeNetbiosName(name, type), TypeNB, Asking::Broadcast), id, targets, deadline,
        [&](const Answer &answer, Ipv4 from) {
            if (answer.positive)
                found.add(answer.data, from);
            // A unique name has its answer; a group collects more. A computer that says no
            // to a broadcast does not speak for the others.
            return (group && found.all().size() < MaxAddressesPerLookup) || found.all().empty();
        });
    return found.all();
}

void NetbiosLookupEach(const std::string &name, uint8_t type,
                       const std::vector<BroadcastTarget> &targets, Deadline deadline,
                       const std::function<void(Ipv4)> &found)
{
    NetbiosAnswers known;
    const uint16_t id = newId();
    const Clock::time_point asked = Clock::now();
    std::optional<Clock::time_point> latest; // of the last answer that brought a new address
    // Until the first answer the query goes again every Retry; after it, the answers end once
    // none has brought a new address for the quiet time, or at the deadline.
    const auto end = [&] {
        if (!latest)
            return deadline;
        const Clock::duration quiet = std::max<Clock::duration>(GroupQuietTime, *latest - asked);
        return std::min(deadline, *latest + quiet);
    };
    askUntil(query(id, EncodeNetbiosName(name, type), TypeNB, Asking::Broadcast), id, targets, end,
             [&](const Answer &answer, Ipv4 from) {
                 if (answer.positive) {
                     const std::vector<Ipv4> fresh = known.add(answer.data, from);
                     for (const Ipv4 address : fresh)
                         found(address);
                     // The quiet time counts from when this thread listens again: the time
                     // found took is none in which answers could have been read.
                     if (!fresh.empty())
                         latest = Clock::now();
                 }
                 return known.all().size() < MaxAddressesPerLookup;
             });
}

WinsAnswer NetbiosWinsQuery(const std::string &name, uint8_t type, Ipv4 server, Deadline deadline)
{
    WinsAnswer result;
    const uint16_t id = newId();
    ask(query(id, EncodeNetbiosName(name, type), TypeNB, Asking::NameServer), id, {{server, 0}},
        deadline, [&](const Answer &answer, Ipv4) {
            result.answered = true;
            if (answer.positive)
                addAddresses(answer.data, &result.addresses, MaxAddressesPerLookup);
            return false;
        });
    return result;
}

std::string NodeStatusQuery(uint16_t id)
{
    return query(id, EncodeNetbiosName("*", 0, '\0'), TypeNBSTAT, Asking::Node);
}

std::vector<NetbiosNameEntry> NetbiosNodeStatus(Ipv4 address, Deadline deadline)
{
    std::vector<NetbiosNameEntry> names;
    const uint16_t id = newId();
    ask(NodeStatusQuery(id), id, {{address, 0}}, deadline, [&](const Answer &answer, Ipv4 from) {
        if (from != address || !answer.positive)
            return from != address;
        names = ReadNodeStatus(answer.data);
        return false;
    });
    return names;
}

std::vector<std::string> MessagingNames(Ipv4 address, Deadline deadline)
{
    return MessagingNamesIn(NetbiosNodeStatus(address, deadline));
}

std::vector<std::string> MessagingNamesIn(const std::vector<NetbiosNameEntry> &entries)
{
    std::vector<std::string> names;
    for (const NetbiosNameEntry &entry : entries) {
        if (entry.type == MessengerType && !entry.group &&
            std::find(names.begin(), names.end(), entry.name) == names.end())
            names.push_back(entry.name);
    }
    return names;
}
