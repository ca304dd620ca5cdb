// The messenger's texts from what anybody may have sent: a message's fields and text as any
// bytes, shown in the box, its header and the excerpts of notifications. Whatever the input
// holds, no control character acts in what is shown (only line feeds and tabs stay in a text),
// no explicit embedding, override or isolate is left open, a header and a name are one line, an
// excerpt is at most its length, and no surrogate pair is cut in half.
#include "msg_Text.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Every embedding, override and isolate is closed: the only ones are first-strong isolates with
// their pops, nested.
bool Balanced(const QString &text)
{
    int open = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x202a && u <= 0x202e) || u == 0x2066 || u == 0x2067)
            return false;
        if (u == 0x2068)
            ++open;
        else if (u == 0x2069 && --open < 0)
            return false;
    }
    return open == 0;
}

// Every surrogate is one half of a pair.
bool WholeCharacters(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (text.at(i).isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

// A text as the box shows it: line feeds and tabs, nothing else of the controls.
void CheckShown(const QString &shown)
{
    for (const QChar c : shown) {
        if (IsControl(c.unicode()) && c != u'\n' && c != u'\t')
            std::abort();
    }
    if (!Balanced(shown) || !WholeCharacters(shown))
        std::abort();
}

// A header or a name: all that, and one line.
void CheckLine(const QString &line)
{
    for (const QChar c : line) {
        if (IsControl(c.unicode()) || c == u'\u2028' || c == u'\u2029')
            std::abort();
    }
    CheckShown(line);
}

void CheckExcerpt(const QString &excerpt, int longest)
{
    CheckLine(excerpt);
    if (excerpt.size() > longest)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QLocale locales[] = {
        QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("de_DE")),
        QLocale(QStringLiteral("ar_EG")), QLocale(QStringLiteral("fa_IR")),
        QLocale(QStringLiteral("he_IL")), QLocale(QStringLiteral("ja_JP"))};
    FuzzedDataProvider input(data, size);
    const QLocale &locale = locales[input.ConsumeIntegralInRange<size_t>(0, 5)];
    const int length = input.ConsumeIntegralInRange<int>(-1, 200);
    InboxMessage message;
    message.unverified = input.ConsumeBool();
    // The times the clock holds, 1678 to 2261.
    message.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(
        input.ConsumeIntegralInRange<long long>(-9214560000000LL, 9214646399999LL)));
    message.sender = input.ConsumeRandomLengthString(64);
    message.computer = input.ConsumeRandomLengthString(64);
    message.receiver = input.ConsumeRandomLengthString(64);
    message.address = input.ConsumeRandomLengthString(64);
    message.text = input.ConsumeRemainingBytesAsString();
    const QString text = QString::fromStdString(message.text);

    CheckShown(VisibleText(text, ControlSymbols::Pictures));
    CheckShown(VisibleText(text, ControlSymbols::Codes));
    const QString isolated = Isolated(text);
    CheckLine(isolated);
    if (!isolated.startsWith(u'\u2068') || !isolated.endsWith(u'\u2069'))
        std::abort();
    CheckLine(SenderText(message));
    CheckLine(MessageHeader(message, locale));
    // At most the length asked for (none when it is not positive), and the isolate around it.
    CheckExcerpt(TextExcerpt(text, length), std::max(length, 0));
    CheckExcerpt(IsolatedExcerpt(text, length), std::max(length, 0) + 2);
    return 0;
}
