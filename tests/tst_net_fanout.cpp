// The fan-out of a group send (FanOut) with deliveries of the test's own in place of smbclient,
// which the test holds and lets go: how many run at once, which members go and in what order,
// what their outcomes make of the send's exit code, and the deadline; and the look at every
// member's port first, against real sockets on loopback that take connections, refuse them or
// let them hang as a firewall that drops the port does.
#include "FanOut.h"

#include "CoreSupport.h"
#include "Smbclient.h"

#include <QDir>
#include <QScopeGuard>
#include <QtTest>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the test waits for what it expects before it fails.
constexpr auto Patience = 30s;
// A deadline that no row reaches.
constexpr auto Later = 10min;

// Member i: "m7 (198.18.0.8)" for i = 7, its messaging name not known yet.
Member member(int i)
{
    const Ipv4 address = (198u << 24) | (18u << 16) | unsigned(i + 1);
    return {{"m" + std::to_string(i), {}, Ipv4Text(address), address}, false, {}};
}

// Member i on loopback, 127.0.1.(i + 1), its messaging name known: the look at it asks its port
// alone.
Member loopbackMember(int i)
{
    const Ipv4 address = (127u << 24) | (1u << 8) | unsigned(i + 1);
    return {
        {"m" + std::to_string(i), "M" + std::to_string(i), Ipv4Text(address), address}, true, {}};
}

// Sockets on loopback addresses of the test's choosing, all on one port: each listening, or
// listening with its queue full, so that a connection to it hangs as one to a port a firewall
// drops does (the system drops the first packet of a connection that has no room). An address
// without one refuses connections.
class Ports
{
public:
    ~Ports()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    // The port, from a socket of its own on 127.0.0.1; 0 when none could be had.
    uint16_t open()
    {
        const int fd = listening((127u << 24) | 1u, 0);
        if (fd < 0)
            return 0;
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &size);
        m_port = ntohs(bound.sin_port);
        return m_port;
    }

    bool take(Ipv4 address) { return listening(address, m_port) >= 0; }

    bool drop(Ipv4 address)
    {
        const int fd = listening(address, m_port, 0);
        if (fd < 0)
            return false;
        // The one connection the queue has room for, never taken from it.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler < 0)
            return false;
        m_fds.push_back(filler);
        const sockaddr_in to = at(address, m_port);
        return ::connect(filler, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
    }

private:
    static sockaddr_in at(Ipv4 address, uint16_t port)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(address);
        return where;
    }

    int listening(Ipv4 address, uint16_t port, int backlog = 64)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        m_fds.push_back(fd);
        const sockaddr_in where = at(address, port);
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&where), sizeof where) != 0 ||
            ::listen(fd, backlog) != 0)
            return -1;
        return fd;
    }

    uint16_t m_port = 0;
    std::vector<int> m_fds;
};

std::vector<std::string> labels(int from, int to)
{
    std::vector<std::string> list;
    for (int i = from; i < to; ++i)
        list.push_back("m" + std::to_string(i));
    return list;
}

QStringList texts(const std::vector<std::string> &list)
{
    QStringList result;
    for (const std::string &item : list)
        result.append(QString::fromStdString(item));
    return result;
}

// The threads of this process, as the system lists them.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Deliveries that the test holds, as a slow network would: each tells that it has come, then
// waits until the test lets it go (it, or all of them) or until the pool's deadline passes, as
// smbclient does; one that the deadline ends did not answer in time. What one that is let go
// comes to is set for each member; delivered unless set.
class Deliveries
{
public:
    // What the pool is handed in place of smbclient.
    FanOut::Deliver deliver()
    {
        return [this](Member &member, Deadline deadline) { return take(member, deadline); };
    }

    // The outcome of the member's delivery; -1: it throws a LocalFault.
    void answer(const std::string &label, int code)
    {
        const std::lock_guard lock(m_mutex);
        m_answers[label] = code;
    }

    void letGo(const std::string &label)
    {
        const std::lock_guard lock(m_mutex);
        m_letGo.insert(label);
        m_changed.notify_all();
    }

    void letAllGo()
    {
        const std::lock_guard lock(m_mutex);
        m_allGo = true;
        m_changed.notify_all();
    }

    // Waits until count deliveries have come; false when they do not.
    bool waitForCome(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, Patience, [&] { return m_come.size() >= count; });
    }

    // The members whose delivery came, in the order they came.
    std::vector<std::string> come()
    {
        const std::lock_guard lock(m_mutex);
        return m_come;
    }

    // The most deliveries there were under way at once.
    size_t mostAtOnce()
    {
        const std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }

private:
    Delivery take(Member &member, Deadline deadline)
    {
        const std::string label = member.receiver.label;
        std::unique_lock lock(m_mutex);
        m_come.push_back(label);
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_underWay);
        m_changed.notify_all();
        const bool letGo = m_changed.wait_until(
            lock, deadline, [&] { return m_allGo || m_letGo.count(label) > 0; });
        --m_underWay;
        if (!letGo)
            return {NotReachable, member.receiver.describe() + " did not answer in time"};
        // A delivery fills in the name it found.
        member.named = true;
        member.receiver.calledName = "NAME-" + label;
        const auto answer = m_answers.find(label);
        const int code = answer == m_answers.end() ? int(Delivered) : answer->second;
        if (code < 0)
            throw LocalFault("no pipe for " + label);
        return {ExitCode(code), code == Delivered ? std::string() : label + " refused"};
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_answers;
    std::set<std::string> m_letGo;
    bool m_allGo = false;
    std::vector<std::string> m_come;
    size_t m_underWay = 0;
    size_t m_mostAtOnce = 0;
};

} // namespace

class TestNetFanOut : public QObject
{
    Q_OBJECT

private:
    int m_threads = 0; // of this process before any pool starts

private Q_SLOTS:
    void initTestCase() { m_threads = threadCount(); }

    // A pool's threads are joined by the end of each test, yet may stay listed a moment longer.
    void cleanup() { QTRY_COMPARE(threadCount(), m_threads); }

    // Deliveries under way at once: one for each member up to the bound, each in a thread of
    // its own, and never more.
    void atOnce_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("atOnce");
        const int bound = int(FanOut::MaxWorkers);
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("a few") << 5 << 5;
        QTest::newRow("one fewer than the bound") << bound - 1 << bound - 1;
        QTest::newRow("as many as the bound") << bound << bound;
        QTest::newRow("one more than the bound") << bound + 1 << bound;
        QTest::newRow("many more") << 100 << bound;
    }

    void atOnce()
    {
        QFETCH(int, members);
        QFETCH(int, atOnce);
        Deliveries deliveries;
        FanOut fanOut(deliveries.deliver(), Clock::now() + Later);
        const auto release = qScopeGuard([&] { deliveries.letAllGo(); });
        for (int i = 0; i < members; ++i)
            fanOut.start(member(i));
        QVERIFY2(deliveries.waitForCome(size_t(atOnce)),
                 qPrintable(QStringLiteral("%1 came").arg(deliveries.come().size())));
        // Each delivery under way has a thread, and the pool makes no more than it uses.
        QCOMPARE(threadCount() - m_threads, atOnce);
        deliveries.letAllGo();
        const std::deque<Member> &done = fanOut.finish();
        QCOMPARE(int(done.size()), members);
        for (const Member &member : done)
            QCOMPARE(int(member.delivery.code), int(Delivered));
        QCOMPARE(int(deliveries.mostAtOnce()), atOnce);
        std::vector<std::string> come = deliveries.come();
        std::sort(come.begin(), come.end());
        std::vector<std::string> started = labels(0, members);
        std::sort(started.begin(), started.end());
        QCOMPARE(texts(come), texts(started)); // each once
    }

    // The members go in the order they were started: the first up to the bound at once, then
    // each in line as soon as a delivery ends. The pool lists them in that order, with what
    // their deliveries filled in.
    void order_data()
    {
        QTest::addColumn<int>("members");
        QTest::newRow("fewer than the bound") << 5;
        QTest::newRow("more than the bound") << int(FanOut::MaxWorkers) + 8;
    }

    void order()
    {
        QFETCH(int, members);
        const int bound = int(FanOut::MaxWorkers);
        const int first = std::min(members, bound);
        Deliveries deliveries;
        FanOut fanOut(deliveries.deliver(), Clock::now() + Later);
        const auto release = qScopeGuard([&] { deliveries.letAllGo(); });
        for (int i = 0; i < members; ++i)
            fanOut.start(member(i));
        QVERIFY(deliveries.waitForCome(size_t(first)));
        std::vector<std::string> underWay = deliveries.come();
        std::sort(underWay.begin(), underWay.end());
        std::vector<std::string> expected = labels(0, first);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(texts(underWay), texts(expected));
        // One let go at a time, the latest to come first: the next in line takes its thread.
        for (int next = first; next < members; ++next) {
            deliveries.letGo(deliveries.come().back());
            QVERIFY2(deliveries.waitForCome(size_t(next) + 1), qPrintable(QString::number(next)));
            QCOMPARE(QString::fromStdString(deliveries.come()[size_t(next)]),
                     QStringLiteral("m%1").arg(next));
        }
        deliveries.letAllGo();
        const std::deque<Member> &done = fanOut.finish();
        std::vector<std::string> listed;
        for (const Member &member : done) {
            listed.push_back(member.receiver.label);
            QVERIFY(member.named);
            QCOMPARE(QString::fromStdString(member.receiver.calledName),
                     QString::fromStdString("NAME-" + member.receiver.label));
        }
        QCOMPARE(texts(listed), texts(labels(0, members)));
        QCOMPARE(int(deliveries.come().size()), members);
    }

    // The send's exit code from what came before the members (this computer's inboxes, or what
    // kept the message off the network) and from the members' deliveries, in the order they
    // were started: delivered when any has it, else the code of the last that failed.
    void outcome_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("members"); // each one's outcome; -1: a LocalFault
        QTest::addColumn<int>("code");
        const int fault = -1;
        QTest::newRow("every member has it")
            << QList<int>{} << QList<int>{Delivered, Delivered} << int(Delivered);
        QTest::newRow("one member of three has it")
            << QList<int>{} << QList<int>{NotReachable, Delivered, Refused} << int(Delivered);
        QTest::newRow("none has it: the last one's code")
            << QList<int>{} << QList<int>{NotReachable, Refused, LocalFailure} << int(LocalFailure);
        QTest::newRow("none has it, in the other order")
            << QList<int>{} << QList<int>{LocalFailure, Refused, NotReachable} << int(NotReachable);
        QTest::newRow("a member's local fault")
            << QList<int>{} << QList<int>{Refused, fault} << int(LocalFailure);
        QTest::newRow("this computer has it, no member does")
            << QList<int>{Delivered} << QList<int>{NotReachable, Refused} << int(Delivered);
        QTest::newRow("this computer does not, a member does")
            << QList<int>{InboxFailure} << QList<int>{Delivered, NotReachable} << int(Delivered);
        QTest::newRow("neither this computer nor a member")
            << QList<int>{InboxFailure} << QList<int>{Refused} << int(Refused);
        QTest::newRow("this computer alone, which does not take it")
            << QList<int>{InboxFailure} << QList<int>{} << int(InboxFailure);
        QTest::newRow("this computer has it, the network may not")
            << QList<int>{Delivered, Unwritable} << QList<int>{} << int(Delivered);
        QTest::newRow("this computer does not, the network may not")
            << QList<int>{InboxFailure, ToolMissing} << QList<int>{} << int(ToolMissing);
    }

    void outcome()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, members);
        QFETCH(int, code);
        Deliveries deliveries;
        for (int i = 0; i < members.size(); ++i)
            deliveries.answer("m" + std::to_string(i), members[i]);
        deliveries.letAllGo();
        FanOut fanOut(deliveries.deliver(), Clock::now() + Later);
        for (int i = 0; i < members.size(); ++i)
            fanOut.start(member(i));
        GroupOutcome outcome;
        for (const int each : before)
            outcome.add(ExitCode(each));
        int i = 0;
        for (const Member &member : fanOut.finish()) {
            const int answered = members[i++];
            QCOMPARE(int(member.delivery.code), answered < 0 ? int(LocalFailure) : answered);
            if (answered < 0)
                QCOMPARE(QString::fromStdString(member.delivery.reason),
                         QString::fromStdString("no pipe for " + member.receiver.label));
            outcome.add(member.delivery.code);
        }
        QCOMPARE(i, members.size());
        QCOMPARE(int(outcome.code()), code);
    }

    // The deadline: a member still waiting for a thread when it passes is not tried, and is
    // listed so; a delivery under way has until then; the pool ends with it, or before it when
    // every member is done.
    void deadline_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("deadline"); // ms from the start
        QTest::addColumn<bool>("hold");    // the deliveries take until the deadline
        QTest::addColumn<int>("waiting");  // the last this many members wait for a thread
        const int bound = int(FanOut::MaxWorkers);
        QTest::newRow("passed before the first member") << 3 << -1 << false << 3;
        QTest::newRow("time enough") << 3 << 60000 << false << 0;
        QTest::newRow("up while members wait for a thread") << bound + 3 << 2000 << true << 3;
    }

    void deadline()
    {
        QFETCH(int, members);
        QFETCH(int, deadline);
        QFETCH(bool, hold);
        QFETCH(int, waiting);
        Deliveries deliveries;
        if (!hold)
            deliveries.letAllGo();
        const Clock::time_point start = Clock::now();
        const Deadline end = start + std::chrono::milliseconds(deadline);
        FanOut fanOut(deliveries.deliver(), end);
        const auto release = qScopeGuard([&] { deliveries.letAllGo(); });
        for (int i = 0; i < members; ++i)
            fanOut.start(member(i));
        const std::deque<Member> &done = fanOut.finish();
        const Clock::time_point ended = Clock::now();
        const std::vector<std::string> come = deliveries.come();
        QCOMPARE(int(done.size()), members);
        for (int i = 0; i < members; ++i) {
            const Member &member = done[size_t(i)];
            const QString reason = QString::fromStdString(member.delivery.reason);
            const bool tried =
                std::find(come.begin(), come.end(), member.receiver.label) != come.end();
            QVERIFY2(tried || reason == QString::fromStdString(member.receiver.describe()) +
                                            " was not tried: the time for the send ran out",
                     qPrintable(reason));
            if (!tried)
                QCOMPARE(int(member.delivery.code), int(NotReachable));
            if (i >= members - waiting)
                QVERIFY2(!tried, qPrintable(reason));
            else if (deadline > 0)
                // Those under way when the deadline passed may have come to nothing; none was
                // left untried.
                QVERIFY2(tried, qPrintable(reason));
            if (tried && hold)
                QVERIFY2(reason.endsWith(" did not answer in time"), qPrintable(reason));
            if (tried && !hold)
                QCOMPARE(int(member.delivery.code), int(Delivered));
        }
        const auto ms = [](Clock::duration d) {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        // The pool ends with the deadline, or before it when every delivery is done.
        if (hold)
            QVERIFY2(ended >= end, qPrintable(QString::number(ms(ended - end))));
        QVERIFY2(ended < std::max(end, start) + 10s, qPrintable(QString::number(ms(ended - end))));
        if (!hold && deadline > 0)
            QVERIFY2(ended < end - 30s, qPrintable(QString::number(ms(end - ended))));
    }

    // The look at each member's port before its delivery: the members whose port takes a
    // connection are all under way while those whose port drops it still wait for theirs,
    // however many of those there are; those go to no delivery, and are listed as not answering
    // in time, and those that refuse as having nothing there. A deadline before the connection
    // time ends the wait with it.
    void probe_data()
    {
        QTest::addColumn<int>("taking");
        QTest::addColumn<int>("dropping");
        QTest::addColumn<int>("refusing");
        QTest::addColumn<int>("deadline"); // ms from the start; 0: none that the rows reach
        const int bound = int(FanOut::MaxWorkers);
        QTest::newRow("more dropping the port than there are threads") << 24 << bound + 8 << 2 << 0;
        QTest::newRow("a few of each") << 3 << 2 << 2 << 0;
        QTest::newRow("all taking connections, more than there are threads")
            << bound + 8 << 0 << 0 << 0;
        QTest::newRow("the deadline before the connection time") << 2 << 3 << 1 << 1500;
    }

    void probe()
    {
        QFETCH(int, taking);
        QFETCH(int, dropping);
        QFETCH(int, refusing);
        QFETCH(int, deadline);
        Ports ports;
        const uint16_t port = ports.open();
        QVERIFY(port != 0);
        std::vector<Member> members;
        std::map<std::string, QString> kind;
        for (int i = 0; i < taking + dropping + refusing; ++i) {
            members.push_back(loopbackMember(i));
            const Ipv4 address = *members.back().receiver.ipv4;
            const std::string label = members.back().receiver.label;
            if (i < taking) {
                QVERIFY(ports.take(address));
                kind[label] = "taking";
            } else if (i < taking + dropping) {
                QVERIFY(ports.drop(address));
                kind[label] = "dropping";
            } else {
                kind[label] = "refusing";
            }
        }
        // Members in turns of each kind, as answers come from all of them.
        std::stable_sort(members.begin(), members.end(), [&](const Member &a, const Member &b) {
            return a.receiver.ipv4 && b.receiver.ipv4 &&
                   (*a.receiver.ipv4 % 3) < (*b.receiver.ipv4 % 3);
        });

        FanOut::Probe probe;
        probe.port = port;
        probe.connectTime = 3s;
        const Clock::time_point start = Clock::now();
        const Deadline end =
            deadline > 0 ? start + std::chrono::milliseconds(deadline) : start + Later;
        const Clock::time_point given = std::min(end, start + probe.connectTime);
        Deliveries deliveries;
        FanOut fanOut(deliveries.deliver(), end, probe);
        const auto release = qScopeGuard([&] { deliveries.letAllGo(); });
        for (const Member &member : members)
            fanOut.start(member);
        // All that take connections under way, up to the bound, while the others' connections
        // still hang; then the rest as threads come free.
        const int first = std::min(taking, int(FanOut::MaxWorkers));
        QVERIFY2(deliveries.waitForCome(size_t(first)),
                 qPrintable(QStringLiteral("%1 came").arg(deliveries.come().size())));
        const Clock::time_point underWay = Clock::now();
        const auto ms = [](Clock::duration d) {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        if (dropping > 0)
            QVERIFY2(underWay < given, qPrintable(QString::number(ms(underWay - start))));
        deliveries.letAllGo();
        const std::deque<Member> &done = fanOut.finish();
        const Clock::time_point ended = Clock::now();

        std::vector<std::string> come = deliveries.come();
        QCOMPARE(int(come.size()), taking);
        QVERIFY(int(deliveries.mostAtOnce()) <= int(FanOut::MaxWorkers));
        for (const std::string &label : come)
            QCOMPARE(kind[label], QStringLiteral("taking"));
        QCOMPARE(int(done.size()), int(members.size()));
        for (const Member &member : done) {
            const QString is = kind[member.receiver.label];
            const QString reason = QString::fromStdString(member.delivery.reason);
            const std::string receiver = member.receiver.describe();
            if (is == "taking") {
                QCOMPARE(int(member.delivery.code), int(Delivered));
                continue;
            }
            QCOMPARE(int(member.delivery.code), int(NotReachable));
            QCOMPARE(reason, QString::fromStdString(is == "dropping" ? NotAnsweredInTime(receiver)
                                                                     : NothingListening(receiver)));
        }
        // Those that drop the port were given their time, or the deadline's, and no more.
        if (dropping > 0)
            QVERIFY2(ended >= given, qPrintable(QString::number(ms(ended - start))));
        QVERIFY2(ended < given + 10s, qPrintable(QString::number(ms(ended - start))));
    }
};

QTEST_GUILESS_MAIN(TestNetFanOut)
#include "tst_net_fanout.moc"
