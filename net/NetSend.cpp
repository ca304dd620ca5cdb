#include "NetSend.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

NetCommand ParseNetCommand(const QStringList &arguments)
{
    NetCommand command;
    if (arguments.isEmpty())
        return command;
    const QString subcommand = arguments.first().toLower();
    if (subcommand == QLatin1String("help") || subcommand == QLatin1String("/?")) {
        const QString topic = arguments.value(1).toLower();
        if (topic.isEmpty() || topic == QLatin1String("send")) {
            command.kind = NetCommand::Help;
        } else {
            command.kind = NetCommand::Unsupported;
            command.subcommand = arguments.value(1);
        }
        return command;
    }
    if (subcommand != QLatin1String("send")) {
        command.kind = NetCommand::Unsupported;
        command.subcommand = arguments.first();
        return command;
    }
    if (arguments.size() < 3)
        return command; // Usage
    command.kind = NetCommand::Send;
    const QString receiver = arguments.at(1);
    const QString upper = receiver.toUpper();
    if (receiver == QLatin1String("*")) {
        command.target = NetCommand::Group;
    } else if (upper == QLatin1String("/USERS")) {
        command.target = NetCommand::Users;
    } else if (upper == QLatin1String("/DOMAIN") || upper.startsWith(QLatin1String("/DOMAIN:"))) {
        command.target = NetCommand::Domain;
        command.name = receiver.mid(8);
    } else {
        command.name = receiver;
    }
    command.message = arguments.mid(2).join(u' ');
    return command;
}

QString SendUsage()
{
    return QStringLiteral(
        "The syntax of this command is:\n"
        "\n"
        "net send {name | * | /DOMAIN[:name] | /USERS} message\n"
        "\n"
        "Sends a message to a computer, user or messaging name on the network, over the\n"
        "WinPopup messaging of SMB (Samba's smbclient -M). The receiver shows it when it\n"
        "runs the Messenger service (Windows) or has a message command (Samba).\n"
        "\n"
        "name            a NetBIOS computer or messaging name, a DNS host name or an IP\n"
        "                address\n"
        "*               every computer of this computer's workgroup\n"
        "/DOMAIN[:name]  every computer of this workgroup, or of the one named\n"
        "/USERS          every client connected to this computer's Samba server\n"
        "message         the text; a message too long for one is sent as several\n"
        "\n"
        "The Samba configuration is /etc/samba/smb.conf, or the file NET_SEND_SMB_CONF\n"
        "names; its dos charset (CP850 by default) is the code page messages go in.\n");
}

DosCodePage::DosCodePage(const QByteArray &name) : m_name(name)
{
    const iconv_t converter = iconv_open(name.constData(), "UTF-8");
    if (converter != iconv_t(-1))
        m_converter = converter;
}

DosCodePage::~DosCodePage()
{
    if (m_converter)
        iconv_close(iconv_t(m_converter));
}

QByteArray DosCodePage::encode(QStringView text, int *replaced) const
{
    if (replaced)
        *replaced = 0;
    QByteArray input = text.toUtf8();
    QByteArray output;
    if (!m_converter)
        return output;
    const auto converter = iconv_t(m_converter);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    QByteArray buffer(qsizetype(inLeft * 4 + 16), Qt::Uninitialized);
    while (inLeft > 0) {
        char *out = buffer.data();
        size_t outLeft = size_t(buffer.size());
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        output.append(buffer.constData(), buffer.size() - qsizetype(outLeft));
        if (result != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // A character the code page has no place for (or a broken one): a question mark, and
        // on with the next character.
        output.append('?');
        if (replaced)
            ++*replaced;
        const auto lead = static_cast<unsigned char>(*in);
        const size_t length = lead < 0x80    ? 1
                              : lead >= 0xF0 ? 4
                              : lead >= 0xE0 ? 3
                              : lead >= 0xC0 ? 2
                                             : 1;
        const size_t skip = std::min(length, inLeft);
        in += skip;
        inLeft -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // Close any shift state of the code page.
    char *out = buffer.data();
    size_t outLeft = size_t(buffer.size());
    iconv(converter, nullptr, nullptr, &out, &outLeft);
    output.append(buffer.constData(), buffer.size() - qsizetype(outLeft));
    return output;
}

QStringList SplitMessage(const QString &text, const DosCodePage &codePage, int limit)
{
    // What each character costs in the message: its bytes in the code page, two for a line feed.
    const QList<uint> characters = text.toUcs4();
    std::vector<int> cost(size_t(characters.size()));
    std::vector<qsizetype> unitAt(size_t(characters.size()) + 1); // character -> UTF-16 offset
    qsizetype unit = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        unitAt[size_t(i)] = unit;
        const char32_t c = characters.at(i);
        const QString one = QString::fromUcs4(&c, 1);
        unit += one.size();
        cost[size_t(i)] = c == U'\n' ? 2 : std::max(1, int(codePage.encode(one).size()));
    }
    unitAt[size_t(characters.size())] = unit;

    QStringList parts;
    const auto count = qsizetype(characters.size());
    qsizetype start = 0;
    while (start < count || parts.isEmpty()) {
        // The longest stretch from start that fits.
        qsizetype end = start;
        long total = 0;
        while (end < count && total + cost[size_t(end)] <= limit)
            total += cost[size_t(end++)];
        qsizetype cut = end;
        if (end < count) {
            // Break after the last line feed in the stretch; failing that, after the last blank.
            qsizetype lineFeed = -1;
            qsizetype blank = -1;
            for (qsizetype i = start; i < end; ++i) {
                if (characters.at(i) == U'\n')
                    lineFeed = i;
                else if (characters.at(i) == U' ' || characters.at(i) == U'\t')
                    blank = i;
            }
            if (lineFeed >= 0)
                cut = lineFeed + 1;
            else if (blank >= 0)
                cut = blank + 1;
            cut = std::max(cut, start + 1); // a character wider than the limit still goes
        }
        parts.append(text.mid(unitAt[size_t(start)], unitAt[size_t(cut)] - unitAt[size_t(start)]));
        start = cut;
        if (count == 0)
            break;
    }
    return parts;
}

QString SenderName(const QString &userName)
{
    QString sender;
    for (const QChar c : userName) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            sender.append(c);
    }
    return sender.isEmpty() ? QStringLiteral("VELUMO") : sender;
}

QString NetbiosName(const QString &name)
{
    return name.left(15).toUpper();
}
