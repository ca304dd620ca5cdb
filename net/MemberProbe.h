// A group send's first look at each member, before a delivery is spent on it: whether its
// port 139 takes a connection, and its messaging names (a node status query) when they are not
// known yet. One thread looks at every member at once, with a socket each and no thread or
// process each, so that members whose firewall drops the port hold up no one: a member whose
// port answers goes on to its delivery at once, and one whose port does not has its outcome
// here, without smbclient.
#pragma once

#include "FanOut.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class MemberProbe
{
public:
    // Called from the probe's thread for a member that goes on to its delivery, named when its
    // names were asked for and came.
    using Ready = std::function<void(Member &member)>;

    MemberProbe(Ready ready, Deadline deadline, FanOut::Probe settings);
    ~MemberProbe() { finish(); }
    MemberProbe(const MemberProbe &) = delete;
    MemberProbe &operator=(const MemberProbe &) = delete;

    // The member looked at from now on; it stays where it is until finish() has returned. A
    // member without an IPv4 address goes on at once. Throws LocalFault when the probe's thread
    // cannot start.
    void add(Member &member);

    // Waits until every member added has gone on or has its outcome: by the connection time or
    // the deadline, whichever comes first.
    void finish();

private:
    void run();

    const Ready m_ready;
    const Deadline m_deadline;
    const FanOut::Probe m_settings;
    std::mutex m_mutex;
    std::deque<Member *> m_incoming;
    bool m_closed = false;
    int m_wake = -1; // an eventfd that add() and finish() signal
    std::thread m_thread;
};
