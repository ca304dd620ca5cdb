/*
 * Looks up Qt's own texts and the program's independently for the default locale, so a missing
 * catalogue leaves the other one working.
 */
#include "lib_Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InstallTranslations(const QString &program)
{
    const QLocale locale;
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    // Qt searches the translator installed last first, so the program's texts win.
    auto *own = new QTranslator(QCoreApplication::instance());
    if (own->load(locale, program, QStringLiteral("_"), QStringLiteral(":/translations")))
        QCoreApplication::installTranslator(own);
}
