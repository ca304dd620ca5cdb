// The pieces of net send that need no network: reading the command line, turning the text into
// the receiver's code page, and cutting a long message into messages that each fit.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the command line asks for.
struct NetCommand
{
    enum Kind {
        Usage,       // net, or net send without a receiver and a message: the usage, exit 1
        Help,        // net help [send]: the usage, exit 0
        Unsupported, // any other subcommand
        Send,
    };
    enum Target { Name, Group, Domain, Users };

    Kind kind = Usage;
    QString subcommand; // for Unsupported
    Target target = Name;
    QString name;    // the receiver (Name) or the domain or workgroup (Domain, may be empty)
    QString message; // the words after the receiver, joined by one blank
};

NetCommand ParseNetCommand(const QStringList &arguments);

// The usage of net send, as net help send prints it.
QString SendUsage();

// Text in a DOS code page, such as CP850, which the receiving end expects. A character the code
// page cannot hold becomes '?'.
class DosCodePage
{
public:
    explicit DosCodePage(const QByteArray &name);
    ~DosCodePage();
    DosCodePage(const DosCodePage &) = delete;
    DosCodePage &operator=(const DosCodePage &) = delete;

    bool isValid() const { return m_converter != nullptr; }
    const QByteArray &name() const { return m_name; }
    // The text in the code page; replaced counts the characters sent as '?'.
    QByteArray encode(QStringView text, int *replaced = nullptr) const;

private:
    QByteArray m_name;
    void *m_converter = nullptr;
};

// The most a single message may take, in the code page, each line feed counting twice (it goes
// as carriage return and line feed).
inline constexpr int MessageLimit = 1598;

// Cuts text into consecutive pieces that each fit within the limit: after a line feed where one
// is near enough, else after a blank, else between two characters. The pieces joined give the
// text back. A text that fits is one piece.
QStringList SplitMessage(const QString &text, const DosCodePage &codePage,
                         int limit = MessageLimit);

// The user name as a message's sender: ASCII letters and digits only, which every receiver
// shows as they are.
QString SenderName(const QString &userName);

// A name as a NetBIOS name: at most 15 characters, in capitals.
QString NetbiosName(const QString &name);
