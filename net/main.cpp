// net: the NET SEND command for Linux. Sends short messages over the WinPopup messaging of SMB,
// which Windows' Messenger service and Samba's message command receive; smbclient -M carries
// them. Exit code 0 means the message was delivered; anything else, with one line on stderr,
// that it was not.
#include "NetBios.h"
#include "NetSend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <optional>

#include <cerrno>
#include <csignal>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

enum ExitCode {
    Delivered = 0,
    BadUsage = 1,
    NotSupported = 2,
    NameNotFound = 3,
    NotReachable = 4,
    Refused = 5,
    TooLong = 6,
    ToolMissing = 7,
};

// A message may go as this many messages at most; beyond, it is too long to send.
constexpr int MaxParts = 16;
// Every receiver gets its message, or an answer why not, within this time.
constexpr int DeliveryMs = 10000;
constexpr int LookupMs = 1500;
constexpr int GroupMs = 1000;
// What a wait may take: its own bound, and no longer than the deadline of the whole.
int within(const QDeadlineTimer &deadline, int bound)
{
    return int(std::max<qint64>(1, std::min<qint64>(bound, deadline.remainingTime())));
}

void fail(const QString &line)
{
    QTextStream(stderr) << "net: " << line << Qt::endl;
}

// What net takes from the Samba configuration: the [global] section's code page, workgroup and
// NetBIOS name.
struct Samba
{
    QString configFile; // empty when there is none
    QByteArray dosCharset = "CP850";
    QString workgroup = QStringLiteral("WORKGROUP");
    QString netbiosName;
    QString pidDirectory = QStringLiteral("/run/samba");
    QString smbclient;
    QString smbstatus;

    QStringList configArguments() const
    {
        return configFile.isEmpty() ? QStringList() : QStringList{QStringLiteral("-s"), configFile};
    }
};

Samba readSamba()
{
    Samba samba;
    const QString path =
        qEnvironmentVariable("NET_SEND_SMB_CONF", QStringLiteral("/etc/samba/smb.conf"));
    QFile file(path);
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        samba.configFile = path;
        bool global = true; // parameters before any section count as global
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(u'[')) {
                global = line.mid(1).section(u']', 0, 0).trimmed().toLower() == u"global";
                continue;
            }
            if (!global || line.startsWith(u'#') || line.startsWith(u';') || !line.contains(u'='))
                continue;
            // Samba ignores case and blanks in parameter names.
            const QString key = line.section(u'=', 0, 0).toLower().remove(u' ').remove(u'\t');
            const QString value = line.section(u'=', 1).trimmed();
            if (key == u"doscharset" && !value.isEmpty())
                samba.dosCharset = value.toLatin1();
            else if (key == u"workgroup" && !value.isEmpty())
                samba.workgroup = value;
            else if (key == u"netbiosname" && !value.isEmpty())
                samba.netbiosName = value;
            else if (key == u"piddirectory" && !value.isEmpty())
                samba.pidDirectory = value;
        }
    }
    if (samba.netbiosName.isEmpty()) {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        samba.netbiosName = QString::fromLocal8Bit(host).section(u'.', 0, 0);
    }
    samba.netbiosName = NetbiosName(samba.netbiosName);
    samba.smbclient = QStandardPaths::findExecutable(QStringLiteral("smbclient"));
    samba.smbstatus = QStandardPaths::findExecutable(QStringLiteral("smbstatus"));
    return samba;
}

struct Outcome
{
    bool finished = false; // false: it ran out of time and was stopped
    int exitCode = -1;
    QByteArray output; // standard output and standard error together
};

Outcome runTool(const QString &program, const QStringList &arguments, const QByteArray &input,
                int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForStarted(timeoutMs))
        return outcome;
    process.write(input);
    process.closeWriteChannel();
    outcome.finished = process.waitForFinished(timeoutMs);
    if (!outcome.finished) {
        process.kill();
        process.waitForFinished(1000);
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = process.readAll();
    return outcome;
}

struct Receiver
{
    QString label;      // as the user named it, for messages
    QString calledName; // the NetBIOS name the message is addressed to
    QHostAddress address;

    QString describe() const
    {
        return label == address.toString()
                   ? label
                   : QStringLiteral("%1 (%2)").arg(label, address.toString());
    }
};

// The messaging names (<03>, not group names) registered at address.
QStringList messagingNames(const QHostAddress &address, const QDeadlineTimer &deadline)
{
    QStringList names;
    const QDeadlineTimer lookup(within(deadline, LookupMs));
    for (const NetbiosNameEntry &entry : NetbiosNodeStatus(address, lookup)) {
        if (entry.type == MessengerType && !entry.group && !names.contains(entry.name))
            names.append(entry.name);
    }
    return names;
}

std::optional<QHostAddress> systemLookup(const QString &name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<QHostAddress> result;
    for (addrinfo *entry = found; entry; entry = entry->ai_next) {
        const QHostAddress address(entry->ai_addr);
        // NetBIOS sessions are IPv4 first; an IPv6 address only when there is nothing else.
        if (!result || (address.protocol() == QAbstractSocket::IPv4Protocol &&
                        result->protocol() != QAbstractSocket::IPv4Protocol))
            result = address;
    }
    ::freeaddrinfo(found);
    return result;
}

// Finds where name is: an address as it is; a NetBIOS messaging name by NetBIOS; anything else
// through the system's resolver (DNS, /etc/hosts, mDNS). Resolved afresh on every send.
std::optional<Receiver> resolve(const QString &name, const QDeadlineTimer &deadline)
{
    Receiver receiver;
    receiver.label = name;
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        receiver.address = literal;
    } else {
        const bool netbios = name.size() <= 15 && !name.contains(u'.');
        const QList<QHostAddress> found =
            netbios ? NetbiosLookup(name, MessengerType, false,
                                    QDeadlineTimer(within(deadline, LookupMs)))
                    : QList<QHostAddress>();
        if (!found.isEmpty()) {
            receiver.address = found.first();
            receiver.calledName = NetbiosName(name);
            return receiver;
        }
        const std::optional<QHostAddress> address = systemLookup(name);
        if (!address)
            return std::nullopt;
        receiver.address = *address;
    }
    // Found by address: the receiver's own messaging name, if it tells it.
    const QStringList names = messagingNames(receiver.address, deadline);
    receiver.calledName = !names.isEmpty()   ? NetbiosName(names.first())
                          : literal.isNull() ? NetbiosName(name.section(u'.', 0, 0))
                                             : QStringLiteral("*SMBSERVER");
    return receiver;
}

struct Delivery
{
    ExitCode code = Delivered;
    QString reason; // what went wrong, and what to do about it
};

Delivery sendOne(const Samba &samba, const Receiver &receiver, const QByteArray &bytes,
                 const QString &sender, const QDeadlineTimer &deadline)
{
    const QString charset = QString::fromLatin1(samba.dosCharset);
    QStringList arguments = samba.configArguments();
    arguments << "-M" << receiver.calledName << "-I" << receiver.address.toString() << "-p"
              << "139"
              << "-U" << sender << "-N"
              << "-n" << samba.netbiosName << "-t"
              << "5"
              // The text is in the code page already: smbclient passes it on as it is.
              << QStringLiteral("--option=unix charset=%1").arg(charset)
              << QStringLiteral("--option=dos charset=%1").arg(charset);
    const Outcome outcome =
        runTool(samba.smbclient, arguments, bytes, within(deadline, DeliveryMs));
    const QString output = QString::fromLocal8Bit(outcome.output);
    Delivery delivery;
    if (!outcome.finished) {
        delivery = {NotReachable, QStringLiteral("%1 did not answer in time; check that it is on "
                                                 "and on this network")
                                      .arg(receiver.describe())};
    } else if (const auto refusal =
                   QRegularExpression(QStringLiteral("cli_message returned (NT_STATUS_\\w+)"))
                       .match(output);
               refusal.hasMatch()) {
        // smbclient ends well even then; the status tells it was refused.
        delivery = {Refused, QStringLiteral("%1 does not accept messages (%2); its Messenger "
                                            "service, or Samba's message command and SMB1, must "
                                            "be on")
                                 .arg(receiver.describe(), refusal.captured(1))};
    } else if (output.contains(QLatin1String("NT_STATUS_CONNECTION_REFUSED"))) {
        delivery = {NotReachable, QStringLiteral("nothing receives messages at %1, port 139; it "
                                                 "must run the Messenger service or Samba")
                                      .arg(receiver.describe())};
    } else if (outcome.exitCode != 0) {
        const QString status =
            QRegularExpression(QStringLiteral("NT_STATUS_\\w+")).match(output).captured(0);
        delivery = {NotReachable,
                    QStringLiteral("%1 cannot be reached (%2); check that it is on "
                                   "and on this network")
                        .arg(receiver.describe(), status.isEmpty() ? output.trimmed() : status)};
    }
    return delivery;
}

// Sends every part, in order; stops at the first that fails. The first part shares the deadline
// of finding the receiver; every further one has the time of a delivery of its own.
Delivery deliver(const Samba &samba, const Receiver &receiver, const QList<QByteArray> &parts,
                 const QString &sender, QDeadlineTimer deadline)
{
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            deadline = QDeadlineTimer(DeliveryMs);
        Delivery delivery = sendOne(samba, receiver, parts.at(i), sender, deadline);
        if (delivery.code != Delivered) {
            if (parts.size() > 1)
                delivery.reason = QStringLiteral("part %1 of %2 was not delivered: %3")
                                      .arg(i + 1)
                                      .arg(parts.size())
                                      .arg(delivery.reason);
            return delivery;
        }
    }
    return {};
}

// Every messaging name of the computers of a workgroup or domain.
QList<Receiver> workgroupMembers(const QString &workgroup)
{
    QList<Receiver> receivers;
    // A group's members all answer; they are collected for a while.
    for (const QHostAddress &address :
         NetbiosLookup(workgroup, WorkstationType, true, QDeadlineTimer(GroupMs))) {
        for (const QString &name : messagingNames(address, QDeadlineTimer(LookupMs)))
            receivers.append({name, NetbiosName(name), address});
    }
    return receivers;
}

// The clients connected to this computer's Samba server, by address.
bool sambaServerRuns(const Samba &samba)
{
    QFile file(samba.pidDirectory + QStringLiteral("/smbd.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = file.readAll().trimmed().toInt();
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::optional<QList<Receiver>> connectedClients(const Samba &samba)
{
    if (samba.smbstatus.isEmpty() || !sambaServerRuns(samba))
        return std::nullopt;
    const Outcome status =
        runTool(samba.smbstatus, samba.configArguments() + QStringList{"-b"}, {}, LookupMs);
    if (!status.finished || status.exitCode != 0)
        return std::nullopt;
    QList<Receiver> receivers;
    QSet<QString> seen;
    static const QRegularExpression client(QStringLiteral(R"(ipv4:(\d+\.\d+\.\d+\.\d+))"));
    for (auto match = client.globalMatch(QString::fromLocal8Bit(status.output)); match.hasNext();) {
        const QString ip = match.next().captured(1);
        if (seen.contains(ip))
            continue;
        seen.insert(ip);
        Receiver receiver{ip, QString(), QHostAddress(ip)};
        const QStringList names = messagingNames(receiver.address, QDeadlineTimer(LookupMs));
        receiver.calledName =
            names.isEmpty() ? QStringLiteral("*SMBSERVER") : NetbiosName(names.first());
        receivers.append(receiver);
    }
    return receivers;
}

int send(const NetCommand &command)
{
    const Samba samba = readSamba();
    if (samba.smbclient.isEmpty()) {
        fail(QStringLiteral("smbclient was not found; install the smbclient package"));
        return ToolMissing;
    }
    const DosCodePage codePage(samba.dosCharset);
    if (!codePage.isValid()) {
        fail(QStringLiteral("the code page %1 (dos charset) is not known here; set a DOS code "
                            "page such as CP850 in %2")
                 .arg(QString::fromLatin1(samba.dosCharset), samba.configFile));
        return BadUsage;
    }

    // Lines end in a line feed on the way; smbclient makes each a CR LF again.
    QString text = command.message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList pieces = SplitMessage(text, codePage);
    if (pieces.size() > MaxParts) {
        fail(QStringLiteral("the message is too long: %1 characters would go as %2 messages, "
                            "at most %3 are sent; shorten it")
                 .arg(text.size())
                 .arg(pieces.size())
                 .arg(MaxParts));
        return TooLong;
    }
    QList<QByteArray> parts;
    int replaced = 0;
    for (const QString &piece : pieces) {
        int here = 0;
        parts.append(codePage.encode(piece, &here));
        replaced += here;
    }
    if (replaced > 0)
        fail(QStringLiteral("warning: %1 character(s) cannot be written in %2 and go as '?'")
                 .arg(replaced)
                 .arg(QString::fromLatin1(samba.dosCharset)));

    const passwd *user = ::getpwuid(::getuid());
    const QString sender = SenderName(user ? QString::fromLocal8Bit(user->pw_name) : QString());

    if (command.target == NetCommand::Name) {
        const QDeadlineTimer deadline(DeliveryMs);
        const std::optional<Receiver> receiver = resolve(command.name, deadline);
        if (!receiver) {
            fail(QStringLiteral("the name %1 was not found on the network; check the name, and "
                                "that the computer is on")
                     .arg(command.name));
            return NameNotFound;
        }
        const Delivery delivery = deliver(samba, *receiver, parts, sender, deadline);
        if (delivery.code != Delivered) {
            fail(delivery.reason);
            return delivery.code;
        }
        QTextStream(stdout) << "The message was sent to " << command.name << "." << Qt::endl;
        return Delivered;
    }

    // Many receivers: delivered when at least one of them has it.
    QList<Receiver> receivers;
    QString group;
    if (command.target == NetCommand::Users) {
        const std::optional<QList<Receiver>> clients = connectedClients(samba);
        if (!clients) {
            fail(QStringLiteral("no Samba server runs on this computer, so no users are "
                                "connected to it; /USERS sends to the clients of this "
                                "computer's Samba server"));
            return NameNotFound;
        }
        receivers = *clients;
    } else {
        const QString workgroup = command.name.isEmpty() ? samba.workgroup : command.name;
        receivers = workgroupMembers(workgroup);
        group = QStringLiteral("workgroup %1").arg(workgroup);
    }
    if (receivers.isEmpty()) {
        fail(command.target == NetCommand::Users
                 ? QStringLiteral("no users are connected to this computer's Samba server")
                 : QStringLiteral("no computer of %1 answered; check the name, and that its "
                                  "computers are on")
                       .arg(group));
        return NameNotFound;
    }
    int delivered = 0;
    ExitCode last = Delivered;
    for (const Receiver &receiver : receivers) {
        const Delivery delivery =
            deliver(samba, receiver, parts, sender, QDeadlineTimer(DeliveryMs));
        if (delivery.code == Delivered) {
            ++delivered;
            QTextStream(stdout) << "The message was sent to " << receiver.describe() << "."
                                << Qt::endl;
        } else {
            last = delivery.code;
            fail(QStringLiteral("not delivered: %1").arg(delivery.reason));
        }
    }
    return delivered > 0 ? Delivered : last;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const NetCommand command = ParseNetCommand(QCoreApplication::arguments().mid(1));
    switch (command.kind) {
    case NetCommand::Help:
        QTextStream(stdout) << SendUsage();
        return Delivered;
    case NetCommand::Usage:
        QTextStream(stdout) << SendUsage();
        return BadUsage;
    case NetCommand::Unsupported:
        fail(QStringLiteral("'%1' is not supported: this net only sends messages "
                            "(net send, net help send)")
                 .arg(command.subcommand));
        return NotSupported;
    case NetCommand::Send:
        break;
    }
    return send(command);
}
