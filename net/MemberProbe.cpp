#include "MemberProbe.h"

#include "SambaNames.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t NameServicePort = 137;
// A node status query that has no answer yet goes again this often, as NetBios's queries do.
constexpr std::chrono::milliseconds NameRetry{250};

// One member being looked at.
struct Look
{
    Member *member = nullptr;
    int socket = -1; // the connection to its port, while it is being made
    int error = -1;  // how the connection ended: 0 made, else errno; -1 still under way
    Clock::time_point connectEnd;
    // Its names, when asked for: the query's id, when it goes again, when the answer is given up.
    bool asking = false;
    uint16_t id = 0;
    Clock::time_point nextQuery;
    Clock::time_point nameEnd;
    std::optional<std::vector<std::string>> names; // once answered
};

void closeSocket(Look &look)
{
    if (look.socket >= 0)
        ::close(look.socket);
    look.socket = -1;
}

// Starts the connection to the member's port; a member for which no socket can be had (too many
// open files) is not looked at that way and goes on to its delivery, which says what failed.
void connectTo(Look &look, Ipv4 address, uint16_t port)
{
    look.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (look.socket < 0) {
        look.error = 0;
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (::connect(look.socket, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        look.error = 0;
        closeSocket(look);
    } else if (errno != EINPROGRESS) {
        look.error = errno;
        closeSocket(look);
    }
}

void sendQuery(int socket, const Look &look)
{
    const std::string packet = NodeStatusQuery(look.id);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(NameServicePort);
    to.sin_addr.s_addr = htonl(*look.member->receiver.ipv4);
    // A query that cannot go now goes again with the next round.
    ::sendto(socket, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to),
             sizeof to);
}

// The answers to node status queries waiting on the socket, each to the look it answers.
void readAnswers(int socket, std::vector<Look> &looks)
{
    for (;;) {
        std::string data(2048, '\0');
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = ::recvfrom(socket, data.data(), data.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0)
            return;
        data.resize(size_t(size));
        const Ipv4 sender = ntohl(from.sin_addr.s_addr);
        for (Look &look : looks) {
            if (!look.asking || look.names || *look.member->receiver.ipv4 != sender)
                continue;
            if (const std::optional<NetbiosAnswer> answer = ReadNetbiosAnswer(data, look.id)) {
                look.names = answer->positive ? MessagingNamesIn(ReadNodeStatus(answer->data))
                                              : std::vector<std::string>{};
                break;
            }
        }
    }
}

// What the connection's end says of the member.
Delivery connectionFailed(const Member &member, int error)
{
    const std::string receiver = member.receiver.describe();
    if (error == ETIMEDOUT)
        return {NotReachable, NotAnsweredInTime(receiver)};
    if (error == ECONNREFUSED)
        return {NotReachable, NothingListening(receiver)};
    return {NotReachable, CannotBeReached(receiver, std::strerror(error))};
}

} // namespace

MemberProbe::MemberProbe(Ready ready, Deadline deadline, FanOut::Probe settings)
    : m_ready(std::move(ready)), m_deadline(deadline), m_settings(settings)
{
}

void MemberProbe::add(Member &member)
{
    if (!member.receiver.ipv4) {
        m_ready(member);
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (!m_thread.joinable()) {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            ThrowLocalFault("making the event of the look at each receiver", errno);
        try {
            m_thread = std::thread(&MemberProbe::run, this);
        } catch (const std::system_error &error) {
            ::close(m_wake);
            m_wake = -1;
            throw LocalFault(std::string("starting a thread for each receiver: ") + error.what());
        }
    }
    m_incoming.push_back(&member);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void MemberProbe::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_closed = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    m_thread.join();
    ::close(m_wake);
    m_wake = -1;
}

void MemberProbe::run()
{
    // One socket asks every member for its names; without it, the deliveries ask.
    const int names = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::mt19937 random{std::random_device{}()};
    std::vector<Look> looks;
    std::vector<pollfd> polled;
    for (;;) {
        bool closed = false;
        {
            const std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            for (Member *member : m_incoming) {
                Look look;
                look.member = member;
                look.connectEnd = std::min(m_deadline, now + m_settings.connectTime);
                connectTo(look, *member->receiver.ipv4, m_settings.port);
                if (!member->named && names >= 0) {
                    look.asking = true;
                    look.id = uint16_t(1 + random() % 0xfffe);
                    look.nextQuery = now;
                    look.nameEnd = std::min(m_deadline, now + m_settings.nameTime);
                }
                looks.push_back(look);
            }
            m_incoming.clear();
            closed = m_closed;
        }

        // Each member whose look is over goes on, or has its outcome.
        const Clock::time_point now = Clock::now();
        for (Look &look : looks) {
            Member &member = *look.member;
            if (look.error < 0 && now >= look.connectEnd) {
                look.error = ETIMEDOUT;
                closeSocket(look);
            }
            const bool named = !look.asking || look.names || now >= look.nameEnd;
            if (!named)
                continue;
            const std::vector<std::string> found = look.names.value_or(std::vector<std::string>{});
            if (!found.empty()) {
                member.receiver.label = found.front();
                member.receiver.calledName = NetbiosName(found.front());
            }
            if (look.asking) {
                if (found.empty() && member.receiver.calledName.empty()) {
                    member.delivery = NoMessagingName(member);
                    closeSocket(look);
                    look.member = nullptr;
                    continue;
                }
                member.named = true;
            }
            if (look.error < 0)
                continue;
            if (look.error == 0)
                m_ready(member);
            else
                member.delivery = connectionFailed(member, look.error);
            look.member = nullptr;
        }
        looks.erase(std::remove_if(looks.begin(), looks.end(),
                                   [](const Look &look) { return !look.member; }),
                    looks.end());
        if (closed && looks.empty())
            break;

        // Wait for a connection, an answer, a new member or the next time something is due.
        polled.clear();
        polled.push_back({m_wake, POLLIN, 0});
        if (names >= 0)
            polled.push_back({names, POLLIN, 0});
        Clock::time_point due = Clock::time_point::max();
        for (Look &look : looks) {
            if (look.socket >= 0) {
                polled.push_back({look.socket, POLLOUT, 0});
                due = std::min(due, look.connectEnd);
            }
            if (look.asking && !look.names) {
                if (now >= look.nextQuery) {
                    sendQuery(names, look);
                    look.nextQuery = now + NameRetry;
                }
                due = std::min({due, look.nextQuery, look.nameEnd});
            }
        }
        int timeout = -1;
        if (due != Clock::time_point::max()) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = int(std::clamp<long long>(wait, 0, 60000));
        }
        if (::poll(polled.data(), polled.size(), timeout) <= 0)
            continue;
        size_t at = 0;
        if (polled[at++].revents) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
        }
        if (names >= 0 && polled[at++].revents)
            readAnswers(names, looks);
        for (Look &look : looks) {
            if (look.socket < 0)
                continue;
            const pollfd &entry = polled[at++];
            if (!entry.revents)
                continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(look.socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
            look.error = error;
            closeSocket(look);
        }
    }
    if (names >= 0)
        ::close(names);
}
