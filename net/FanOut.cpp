#include "FanOut.h"

#include "SambaNames.h"

#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Asking a member for its names ends by this time, so that some is left to deliver.
constexpr std::chrono::milliseconds NodeStatusTime{1500};

} // namespace

FanOut::FanOut(Deliver deliver, Deadline deadline)
    : m_deliver(std::move(deliver)), m_deadline(deadline)
{
}

void FanOut::start(Member member)
{
    std::unique_lock lock(m_mutex);
    m_members.push_back(std::move(member));
    m_waiting.push_back(&m_members.back());
    if (m_idle > 0 || m_threads.size() >= MaxWorkers) {
        m_wake.notify_one();
        return;
    }
    try {
        m_threads.emplace_back(&FanOut::work, this);
    } catch (const std::system_error &error) {
        if (!m_threads.empty())
            return; // the threads there are take it
        m_waiting.pop_back();
        m_members.pop_back();
        throw LocalFault(std::string("starting a thread for each receiver: ") + error.what());
    }
}

const std::deque<Member> &FanOut::finish()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
    return m_members;
}

void FanOut::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (m_waiting.empty() && !m_closed) {
            ++m_idle;
            m_wake.wait(lock);
            --m_idle;
        }
        if (m_waiting.empty())
            return;
        Member &member = *m_waiting.front();
        m_waiting.pop_front();
        lock.unlock();
        deliverTo(member);
        lock.lock();
    }
}

void FanOut::deliverTo(Member &member) const
{
    if (Clock::now() >= m_deadline) {
        member.delivery = {NotReachable, member.receiver.describe() +
                                             " was not tried: the time for the send ran out"};
        return;
    }
    try {
        member.delivery = m_deliver(member, m_deadline);
    } catch (const LocalFault &fault) {
        member.delivery = {LocalFailure, fault.what()};
    }
}

Delivery DeliverToMember(const Samba &samba, Member &member, const std::vector<std::string> &parts,
                         const std::string &sender, Deadline deadline)
{
    if (!member.named) {
        const std::vector<std::string> names =
            MessagingNames(*member.receiver.ipv4, Within(deadline, NodeStatusTime));
        if (names.empty() && member.receiver.calledName.empty())
            return {Refused, member.receiver.describe() +
                                 " takes no messages: it has no messaging name (no Messenger "
                                 "service)"};
        if (!names.empty()) {
            member.receiver.label = names.front();
            member.receiver.calledName = NetbiosName(names.front());
        }
    }
    return SendThroughSmbclient(samba, member.receiver, parts, sender, deadline);
}
