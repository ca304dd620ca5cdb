// Names that are the same but for letter case: the first of each, by Unicode's case folding (the
// keys of a settings file) and by the rules of a language (the remembered computer names).
#include "CoreSupport.h"

#include "lib_Caseless.h"

#include <QtTest>
#include <deque>

using Firsts = QList<qsizetype>;

class TestCaseless : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstOfEach_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<Firsts>("first");

        // Each case under each rule: Unicode's case folding, with the names in UTF-16 or, where
        // they are ASCII, in Latin-1 as a file's names are read; and the rules of English and
        // Turkish.
        const auto add = [](const char *what, const QStringList &names, const Firsts &unicode,
                            const Firsts &english, const Firsts &turkish) {
            const QList<std::pair<const char *, Firsts>> rules = {
                {"Unicode", unicode},
                {"Unicode, ASCII as Latin-1", unicode},
                {"English", english},
                {"Turkish", turkish},
            };
            for (const auto &[rule, first] : rules)
                QTest::addRow("%s, %s", what, rule) << QString(rule) << names << first;
        };
        add("nothing", {}, {}, {}, {});
        add("all different", {"PC1", "PC2", "pc3"}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2});
        add("ASCII letters", {"PC1", "pc1", "Pc2", "PC2", "pC1"}, {0, 0, 2, 2, 0}, {0, 0, 2, 2, 0},
            {0, 0, 2, 2, 0});
        add("beyond ASCII", {"\u00c4rger", "\u00e4rger", "\u00c4RGER"}, {0, 0, 0}, {0, 0, 0},
            {0, 0, 0});
        add("ASCII and not in one list", {"Key", "k\u00e9y", "KEY", "K\u00c9Y"}, {0, 1, 0, 1},
            {0, 1, 0, 1}, {0, 1, 0, 1});
        // Turkish pairs I with a dotless i, and a dotted capital I with i.
        add("dotted and dotless I", {"I", "\u0131", "i", "\u0130"}, {0, 1, 0, 3}, {0, 1, 0, 3},
            {0, 0, 2, 2});
        // Folding makes the final sigma a sigma; lower case leaves it a letter of its own.
        add("final sigma", {"\u03a3", "\u03c3", "\u03c2"}, {0, 0, 0}, {0, 0, 2}, {0, 0, 2});
        add("beyond the 16-bit letters", {"\U00010400", "\U00010428"}, {0, 0}, {0, 0}, {0, 0});
        add("sharp s is not ss", {"\u00df", "SS", "ss", "\u1e9e"}, {0, 1, 1, 0}, {0, 1, 1, 0},
            {0, 1, 1, 0});

        // A long list of few names, each in turns of case.
        QStringList many;
        Firsts first;
        for (qsizetype i = 0; i < 1000; ++i) {
            many.append((i % 2 ? QStringLiteral("pc%1") : QStringLiteral("PC%1")).arg(i % 10));
            first.append(i % 10);
        }
        add("a thousand names of ten", many, first, first, first);
    }

    void firstOfEach()
    {
        QFETCH(QString, rule);
        QFETCH(QStringList, names);
        QFETCH(Firsts, first);
        std::vector<qsizetype> found;
        if (rule.startsWith(QLatin1String("Unicode"))) {
            const bool latin = rule.endsWith(QLatin1String("Latin-1"));
            std::deque<QByteArray> bytes; // the Latin-1 names the keys refer to
            std::vector<CaselessName> keys;
            for (const QString &name : std::as_const(names)) {
                const bool ascii = std::all_of(name.cbegin(), name.cend(),
                                               [](QChar c) { return c.unicode() < 0x80; });
                if (latin && ascii) {
                    bytes.push_back(name.toLatin1());
                    keys.push_back({QLatin1StringView(bytes.back()), {}});
                } else {
                    keys.push_back({{}, name});
                }
            }
            found = FirstOfEach(keys);
        } else {
            const TLanguageCase language(
                QLocale(rule == QLatin1String("Turkish") ? QLocale::Turkish : QLocale::English));
            found = FirstOfEach(names, language);
            // Names that count as the same have the same folded form and the same hash.
            for (size_t i = 0; i < found.size(); ++i) {
                const QString &name = names.at(qsizetype(i));
                const QString &firstName = names.at(found[i]);
                QCOMPARE(language.Folded(name), language.Folded(firstName));
                QCOMPARE(language.Hash(name), language.Hash(firstName));
            }
        }
        QCOMPARE(Firsts(found.cbegin(), found.cend()), first);
    }
};

QTEST_GUILESS_MAIN(TestCaseless)
#include "tst_lib_caseless.moc"
