/*
 * Splits a parameter string into arguments, quotes a text so that it survives that splitting, and
 * finds the executable to run. SplitParameters and QuoteParameter are two halves of one set of
 * backslash rules, so a change to one needs the matching change in the other. FindProgram works
 * apart from them, and none of the three keeps state between calls.
 */
#include "lib_Launch.h"

#include "lib_Places.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

QStringList SplitParameters(const QString &parameters)
{
    QStringList arguments;
    QString current;
    // Tracks an argument that has begun even while current is empty: a "" b gives three arguments,
    // the middle one empty, while extra blanks add none.
    bool inArgument = false;
    bool quoted = false;
    const qsizetype length = parameters.size();
    for (qsizetype i = 0; i < length;) {
        const QChar c = parameters.at(i);
        if ((c == u' ' || c == u'\t') && !quoted) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            ++i;
        } else if (c == u'\\') {
            qsizetype run = 0;
            while (i < length && parameters.at(i) == u'\\') {
                ++run;
                ++i;
            }
            inArgument = true;
            if (i < length && parameters.at(i) == u'"') {
                // 2n backslashes and a quote: n backslashes, and the quote groups.
                // 2n+1 backslashes and a quote: n backslashes and a literal quote.
                current.append(QString(run / 2, u'\\'));
                // Three backslashes and a quote give one backslash and a literal quote. After an
                // even run, i stays on the quote, so the next pass handles it.
                if (run % 2) {
                    current.append(u'"');
                    ++i;
                }
            } else {
                current.append(QString(run, u'\\'));
            }
        } else if (c == u'"') {
            inArgument = true;
            if (quoted && i + 1 < length && parameters.at(i + 1) == u'"') {
                current.append(u'"'); // "" inside quotes is one literal quote
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
        } else {
            current.append(c);
            inArgument = true;
            ++i;
        }
    }
    // A quote left open is no error: the rest of the string, blanks included, ends up in the last
    // argument.
    if (inArgument)
        arguments.append(current);
    return arguments;
}

QString QuoteParameter(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(u'"');
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length;) {
        qsizetype run = 0;
        while (i < length && text.at(i) == u'\\') {
            ++run;
            ++i;
        }
        if (i == length) {
            quoted.append(QString(run * 2, u'\\')); // they stand before the closing quote
        } else if (text.at(i) == u'"') {
            // One backslash before a quote becomes three, which SplitParameters halves back to one
            // and a literal quote.
            quoted.append(QString(run * 2 + 1, u'\\'));
            quoted.append(u'"');
            ++i;
        } else {
            quoted.append(QString(run, u'\\'));
            quoted.append(text.at(i));
            ++i;
        }
    }
    quoted.append(u'"');
    return quoted;
}

QString FindProgram(const QString &file, const QString &preferredDir)
{
    if (file.isEmpty())
        return {};
    const auto runnable = [](const QFileInfo &info) {
        return info.isFile() && info.isExecutable();
    };
    // A relative path is resolved against the current directory, and a failure here ends the
    // search without trying PATH.
    if (file.contains(u'/')) {
        const QFileInfo info(file);
        return runnable(info) ? info.absoluteFilePath() : QString();
    }
    // A failed check on the folder or the file falls through to PATH.
    if (!preferredDir.isEmpty() && IsTrustedFolder(preferredDir, ::geteuid())) {
        const QFileInfo beside(preferredDir + u'/' + file);
        if (runnable(beside) && IsTrustedFile(beside.filePath(), ::geteuid()))
            return beside.absoluteFilePath();
    }
    return QStandardPaths::findExecutable(file);
}
