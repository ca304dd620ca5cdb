// The version of an executable, as the About box shows it.
#pragma once

#include <QString>

class QIODevice;

// The four numbers of an executable's version (major, minor, release, build), read from the file;
// false, with all four 0, when the file has none. The second form reads an open file.
bool GetFileVersion(const QString &path, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build);
bool GetFileVersion(QIODevice &file, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build);
