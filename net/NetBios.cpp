#include "NetBios.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace {

constexpr quint16 NameServicePort = 137;
constexpr quint16 TypeNB = 0x0020;
constexpr quint16 TypeNBSTAT = 0x0021;
constexpr int RetryMs = 250;

quint16 read16(const QByteArray &data, qsizetype at)
{
    return quint16((uchar(data.at(at)) << 8) | uchar(data.at(at + 1)));
}

QByteArray query(quint16 id, const QByteArray &encodedName, quint16 type, bool broadcast)
{
    QByteArray packet;
    const auto put16 = [&packet](quint16 value) {
        packet.append(char(value >> 8));
        packet.append(char(value & 0xff));
    };
    put16(id);
    put16(broadcast ? 0x0110 : 0x0000); // a query; recursion desired, and broadcast
    put16(1);                           // one question
    put16(0);
    put16(0);
    put16(0);
    packet.append(encodedName);
    put16(type);
    put16(0x0001); // class IN
    return packet;
}

// The answer's resource data, when data is a positive answer to query id; empty otherwise.
QByteArray answerData(const QByteArray &data, quint16 id)
{
    if (data.size() < 12 || read16(data, 0) != id)
        return {};
    const quint16 flags = read16(data, 2);
    if (!(flags & 0x8000) || (flags & 0x000f) != 0 || read16(data, 6) == 0)
        return {};
    // The answer's name: encoded labels up to a zero length, or a pointer.
    qsizetype at = 12;
    while (at < data.size()) {
        const auto length = uchar(data.at(at));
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
        return {};
    const quint16 size = read16(data, at + 8);
    at += 10;
    if (at + size > data.size())
        return {};
    return data.mid(at, size);
}

QList<QHostAddress> broadcastAddresses()
{
    QList<QHostAddress> addresses;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanBroadcast) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol &&
                !entry.broadcast().isNull() && !addresses.contains(entry.broadcast()))
                addresses.append(entry.broadcast());
        }
    }
    return addresses;
}

// Sends the query to the targets, again every RetryMs, and hands each answer to take until it
// says it has enough or the deadline passes.
template <typename Take>
void ask(const QByteArray &packet, quint16 id, const QList<QHostAddress> &targets,
         const QDeadlineTimer &deadline, Take take)
{
    QUdpSocket socket;
    if (targets.isEmpty() || !socket.bind(QHostAddress::AnyIPv4, 0))
        return;
    QDeadlineTimer resend(0);
    while (!deadline.hasExpired()) {
        if (resend.hasExpired()) {
            for (const QHostAddress &target : targets)
                socket.writeDatagram(packet, target, NameServicePort);
            resend.setRemainingTime(RetryMs);
        }
        const qint64 wait = std::min(deadline.remainingTime(), resend.remainingTime());
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, wait))))
            continue;
        while (socket.hasPendingDatagrams()) {
            QHostAddress sender;
            QByteArray data(qsizetype(std::max<qint64>(0, socket.pendingDatagramSize())),
                            Qt::Uninitialized);
            socket.readDatagram(data.data(), data.size(), &sender);
            const QByteArray answer = answerData(data, id);
            if (!answer.isEmpty() && !take(answer, sender))
                return;
        }
    }
}

quint16 newId()
{
    return quint16(QRandomGenerator::global()->bounded(1, 0xffff));
}

} // namespace

QByteArray EncodeNetbiosName(const QString &name, quint8 type, char padding)
{
    QByteArray raw = name.toUpper().toLatin1().left(15);
    raw.append(QByteArray(15 - raw.size(), padding));
    raw.append(char(type));
    QByteArray encoded;
    encoded.append(char(32));
    for (const char c : raw) {
        encoded.append(char('A' + ((uchar(c) >> 4) & 0x0f)));
        encoded.append(char('A' + (uchar(c) & 0x0f)));
    }
    encoded.append('\0');
    return encoded;
}

QList<QHostAddress> NetbiosLookup(const QString &name, quint8 type, bool group,
                                  const QDeadlineTimer &deadline)
{
    QList<QHostAddress> found;
    const quint16 id = newId();
    ask(query(id, EncodeNetbiosName(name, type), TypeNB, true), id, broadcastAddresses(), deadline,
        [&](const QByteArray &answer, const QHostAddress &) {
            // Each entry: two bytes of flags, four of address.
            for (qsizetype at = 0; at + 6 <= answer.size(); at += 6) {
                const quint32 ip = (quint32(uchar(answer.at(at + 2))) << 24) |
                                   (quint32(uchar(answer.at(at + 3))) << 16) |
                                   (quint32(uchar(answer.at(at + 4))) << 8) |
                                   quint32(uchar(answer.at(at + 5)));
                const QHostAddress address(ip);
                if (!found.contains(address))
                    found.append(address);
            }
            return group; // a unique name has its answer; a group collects more
        });
    return found;
}

QList<NetbiosNameEntry> NetbiosNodeStatus(const QHostAddress &address,
                                          const QDeadlineTimer &deadline)
{
    QList<NetbiosNameEntry> names;
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return names;
    const quint16 id = newId();
    ask(query(id, EncodeNetbiosName(QStringLiteral("*"), 0, '\0'), TypeNBSTAT, false), id,
        {address}, deadline, [&](const QByteArray &answer, const QHostAddress &from) {
            if (!from.isEqual(address, QHostAddress::TolerantConversion))
                return true;
            // A count, then per name: 15 characters, the type, two bytes of flags.
            const int count = answer.isEmpty() ? 0 : uchar(answer.at(0));
            for (int i = 0; i < count && 1 + (i + 1) * 18 <= answer.size(); ++i) {
                const QByteArray entry = answer.mid(1 + i * 18, 18);
                names.append({QString::fromLatin1(entry.left(15)).trimmed(), quint8(entry.at(15)),
                              (uchar(entry.at(16)) & 0x80) != 0});
            }
            return false;
        });
    return names;
}
