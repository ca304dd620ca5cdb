// How the messenger puts received messages into words: the text as it is shown, the header line
// of the box and the texts of notifications. Everything that comes from the network is plain
// text here: these functions never produce markup.
#pragma once

#include "Inbox.h"

#include <QLocale>
#include <QString>

class QFont;

// How control characters are made visible.
enum class ControlSymbols {
    Pictures, // C0 controls as the Control Pictures (U+2400-U+241F), DEL as U+2421
    Codes,    // as their codes, "‹1B›", where no font can draw the Control Pictures
};

// The message text with every control character other than line feed and tab turned into a
// visible symbol: C0 controls and DEL as symbols says, C1 controls always as their code, as in
// "‹9B›". A carriage return followed by a line feed is one line break, as Windows computers
// send them. The explicit embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069),
// which would turn the text after them around, show as their codes too ("‹202E›"): each line
// takes its direction from its own letters, and the marks (U+200E, U+200F, U+061C), which only
// settle the characters beside them, stay.
QString VisibleText(const QString &text, ControlSymbols symbols = ControlSymbols::Pictures);

// Whether the font, or one that stands in for it, can draw the Control Pictures.
bool CanDrawControlPictures(const QFont &font);

// The text without the characters that steer the direction of text (marks, embeddings,
// overrides, isolates).
QString WithoutBidiControls(const QString &text);

// A name from the network made safe to stand on a line of its own: control characters made
// visible (line breaks and tabs too, and the line and paragraph separators, so that it stays on
// one line), direction controls removed.
QString OneLine(const QString &text);

// The same, made safe to stand inside a sentence: wrapped in a first-strong isolate (U+2068 ...
// U+2069), so that neither its own direction nor anything in it can reorder the words around it.
QString Isolated(const QString &text);

// Who sent the message: "alice", or "alice (PC1)" when it came from a computer of another name;
// from the network with the address it came from, "alice (PC1, 198.18.0.5)"; and one that came
// through Samba from this computer itself, whose sender anyone here may have claimed,
// "alice? (unverified, sent from this computer)". Each name is isolated.
QString SenderText(const InboxMessage &message);

// Whether the message can be answered: its computer name can be (IsReplyComputer), and it is not
// one that came unverified from this computer, whose sender and computer are only claims: an
// answer to the computer it names would go to another computer than the sender's, and one to
// this computer to every user here who receives.
bool CanReply(const InboxMessage &message);

// The format of a time of day in the locale with its seconds, such as "h:mm:ss AP" or "HH:mm:ss".
QString TimeFormatWithSeconds(const QLocale &locale);

// "Message from SENDER to RECEIVER on DATE TIME", in the locale given.
QString MessageHeader(const InboxMessage &message, const QLocale &locale = QLocale());

// True when the computer name could be answered: not empty, no blanks, no control or format
// characters, not a group or switch (a leading '*' or '/').
bool IsReplyComputer(const QString &computer);

// The beginning of the text, on one line, at most length characters ("..." when cut).
QString TextExcerpt(const QString &text, int length = 120);
// The first line of the text that holds more than blanks, as an excerpt (above).
QString FirstLine(const QString &text, int length = 200);
// The excerpt in a first-strong isolate (U+2068 ... U+2069), to stand beside other text (a
// notification's body, "The latest from alice: ...") without turning it around.
QString IsolatedExcerpt(const QString &text, int length = 120);

// The text of a file name for a diagnostic line: bytes that are not printable ASCII as \xNN.
QString PrintableName(const std::string &name);
