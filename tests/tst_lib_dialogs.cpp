// Message boxes: what they show and what they return.
#include "TestSupport.h"

#include "lib_Dialogs.h"
#include "lib_Windows.h"

// Opens message boxes through MsgInfo, MsgError and MsgBox and compares what each showed and
// returned. A call gives its code only once its box has been answered, so a BoxWatcher has to
// exist before the call; it presses a button or a key while the box is open. What it saw stays in
// its seen list, which the tests read after the call returns.
class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the other tests; captionsAndIcons relies on it, expecting this
    // title wherever the caption is empty.
    void initTestCase() { SetApplicationTitle(QStringLiteral("Velumo")); }

    // Every set of buttons, and the code every one of its buttons returns.
    void buttonSets_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<QStringList>("buttons");
        // Runs parallel to the buttons column: the code at a position belongs to the button at the
        // same position.
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("OK") << 0 << QStringList{"OK"} << QList<int>{IDOK};
        QTest::newRow("OK, Cancel")
            << 1 << QStringList{"OK", "Cancel"} << QList<int>{IDOK, IDCANCEL};
        QTest::newRow("Abort, Retry, Ignore") << 2 << QStringList{"Abort", "Retry", "Ignore"}
                                              << QList<int>{IDABORT, IDRETRY, IDIGNORE};
        QTest::newRow("Yes, No, Cancel")
            << 3 << QStringList{"Yes", "No", "Cancel"} << QList<int>{IDYES, IDNO, IDCANCEL};
        QTest::newRow("Yes, No") << 4 << QStringList{"Yes", "No"} << QList<int>{IDYES, IDNO};
        QTest::newRow("Retry, Cancel")
            << 5 << QStringList{"Retry", "Cancel"} << QList<int>{IDRETRY, IDCANCEL};
    }

    void buttonSets()
    {
        QFETCH(int, set);
        QFETCH(QStringList, buttons);
        QFETCH(QList<int>, codes);
        // One click answers a box, so each button needs a box of its own: "Yes, No, Cancel" takes
        // three calls, which must return IDYES, IDNO and IDCANCEL in turn.
        for (qsizetype pick = 0; pick < buttons.size(); ++pick) {
            const QString wanted = buttons.at(pick);
            BoxWatcher watcher([&](QMessageBox *box) {
                for (QAbstractButton *button : box->buttons()) {
                    // A label may carry an & that marks its shortcut key, as in "&Yes"; it is
                    // dropped from a copy of the text, or the label would not match.
                    if (button->text().remove(u'&') == wanted)
                        button->click();
                }
            });
            QCOMPARE(MsgInfo("text", "caption", set, false), codes.at(pick));
            QCOMPARE(watcher.seen.size(), 1);
            QStringList shown = watcher.seen.first().buttons;
            // Both lists are sorted because only the set of buttons counts here, not the order
            // they come in.
            std::sort(shown.begin(), shown.end());
            QStringList expected = buttons;
            std::sort(expected.begin(), expected.end());
            QCOMPARE(shown, expected);
        }
    }

    void captionsAndIcons_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("stayOnTop");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::newRow("info, no caption")
            << false << "" << false << "Velumo" << int(QMessageBox::Information);
        QTest::newRow("error, own caption")
            << true << "Oops" << false << "Oops" << int(QMessageBox::Critical);
        QTest::newRow("error, no caption, on top")
            << true << "" << true << "Velumo" << int(QMessageBox::Critical);
    }

    void captionsAndIcons()
    {
        QFETCH(bool, error);
        QFETCH(QString, caption);
        QFETCH(bool, stayOnTop);
        QFETCH(QString, title);
        QFETCH(int, icon);
        BoxWatcher watcher;
        const QString text = QStringLiteral("<b>not markup</b>");
        const int code =
            error ? MsgError(text, caption, 0, stayOnTop) : MsgInfo(text, caption, 0, stayOnTop);
        QCOMPARE(code, IDOK);
        QCOMPARE(watcher.seen.size(), 1);
        const SeenBox &box = watcher.seen.first();
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.stayOnTop, stayOnTop);
        QCOMPARE(box.buttons, QStringList{"OK"});
    }

    void textIsPlain()
    {
        // The format is read while the box is open, so this callback must also answer the box
        // itself.
        BoxWatcher watcher([](QMessageBox *box) {
            QCOMPARE(box->textFormat(), Qt::PlainText);
            box->defaultButton()->click();
        });
        MsgInfo("<i>x</i>", "", 0, false);
        QCOMPARE(watcher.seen.size(), 1);
    }

    // Texts laid out for the platform's box break lines with LF CR; every such pair, CR LF and a
    // lone CR or LF is one line break.
    void lineBreaks()
    {
        BoxWatcher watcher;
        // Pairs are taken from the left: the LF CR LF CR before "seven" is two breaks and leaves
        // one empty line, where LF, CR LF, CR would make three.
        MsgInfo("one\n\rtwo\r\nthree\rfour\nfive\n\r\n\rseven", "", 0, false);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.first().text, QStringLiteral("one\ntwo\nthree\nfour\nfive\n\nseven"));
    }

    void escapeAnswersTheSingleButton()
    {
        // With OK as the only button, Escape counts as OK; set 1 below has a Cancel button, and
        // Escape gives that one's code.
        BoxWatcher watcher([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
        QCOMPARE(MsgError("text", "", 0, false), IDOK);
        BoxWatcher cancel([](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
        QCOMPARE(MsgInfo("text", "", 1, false), IDCANCEL);
    }

    void unknownSetsShowNothing()
    {
        BoxWatcher watcher;
        // The known sets run from 0 to 5, so 6 and -1 lie just outside. The result 0 tells the
        // caller that no button was pressed.
        QCOMPARE(MsgInfo("text", "", 6, false), 0);
        QCOMPARE(MsgError("text", "", -1, false), 0);
        QCOMPARE(MsgBox("text", "", 0x7), 0);
        QCOMPARE(watcher.seen.size(), 0);
    }
};

// Message boxes are widgets and need a QApplication, which the guiless main does not create.
QTEST_MAIN(TestDialogs)
#include "tst_lib_dialogs.moc"
