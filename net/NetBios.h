// NetBIOS name service (RFC 1001/1002) over UDP port 137: finding a name's addresses by
// broadcast, and asking an address for the names it has. Done here rather than by running
// nmblookup: a query is one datagram, and its answer comes within milliseconds.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

inline constexpr quint8 MessengerType = 0x03; // NAME<03>: where messages go
inline constexpr quint8 WorkstationType = 0x00;

// The name in the encoded form a query carries (length, 32 letters, end of name).
QByteArray EncodeNetbiosName(const QString &name, quint8 type, char padding = ' ');

// The addresses that answer a broadcast query for NAME<type>. A unique name stops at the first
// answer; a group name collects the answers that come while the deadline lasts.
QList<QHostAddress> NetbiosLookup(const QString &name, quint8 type, bool group,
                                  const QDeadlineTimer &deadline);

struct NetbiosNameEntry
{
    QString name;
    quint8 type = 0;
    bool group = false;
};

// The names registered at an address (a node status query); empty when it does not answer.
QList<NetbiosNameEntry> NetbiosNodeStatus(const QHostAddress &address,
                                          const QDeadlineTimer &deadline);
