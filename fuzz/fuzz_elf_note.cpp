// The version reader on whatever an executable's file holds: it returns, and reports no
// version with all four numbers 0.
#include "lib_FileVersion.h"

#include <QBuffer>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    unsigned major = 1, minor = 1, release = 1, build = 1;
    if (!GetFileVersion(file, major, minor, release, build) && (major || minor || release || build))
        std::abort();
    return 0;
}
