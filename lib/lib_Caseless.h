// Names that are the same but for letter case, and the first of each in a list: the keys of a
// settings file, the remembered computer names.
#pragma once

#include "lib_NameList.h"

#include <QLatin1StringView>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

// A name compared without regard to letter case by Unicode's case folding, as
// Qt::CaseInsensitive compares. It refers to the name's text, in Latin-1 (for ASCII names read
// from a file) or UTF-16; the text must outlive it.
struct CaselessName
{
    QLatin1StringView latin;
    QStringView utf16;

    bool operator==(const CaselessName &other) const;
};

size_t qHash(const CaselessName &name, size_t seed = 0);

// Letter case by the rules of a language, the user's by default: Turkish and Azerbaijani
// lower-case I to a dotless i; everywhere else the ASCII letters fold as in English.
class TLanguageCase
{
public:
    explicit TLanguageCase(const QLocale &locale = QLocale::system());

    // A form of the name in which names that differ only in letter case are the same.
    QString Folded(const QString &name) const;
    // A hash of the folded form, worked out in one look at a name in ASCII, without making that
    // form. Names whose folded forms are the same have the same hash.
    size_t Hash(const QString &name) const;
    size_t Hash(QLatin1StringView name) const;

private:
    template <typename Text> size_t HashOf(Text name) const;
    size_t FoldedHash(const QString &name) const;

    QLocale m_locale;
    bool m_specialI;
};

// For each of the names, the index of the first one in the list that is the same but for
// letter case: its own index for the first of each. Names are told apart by their hashes, in one
// pass; only those whose hashes are alike are compared.
std::vector<qsizetype> FirstOfEach(const std::vector<CaselessName> &names);
std::vector<qsizetype> FirstOfEach(const QStringList &names, const TLanguageCase &rule);
std::vector<qsizetype> FirstOfEach(const TNameList &names, const TLanguageCase &rule);
