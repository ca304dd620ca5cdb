// A send to many receivers: the members it goes to, the pool of threads that delivers to them
// as they become known, and what the send as a whole comes to.
#pragma once

#include "ExitCodes.h"
#include "NameResolution.h"
#include "Smbclient.h"
#include "Tool.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A computer that a group send goes to: its address, and its messaging name once known.
struct Member
{
    Receiver receiver;
    bool named = false; // its messaging name is known; else it is asked for first
    Delivery delivery;
};

// Delivers to the members as they become known, each in a thread of its own, up to MaxWorkers
// at a time, in the order they came, all within the deadline. A member still waiting for a
// thread when the deadline passes is not tried.
class FanOut
{
public:
    static constexpr size_t MaxWorkers = 32;

    // How a member gets the message by the deadline: the outcome. It may fill in the member's
    // receiver (its messaging name, once asked for); a LocalFault it throws is the member's
    // LocalFailure. The pool's threads call it, several at a time.
    using Deliver = std::function<Delivery(Member &member, Deadline deadline)>;

    FanOut(Deliver deliver, Deadline deadline);
    ~FanOut() { finish(); }
    FanOut(const FanOut &) = delete;
    FanOut &operator=(const FanOut &) = delete;

    // The member on its way: to a thread that waits for work, to a new one while there are
    // fewer than MaxWorkers, else in line for the first that is free. Throws LocalFault when
    // there is no thread at all to take it.
    void start(Member member);

    // Waits for every delivery; the members, in the order they were started.
    const std::deque<Member> &finish();

private:
    void work();
    void deliverTo(Member &member) const;

    const Deliver m_deliver;
    const Deadline m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Member> m_members; // stays where it is while threads work on it
    std::deque<Member *> m_waiting;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_closed = false;
};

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
