/*
 * Delivers to many members on a pool of threads that grows on demand, with an optional look at
 * each member before it joins the line. m_members owns the members, and m_waiting holds pointers
 * into it that the workers take from the front. One mutex guards the line, the idle count and the
 * closing flag, and no worker holds it during a delivery. finish comes after the last start.
 */
#include "FanOut.h"

#include "MemberProbe.h"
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

FanOut::FanOut(Deliver deliver, Deadline deadline, Probe probe)
    : FanOut(std::move(deliver), deadline)
{
    m_probe = std::make_unique<MemberProbe>(
        [this](Member &member) {
            std::string why;
            // start has already handed the member over, so a missing thread becomes this member's
            // outcome instead of an exception.
            if (!queue(member, &why))
                member.delivery = {LocalFailure, why};
        },
        deadline, probe);
}

FanOut::~FanOut()
{
    // Destroying a std::thread that is still joinable would end the program.
    finish();
}

void FanOut::start(Member member)
{
    std::unique_lock lock(m_mutex);
    m_members.push_back(std::move(member));
    // Adding at the end of a deque leaves references to its elements valid, so later starts do not
    // disturb this one.
    Member &added = m_members.back();
    if (m_probe) {
        lock.unlock();
        m_probe->add(added);
        return;
    }
    // queue locks the same mutex, which is not recursive.
    lock.unlock();
    std::string why;
    if (!queue(added, &why)) {
        lock.lock();
        m_members.pop_back();
        throw LocalFault(why);
    }
}

bool FanOut::queue(Member &member, std::string *why)
{
    std::unique_lock lock(m_mutex);
    m_waiting.push_back(&member);
    // With every worker busy the notice reaches nobody, but a worker looks at the line again
    // before it waits.
    if (m_idle > 0 || m_threads.size() >= MaxWorkers) {
        m_wake.notify_one();
        return true;
    }
    try {
        m_threads.emplace_back(&FanOut::work, this);
    } catch (const std::system_error &error) {
        if (!m_threads.empty())
            return true; // the threads there are take it
        m_waiting.pop_back();
        *why = std::string("starting a thread for each receiver: ") + error.what();
        return false;
    }
    return true;
}

const std::deque<Member> &FanOut::finish()
{
    // Every member has gone on to its delivery or has its outcome once the looks are over.
    if (m_probe)
        m_probe->finish();
    {
        const std::lock_guard lock(m_mutex);
        // Set under the mutex, or a worker between its check and its wait could miss the wake-up,
        // and the join would hang.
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
        // Closing drops no member: a worker leaves only once the line is empty too.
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

Delivery NoMessagingName(const Member &member)
{
    return {Refused, member.receiver.describe() +
                         " takes no messages: it has no messaging name (no Messenger service)"};
}

Delivery DeliverToMember(const Samba &samba, Member &member, const std::vector<std::string> &parts,
                         const std::string &sender, Deadline deadline)
{
    if (!member.named) {
        const std::vector<std::string> names =
            MessagingNames(*member.receiver.ipv4, Within(deadline, NodeStatusTime));
        // When no names come back, a called name set earlier still serves; a member with neither
        // is refused.
        if (names.empty() && member.receiver.calledName.empty())
            return NoMessagingName(member);
        if (!names.empty()) {
            member.receiver.label = names.front();
            member.receiver.calledName = NetbiosName(names.front());
        }
    }
    return SendThroughSmbclient(samba, member.receiver, parts, sender, deadline);
}
