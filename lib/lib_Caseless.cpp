#include "lib_Caseless.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace {

constexpr size_t FnvPrime = 1099511628211ull;

// A name's characters are hashed eight at a time: a history of 100,000 names is hashed at every
// start.
constexpr quint64 Ones = 0x0101010101010101ull;
constexpr quint64 Tops = 0x8080808080808080ull;

// Whether any of the word's bytes is zero: subtracting one from each borrows into a top bit that
// was clear.
quint64 hasZeroByte(quint64 word)
{
    return (word - Ones) & ~word & Tops;
}

// Eight ASCII characters with A to Z made a to z.
quint64 lowerAscii(quint64 word)
{
    const quint64 fromA = word + Ones * (0x80 - 'A');
    const quint64 pastZ = word + Ones * (0x80 - 'Z' - 1);
    return word | ((fromA & ~pastZ & Tops) >> 2);
}

// Up to eight characters as the bytes of a word, the rest zero; false for one beyond ASCII.
bool asciiWord(const uchar *chars, qsizetype count, quint64 &word)
{
    word = 0;
    std::memcpy(&word, chars, size_t(count));
    return !(word & Tops);
}

bool asciiWord(const char16_t *chars, qsizetype count, quint64 &word)
{
    char16_t units[8] = {};
    std::copy(chars, chars + count, units);
    quint64 low = 0;
    quint64 high = 0;
    std::memcpy(&low, units, 8);
    std::memcpy(&high, units + 4, 8);
    if ((low | high) & 0xFF80FF80FF80FF80ull)
        return false;
    const auto pack = [](quint64 x) {
        x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
        return (x | (x >> 16)) & 0xFFFFFFFFull;
    };
    word = pack(low) | (pack(high) << 32);
    return true;
}

// Words mixed into a hash one after the other.
class WordHash
{
public:
    explicit WordHash(quint64 seed) : m_hash(seed) {}

    void add(quint64 word)
    {
        m_hash = (m_hash ^ word) * 0x9E3779B97F4A7C15ull;
        m_hash ^= m_hash >> 29;
    }

    size_t end(qsizetype length)
    {
        quint64 hash = (m_hash ^ quint64(length)) * 0xFF51AFD7ED558CCDull;
        return size_t(hash ^ (hash >> 32));
    }

private:
    quint64 m_hash;
};

// The hash of a name in ASCII with A to Z as a to z; false, with nothing, for a name that holds a
// character beyond ASCII, or an I where stopAtI.
template <typename Char>
bool asciiHash(const Char *chars, qsizetype size, bool stopAtI, size_t &result)
{
    WordHash hash(0x243F6A8885A308D3ull);
    const auto add = [&](quint64 word) {
        if (stopAtI && hasZeroByte(word ^ (Ones * 'I')))
            return false;
        hash.add(lowerAscii(word));
        return true;
    };
    // Whole words first, whose size the compiler knows, then what is left.
    qsizetype i = 0;
    quint64 word = 0;
    for (; i + 8 <= size; i += 8) {
        if (!asciiWord(chars + i, 8, word) || !add(word))
            return false;
    }
    if (i < size && (!asciiWord(chars + i, size - i, word) || !add(word)))
        return false;
    result = hash.end(size);
    return true;
}

// For each of count entries, the first entry with the same hash (hashOf gives the hash of an
// entry) that same(earlier, later) says is the same. Hashes that all differ prove the entries
// do, and same is asked only of entries whose hashes are alike.
template <typename HashOf, typename Same>
std::vector<qsizetype> firstOfEach(qsizetype count, HashOf hashOf, Same same)
{
    std::vector<qsizetype> first(static_cast<size_t>(count));
    std::iota(first.begin(), first.end(), 0);
    // One pass puts each hash into a table at least twice the entries' size (open addressing,
    // placed by the hash's high bits) and finds the hashes that come more than once. An empty
    // slot is zero, so a hash of zero is taken as one, which at worst compares a few more.
    int bits = 4;
    while ((size_t(1) << bits) < 2 * size_t(count))
        ++bits;
    const size_t mask = (size_t(1) << bits) - 1;
    const auto tag = [&](qsizetype i) { return std::max<size_t>(hashOf(i), 1); };
    std::vector<size_t> repeated;
    {
        std::vector<size_t> table(mask + 1, 0);
        for (qsizetype i = 0; i < count; ++i) {
            const size_t hash = tag(i);
            for (size_t slot = (hash * 0x9E3779B97F4A7C15ull) >> (64 - bits);;
                 slot = (slot + 1) & mask) {
                if (table[slot] == 0) {
                    table[slot] = hash;
                    break;
                }
                if (table[slot] == hash) {
                    repeated.push_back(hash);
                    break;
                }
            }
        }
    }
    if (repeated.empty())
        return first;
    std::sort(repeated.begin(), repeated.end());
    repeated.erase(std::unique(repeated.begin(), repeated.end()), repeated.end());
    // For each hash that comes more than once, the first entry of each name that has it.
    std::unordered_map<size_t, std::vector<qsizetype>> firsts;
    firsts.reserve(repeated.size());
    for (qsizetype i = 0; i < count; ++i) {
        const size_t hash = tag(i);
        if (!std::binary_search(repeated.cbegin(), repeated.cend(), hash))
            continue;
        std::vector<qsizetype> &known = firsts[hash];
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
    return HashOf(QStringView(name));
}

size_t TLanguageCase::Hash(QLatin1StringView name) const
{
    return HashOf(name);
}

template <typename Text> size_t TLanguageCase::HashOf(Text name) const
{
    using Char = std::conditional_t<std::is_same_v<Text, QLatin1StringView>, uchar, char16_t>;
    // Turkish folds I in a way of its own.
    size_t hash = 0;
    if (asciiHash(reinterpret_cast<const Char *>(name.data()), name.size(), m_specialI, hash))
        return hash;
    return FoldedHash(name.toString());
}

size_t TLanguageCase::FoldedHash(const QString &name) const
{
    // A folded form in ASCII hashes as a name in ASCII that needs no folding; any other, a
    // character to a word.
    const QString folded = Folded(name);
    const auto *units = reinterpret_cast<const char16_t *>(folded.constData());
    size_t hash = 0;
    if (asciiHash(units, folded.size(), false, hash))
        return hash;
    WordHash words(0x13198A2E03707344ull);
    for (const char16_t unit : std::u16string_view(units, size_t(folded.size())))
        words.add(unit);
    return words.end(folded.size());
}

std::vector<qsizetype> FirstOfEach(const std::vector<CaselessName> &names)
{
    return firstOfEach(
        qsizetype(names.size()), [&names](qsizetype i) { return qHash(names[size_t(i)], 0); },
        [&names](qsizetype a, qsizetype b) { return names[size_t(a)] == names[size_t(b)]; });
}

std::vector<qsizetype> FirstOfEach(const QStringList &names, const TLanguageCase &rule)
{
    return firstOfEach(
        names.size(), [&](qsizetype i) { return rule.Hash(names.at(i)); },
        [&](qsizetype a, qsizetype b) {
            return rule.Folded(names.at(a)) == rule.Folded(names.at(b));
        });
}

std::vector<qsizetype> FirstOfEach(const TNameList &names, const TLanguageCase &rule)
{
    return firstOfEach(
        names.size(),
        [&](qsizetype i) {
            return names.IsLatin1(i) ? rule.Hash(names.Latin1(i)) : rule.Hash(names.at(i));
        },
        [&](qsizetype a, qsizetype b) {
            return rule.Folded(names.at(a)) == rule.Folded(names.at(b));
        });
}
