// Saves histories into a settings file over and over until it is killed: ini_saver FILE.
// The histories alternate between 2,000 and 3,000 names; every value carries the round's mark.
// After each whole save it writes the line "saved" to its output.
#include "lib_IniFiles.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString file = QCoreApplication::arguments().value(1);
    for (int round = 0;; ++round) {
        const int count = round % 2 ? 3000 : 2000;
        IniKeys keys;
        for (int i = 0; i < count; ++i)
            keys.append(
                {QStringLiteral("Computer%1").arg(i), QStringLiteral("r%1-%2").arg(round).arg(i)});
        IniReplaceSection(file, QStringLiteral("Computers"), keys);
        std::fputs("saved\n", stdout);
        std::fflush(stdout);
    }
}
