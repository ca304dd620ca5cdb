// Settings files as anything may have left them. Reading the history list tells exactly whether
// writing it back would change the file; a value written reads back as written, and the values
// of another section stay as they were.
#include "lib_IniFiles.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QStringLiteral("/dev/shm/velumo-fuzz-%1.ini").arg(::getpid());
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(input) != input.size())
            std::abort();
    }
    QStringList values;
    bool asWritten = false;
    if (IniReadSectionList(path, "Computers", "Computer", values, asWritten) && asWritten) {
        if (!IniReplaceSectionWithList(path, "Computers", "Computer", values) ||
            contents(path) != input)
            std::abort();
    }
    QStringList before, after;
    const bool hadOther = IniReadSectionValues(path, "Other", before);
    if (IniWriteString(path, "S", "Fuzz", "v=1 \u00e4", true)) {
        if (IniReadString(path, "S", "Fuzz") != QStringLiteral("v=1 \u00e4"))
            std::abort();
        if (IniReadSectionValues(path, "Other", after) != hadOther || after != before)
            std::abort();
    }
    IniEraseSection(path, "S");
    QFile::remove(path);
    return 0;
}
