#include "msg_Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGlyphRun>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;

// The explicit embeddings, overrides and isolates, and their ends: each steers the direction of
// all the text that follows it, up to its end or the end of the paragraph.
bool IsExplicitDirection(char16_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool IsBidiControl(char16_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || IsExplicitDirection(c);
}

QString Hex2(char16_t c)
{
    return QStringLiteral("%1").arg(uint(c), 2, 16, QLatin1Char('0')).toUpper();
}

// A character shown as its code, "‹9B›", isolated: the letters of the code must not decide the
// direction of a right-to-left line.
QString Code(char16_t c)
{
    return QChar(FirstStrongIsolate) + u'\u2039' + Hex2(c) + u'\u203a' +
           QChar(PopDirectionalIsolate);
}

// The position of the first unquoted occurrence of token in a date or time format, -1 if none.
qsizetype FindUnquoted(const QString &format, const QString &token, qsizetype from = 0)
{
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == u'\'')
            quoted = !quoted;
        else if (!quoted && i >= from && format.mid(i, token.size()) == token)
            return i;
    }
    return -1;
}

} // namespace

QString VisibleText(const QString &text, ControlSymbols symbols)
{
    const bool pictures = symbols == ControlSymbols::Pictures;
    QString visible;
    visible.reserve(text.size());
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == u'\t')
            visible += QChar(c);
        else if (c == u'\r' && i + 1 < length && text.at(i + 1) == u'\n')
            continue; // the line feed that follows breaks the line
        else if (c < 0x20 && pictures)
            visible += QChar(char16_t(0x2400 + c));
        else if (c == 0x7f && pictures)
            visible += QChar(char16_t(0x2421));
        else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || IsExplicitDirection(c))
            visible += Code(c);
        else
            visible += QChar(c);
    }
    return visible;
}

bool CanDrawControlPictures(const QFont &font)
{
    // Where no font has a character, the text is laid out with glyph 0, the empty box.
    QTextLayout layout(QStringLiteral("\u2400\u2401\u241b\u241f\u2421"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return !runs.isEmpty() && std::all_of(runs.cbegin(), runs.cend(), [](const QGlyphRun &run) {
        const QList<quint32> glyphs = run.glyphIndexes();
        return std::find(glyphs.cbegin(), glyphs.cend(), 0u) == glyphs.cend();
    });
}

QString WithoutBidiControls(const QString &text)
{
    QString result = text;
    result.removeIf([](QChar c) { return IsBidiControl(c.unicode()); });
    return result;
}

QString OneLine(const QString &text)
{
    // The line breaks and tabs that a text keeps show as symbols too, and so do the line and
    // paragraph separators.
    const QString visible = VisibleText(WithoutBidiControls(text));
    QString line;
    line.reserve(visible.size() + 2);
    for (const QChar c : visible) {
        if (c == u'\n' || c == u'\t')
            line += QChar(char16_t(0x2400 + c.unicode()));
        else if (c == u'\u2028' || c == u'\u2029')
            line += Code(c.unicode());
        else
            line += c;
    }
    return line;
}

QString Isolated(const QString &text)
{
    return QChar(FirstStrongIsolate) + OneLine(text) + QChar(PopDirectionalIsolate);
}

QString SenderText(const InboxMessage &message)
{
    const QString sender = QString::fromStdString(message.sender);
    const QString computer = QString::fromStdString(message.computer);
    const QString address = QString::fromStdString(message.address);
    const QString name = !sender.isEmpty()     ? sender
                         : !computer.isEmpty() ? computer
                                               : QStringLiteral("?");
    // Anyone on this computer can send through Samba under any name: the name is only a claim,
    // and so is the computer, which is this one anyway.
    if (message.unverified) {
        return QCoreApplication::translate("Messenger", "%1? (unverified, sent from this computer)",
                                           "the name the sender claims")
            .arg(Isolated(name));
    }
    const bool withComputer = !computer.isEmpty() &&
                              computer.compare(name, Qt::CaseInsensitive) != 0 &&
                              computer.compare(address, Qt::CaseInsensitive) != 0;
    if (address.isEmpty()) {
        if (!withComputer)
            return Isolated(name);
        return QCoreApplication::translate("Messenger", "%1 (%2)", "the sender, then the computer")
            .arg(Isolated(name), Isolated(computer));
    }
    // From the network: the address it came from is the one thing the sender cannot choose.
    if (!withComputer) {
        return QCoreApplication::translate("Messenger", "%1 (%2)",
                                           "the sender, then the address it came from")
            .arg(Isolated(name), Isolated(address));
    }
    return QCoreApplication::translate("Messenger", "%1 (%2, %3)",
                                       "the sender, the computer, the address it came from")
        .arg(Isolated(name), Isolated(computer), Isolated(address));
}

bool CanReply(const InboxMessage &message)
{
    return !message.unverified && IsReplyComputer(QString::fromStdString(message.computer));
}

QString TimeFormatWithSeconds(const QLocale &locale)
{
    const QString brief = locale.timeFormat(QLocale::ShortFormat);
    if (FindUnquoted(brief, QStringLiteral("s")) >= 0)
        return brief;
    // Most short formats are the long one without its seconds and time zone: the seconds go
    // after the minutes, with the separator that stands before the minutes.
    const qsizetype minutes = FindUnquoted(brief, QStringLiteral("mm"));
    if (minutes > 0) {
        qsizetype hour = minutes;
        while (hour > 0 && !QStringLiteral("hHk").contains(brief.at(hour - 1)))
            --hour;
        const QString separator = brief.mid(hour, minutes - hour);
        const bool plain = !separator.isEmpty() && separator.size() <= 2 &&
                           std::none_of(separator.cbegin(), separator.cend(),
                                        [](QChar c) { return c.isLetter() || c == u'\''; });
        if (hour > 0 && plain)
            return QString(brief).insert(minutes + 2, separator + QStringLiteral("ss"));
    }
    // Otherwise the long format without its time zone.
    QString format = locale.timeFormat(QLocale::LongFormat);
    for (qsizetype at; (at = FindUnquoted(format, QStringLiteral("t"))) >= 0;)
        format.remove(at, 1);
    format.remove(QStringLiteral("()"));
    return format.simplified();
}

QString MessageHeader(const InboxMessage &message, const QLocale &locale)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(message.time.time_since_epoch());
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(milliseconds.count());
    // The date and the time each stay on one line.
    const auto unbroken = [](QString text) { return Isolated(text.replace(u' ', u'\u00a0')); };
    const QString date = unbroken(locale.toString(time.date(), QLocale::ShortFormat));
    const QString clock = unbroken(locale.toString(time.time(), TimeFormatWithSeconds(locale)));
    const QString receiver = QString::fromStdString(message.receiver);
    if (receiver.isEmpty())
        return QCoreApplication::translate("Messenger", "Message from %1 on %2\u00a0%3",
                                           "the sender, the date, the time")
            .arg(SenderText(message), date, clock);
    return QCoreApplication::translate("Messenger", "Message from %1 to %2 on %3\u00a0%4",
                                       "the sender, the receiver, the date, the time")
        .arg(SenderText(message), Isolated(receiver), date, clock);
}

bool IsReplyComputer(const QString &computer)
{
    if (computer.isEmpty() || computer.size() > 255 || computer.startsWith(u'*') ||
        computer.startsWith(u'/'))
        return false;
    return std::none_of(computer.cbegin(), computer.cend(), [](QChar c) {
        const QChar::Category category = c.category();
        return c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format ||
               category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    });
}

QString TextExcerpt(const QString &text, int length)
{
    QString line = VisibleText(text);
    line.replace(u'\n', u' ').replace(u'\t', u' ');
    line = line.simplified();
    if (line.size() <= length)
        return line;
    if (length < 1)
        return QString();
    // Cut between characters, and before a code that would be cut in two: the only isolates in
    // the line are those around codes.
    qsizetype cut = length - 1;
    if (cut > 0 && line.at(cut - 1).isHighSurrogate())
        --cut;
    const qsizetype opened = cut > 0 ? line.lastIndexOf(QChar(FirstStrongIsolate), cut - 1) : -1;
    if (opened >= 0 && line.indexOf(QChar(PopDirectionalIsolate), opened) >= cut)
        cut = opened;
    return line.left(cut) + u'\u2026';
}

QString FirstLine(const QString &text, int length)
{
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            end = text.size();
        const QStringView line = QStringView(text).mid(at, end - at);
        if (!line.trimmed().isEmpty())
            return TextExcerpt(line.toString(), length);
        at = end + 1;
    }
    return QString();
}

QString IsolatedExcerpt(const QString &text, int length)
{
    return QChar(FirstStrongIsolate) + TextExcerpt(text, length) + QChar(PopDirectionalIsolate);
}

QString PrintableName(const std::string &name)
{
    QString printable;
    for (const char c : name) {
        const auto byte = uint8_t(c);
        if (byte > 0x20 && byte < 0x7f && byte != '\\')
            printable += QLatin1Char(c);
        else
            printable += QStringLiteral("\\x") + Hex2(byte).toLower();
    }
    return printable;
}
