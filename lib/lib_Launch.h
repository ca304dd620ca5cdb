// Launching programs. A parameter string is split into arguments by the usual rules of the
// Windows command line: blanks and tabs separate, double quotes group, and backslashes are
// literal except before a double quote. No shell ever sees the string.
#pragma once

#include <QString>
#include <QStringList>

QStringList SplitParameters(const QString &parameters);
// The text as one double-quoted parameter that SplitParameters gives back unchanged.
QString QuoteParameter(const QString &text);
// The full path of the program to run for file: a path as it is, otherwise the program of that
// name in preferredDir when the user may trust both (lib_Places.h), otherwise the first one on
// PATH. Empty when there is none.
QString FindProgram(const QString &file, const QString &preferredDir);
