// A send to many receivers: the members it goes to, the pool of threads that delivers to them
// as they become known, and what the send as a whole comes to.
#pragma once

#include "ExitCodes.h"
#include "NameResolution.h"
#include "Smbclient.h"
#include "Tool.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MemberProbe;

// A computer that a group send goes to: its address, and its messaging name once known.
struct Member
{
    Receiver receiver;
    bool named = false; // its messaging name is known; else it is asked for first
    Delivery delivery;
};

// Delivers to the members as they become known, each in a thread of its own, up to MaxWorkers
// at a time, in the order they came, all within the deadline. A member still waiting for a
// thread when the deadline passes is not tried. With a look at the members first (Probe), only
// those whose port takes a connection wait for a thread, as soon as it does; the others have
// their outcome from the look.
class FanOut
{
public:
    static constexpr size_t MaxWorkers = 32;

    // How a member gets the message by the deadline: the outcome. It may fill in the member's
    // receiver (its messaging name, once asked for); a LocalFault it throws is the member's
    // LocalFailure. The pool's threads call it, several at a time.
    using Deliver = std::function<Delivery(Member &member, Deadline deadline)>;

    // The look at every member before its delivery (MemberProbe): the port that must take a
    // connection, and how long the connection and the answer with the member's names may take.
    struct Probe
    {
        uint16_t port = 139; // where smbclient delivers
        // As long as smbclient's own connection may take (its -t 5).
        std::chrono::milliseconds connectTime{5000};
        std::chrono::milliseconds nameTime{1500}; // for the answer to a node status query
    };

    FanOut(Deliver deliver, Deadline deadline);
    FanOut(Deliver deliver, Deadline deadline, Probe probe);
    ~FanOut();
    FanOut(const FanOut &) = delete;
    FanOut &operator=(const FanOut &) = delete;

    // The member on its way: to the look at it when there is one; then to a thread that waits
    // for work, to a new one while there are fewer than MaxWorkers, else in line for the first
    // that is free. Throws LocalFault when there is no thread at all to take it.
    void start(Member member);

    // Waits for every look and every delivery; the members, in the order they were started.
    const std::deque<Member> &finish();

private:
    // The member in line for a thread; false when there is no thread at all to take it.
    bool queue(Member &member, std::string *why);
    void work();
    void deliverTo(Member &member) const;

    const Deliver m_deliver;
    const Deadline m_deadline;
    std::unique_ptr<MemberProbe> m_probe;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Member> m_members; // stays where it is while threads work on it
    std::deque<Member *> m_waiting;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_closed = false;
};

// The outcome of a member that has no messaging name, so no way to take a message.
Delivery NoMessagingName(const Member &member);

// A member's delivery through smbclient (SendThroughSmbclient), the parts as from sender. A
// member whose name is not known yet is asked for it first: one message per computer, to its
// first messaging name.
Delivery DeliverToMember(const Samba &samba, Member &member, const std::vector<std::string> &parts,
                         const std::string &sender, Deadline deadline);

// What a send to many receivers comes to, from the outcome of each part of it (this computer's
// inboxes, every member, or what kept the message off the network): delivered when at least
// one has the message; else the exit code of the last that failed.
class GroupOutcome
{
public:
    void add(ExitCode code)
    {
        if (code == Delivered)
            ++m_delivered;
        else
            m_last = code;
    }

    ExitCode code() const { return m_delivered > 0 ? Delivered : m_last; }

private:
    int m_delivered = 0;
    ExitCode m_last = Delivered;
};
