// The user's language: Qt's own texts (the buttons of a box) and the program's, from its
// translations built in, for the locale of the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG). Under an English or C locale, or one without a translation, the texts stay English.
#pragma once

#include <QString>

// Installs the translations of program (velumo, velumo-messenger); after the application
// object is made, before any text is shown.
void InstallTranslations(const QString &program);
