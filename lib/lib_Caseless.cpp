#include "lib_Caseless.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace {

constexpr size_t FnvOffset = 14695981039346656037ull;
constexpr size_t FnvPrime = 1099511628211ull;

// For each of count entries, the first entry with the same hash (hashOf gives the hash of an
// entry) that the function makeSame makes says is the same. Hashes that all differ prove the
// entries do; makeSame is called only when two are alike.
template <typename HashOf, typename MakeSame>
std::vector<qsizetype> firstOfEach(qsizetype count, HashOf hashOf, MakeSame makeSame)
{
    std::vector<qsizetype> first(static_cast<size_t>(count));
    std::iota(first.begin(), first.end(), 0);
    std::vector<size_t> hashes;
    hashes.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        hashes.push_back(hashOf(i));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end())
        return first;
    const auto same = makeSame();
    // For each hash, the first entry of each name that has it.
    std::unordered_map<size_t, std::vector<qsizetype>> firsts;
    firsts.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        std::vector<qsizetype> &known = firsts[hashOf(i)];
        const auto found =
            std::find_if(known.cbegin(), known.cend(), [&](qsizetype j) { return same(j, i); });
        if (found == known.cend())
            known.push_back(i);
        else
            first[size_t(i)] = *found;
    }
    return first;
}

} // namespace

bool CaselessName::operator==(const CaselessName &other) const
{
    if (latin.data() && other.latin.data())
        return latin.compare(other.latin, Qt::CaseInsensitive) == 0;
    if (latin.data())
        return other.utf16.compare(latin, Qt::CaseInsensitive) == 0;
    if (other.latin.data())
        return utf16.compare(other.latin, Qt::CaseInsensitive) == 0;
    return utf16.compare(other.utf16, Qt::CaseInsensitive) == 0;
}

size_t qHash(const CaselessName &name, size_t seed)
{
    size_t hash = seed ^ 1469598103934665603ull;
    const auto mix = [&hash](char32_t c) { hash = (hash ^ c) * FnvPrime; };
    if (name.latin.data()) {
        for (const char byte : name.latin) {
            const char32_t c = uchar(byte);
            mix(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        return hash;
    }
    const QStringView text = name.utf16;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (c < 0x80) {
            mix(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        mix(QChar::toCaseFolded(c));
    }
    return hash;
}

TLanguageCase::TLanguageCase(const QLocale &locale)
    : m_locale(locale),
      m_specialI(locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani)
{
}

QString TLanguageCase::Folded(const QString &name) const
{
    const bool ascii =
        std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii || m_specialI)
        return m_locale.toLower(name);
    if (std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; }))
        return name;
    QString folded = name;
    for (QChar &c : folded) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return folded;
}

size_t TLanguageCase::Hash(const QString &name) const
{
    size_t hash = FnvOffset;
    for (const QChar ch : name) {
        char16_t c = ch.unicode();
        if (c >= 0x80 || (m_specialI && c == u'I'))
            return FoldedHash(name);
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        hash = (hash ^ c) * FnvPrime;
    }
    return hash;
}

size_t TLanguageCase::FoldedHash(const QString &name) const
{
    size_t hash = FnvOffset;
    for (const QChar c : Folded(name))
        hash = (hash ^ c.unicode()) * FnvPrime;
    return hash;
}

std::vector<qsizetype> FirstOfEach(const std::vector<CaselessName> &names)
{
    return firstOfEach(
        qsizetype(names.size()), [&names](qsizetype i) { return qHash(names[size_t(i)], 0); },
        [&names] {
            return
                [&names](qsizetype a, qsizetype b) { return names[size_t(a)] == names[size_t(b)]; };
        });
}

std::vector<qsizetype> FirstOfEach(const QStringList &names, const TLanguageCase &rule)
{
    return firstOfEach(
        names.size(), [&](qsizetype i) { return rule.Hash(names.at(i)); },
        [&] {
            // Folded once each, now that some may be the same.
            QStringList folded;
            folded.reserve(names.size());
            for (const QString &name : names)
                folded.append(rule.Folded(name));
            return [folded](qsizetype a, qsizetype b) { return folded.at(a) == folded.at(b); };
        });
}
