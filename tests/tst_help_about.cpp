// The Help and About boxes: their texts, how the boxes lay them out, and opening them while a
// message is on its way.
#include "MainFormFixture.h"

#include "lib_Dialogs.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QLabel>
#include <QMap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTranslator>

namespace {

// Where, in pixels, the text after the tabs starts in each line of a box's text, and whether any
// line wrapped; recorded while the box is on the screen.
struct Layout
{
    QList<qreal> columns;
    bool wrapped = false;
    QSize size;
    qreal averageCharacter = 0; // over the letters A to Z and a to z, in the box's font
};

Layout layoutOf(QMessageBox *box)
{
    Layout layout;
    layout.size = box->size();
    auto *label = box->findChild<QLabel *>("qt_msgbox_label");
    QTextDocument *document = label ? label->findChild<QTextDocument *>() : nullptr;
    if (!document)
        return layout;
    layout.averageCharacter =
        QFontMetricsF(label->font())
            .horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
        52;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextLayout *lines = block.layout();
        layout.wrapped = layout.wrapped || lines->lineCount() > 1;
        const qsizetype tab = block.text().lastIndexOf(u'\t');
        if (tab >= 0 && lines->lineCount() > 0)
            layout.columns.append(lines->lineAt(0).cursorToX(int(tab + 1)));
    }
    return layout;
}

// A text as the box shows it, one line a line.
QString displayed(const QString &text)
{
    return QString(text).replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}

} // namespace

class TestHelpAbout : public MainFormFixture
{
    Q_OBJECT

private Q_SLOTS:
    // The help text's layout (its wording is free): 892 characters in 19 lines broken by line
    // feed and carriage return, parameters followed by three tabs (two after /DOMAIN[:name]),
    // continuation lines starting with three.
    void helpTextLayout()
    {
        const QString text = TfrmMain::HelpText();
        QCOMPARE(text.size(), 892);
        QVERIFY(!text.endsWith(u'\n') && !text.endsWith(u'\r'));
        QCOMPARE(text.count(u'\n'), text.count(QStringLiteral("\n\r")));
        QCOMPARE(text.count(u'\r'), text.count(QStringLiteral("\n\r")));
        const QStringList lines = text.split(QStringLiteral("\n\r"));
        QCOMPARE(lines.size(), 19);
        QVERIFY(lines.at(2).isEmpty() && lines.at(6).isEmpty());
        for (int i = 0; i < 7; ++i)
            QVERIFY2(!lines.at(i).contains(u'\t'), qPrintable(lines.at(i)));
        const QList<QPair<int, QString>> parameters = {{7, "name\t\t\t"},
                                                       {11, "*\t\t\t"},
                                                       {12, "/DOMAIN[:name]\t\t"},
                                                       {16, "/USERS\t\t\t"},
                                                       {18, "message\t\t\t"}};
        const QList<int> continuations = {8, 9, 10, 13, 14, 15, 17};
        for (const auto &[index, start] : parameters) {
            QVERIFY2(lines.at(index).startsWith(start), qPrintable(lines.at(index)));
            QCOMPARE(lines.at(index).count(u'\t'), start.count(u'\t'));
            QVERIFY(lines.at(index).at(start.size()) != u' ');
        }
        for (int index : continuations) {
            QVERIFY2(lines.at(index).startsWith("\t\t\t"), qPrintable(lines.at(index)));
            QCOMPARE(lines.at(index).count(u'\t'), 3);
            QVERIFY(lines.at(index).size() > 3);
        }
    }

    // The Help box: titled with the application title, the information icon, one OK; every
    // line on a line of its own, and the columns after the tabs lined up.
    void helpBox()
    {
        Layout layout;
        BoxWatcher boxes([&](QMessageBox *box) {
            layout = layoutOf(box);
            box->defaultButton()->click();
        });
        QTest::mouseClick(form->lblHelp, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        const SeenBox &box = boxes.seen.first();
        QCOMPARE(box.title, QStringLiteral("Velumo"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QStringList{"OK"});
        QVERIFY(!box.stayOnTop);
        QCOMPARE(box.text.split(u'\n'), TfrmMain::HelpText().split(QStringLiteral("\n\r")));
        QVERIFY(!layout.wrapped);
        QCOMPARE(layout.columns.size(), 12);
        for (qreal column : layout.columns)
            QCOMPARE(column, layout.columns.first());
        // Three tab stops eight average characters apart.
        QVERIFY(qAbs(layout.columns.first() - 24 * layout.averageCharacter) < 1);
        QVERIFY(layout.size.width() < 900 && layout.size.height() < 600);
    }

    void aboutBox()
    {
        BoxWatcher boxes;
        QTest::mouseClick(form->lblAbout, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        const SeenBox &box = boxes.seen.first();
        QCOMPARE(box.title, QStringLiteral("About"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QStringList{"OK"});
        const QStringList lines = box.text.split(u'\n');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.at(0), QStringLiteral("Program\t: Velumo for Windows NT/2000/XP"));
        // Read from the running executable, which the build stamps like velumo itself.
        QCOMPARE(lines.at(1), QStringLiteral("Version\t: 2.0.1.29"));
        QVERIFY(lines.at(2).startsWith("Author\t: ") && lines.at(2).size() > 9);
        QVERIFY(lines.at(3).startsWith("Website\t: http"));
        QVERIFY(lines.at(4).startsWith("Email\t: ") && lines.at(4).contains(u'@'));
        QCOMPARE(TfrmMain::AboutText(QCoreApplication::applicationFilePath()).count("\n\r"), 4);
        QVERIFY(!TfrmMain::AboutText(QCoreApplication::applicationFilePath()).endsWith(u'\r'));
    }

    // In every shipped language, and in fonts narrower and wider than the desktop's, the
    // columns after the tabs of Help and of About each start in line, measured in the box's
    // own font as the box lays the text out, and no line wraps.
    void columnsInEveryLanguage_data()
    {
        QTest::addColumn<QString>("translation"); // empty: the program's own English
        QTest::addColumn<QString>("family");      // empty: the desktop's font
        const QStringList languages = ShippedLanguages();
        QVERIFY(languages.contains(QStringLiteral(":/translations/velumo_de.qm")));
        const QStringList families{QString(),
                                   QStringLiteral("DejaVu Sans"),
                                   QStringLiteral("DejaVu Sans Mono"),
                                   QStringLiteral("Nimbus Sans Narrow"),
                                   QStringLiteral("URW Gothic"),
                                   QStringLiteral("DejaVu Serif")};
        for (const QString &language : languages) {
            for (const QString &family : families) {
                if (!family.isEmpty() && !QFontDatabase::hasFamily(family))
                    continue;
                QTest::addRow("%s, %s",
                              language.isEmpty() ? "C" : qPrintable(QFileInfo(language).baseName()),
                              family.isEmpty() ? "desktop font" : qPrintable(family))
                    << language << family;
            }
        }
    }

    void columnsInEveryLanguage()
    {
        QFETCH(QString, translation);
        QFETCH(QString, family);
        const QMap<TLinkLabel *, QString> english{
            {form->lblHelp, displayed(TfrmMain::HelpText())},
            {form->lblAbout,
             displayed(TfrmMain::AboutText(QCoreApplication::applicationFilePath()))}};
        QTranslator translator;
        if (!translation.isEmpty()) {
            QVERIFY(translator.load(translation));
            QVERIFY(QCoreApplication::installTranslator(&translator));
        }
        const auto uninstall =
            qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        const QFont desktop = QApplication::font();
        if (!family.isEmpty()) {
            QFont font(family);
            font.setPointSizeF(desktop.pointSizeF());
            QApplication::setFont(font);
        }
        const auto restore = qScopeGuard([&] { QApplication::setFont(desktop); });
        for (TLinkLabel *link : {form->lblHelp, form->lblAbout}) {
            Layout layout;
            QString text;
            BoxWatcher boxes([&](QMessageBox *box) {
                layout = layoutOf(box);
                text = box->text();
                box->defaultButton()->click();
            });
            QTest::mouseClick(link, Qt::LeftButton);
            QCOMPARE(boxes.seen.size(), 1);
            // The box shows the language's own text.
            QCOMPARE(text != english.value(link), !translation.isEmpty());
            QVERIFY2(!layout.wrapped, qPrintable(text));
            QCOMPARE(layout.columns.size(), link == form->lblHelp ? 12 : 5);
            for (qsizetype i = 0; i < layout.columns.size(); ++i)
                QVERIFY2(qAbs(layout.columns.at(i) - layout.columns.first()) < 0.5,
                         qPrintable(QStringLiteral("line with tabs %1 starts its column at %2, "
                                                   "the first at %3")
                                        .arg(i)
                                        .arg(layout.columns.at(i))
                                        .arg(layout.columns.first())));
        }
    }

    void aboutWithoutAVersion()
    {
        QVERIFY(TfrmMain::AboutText("/bin/true").contains("\n\rVersion\t: 0.0.0.0\n\r"));
    }

    // Without a mouse: F1 from any control opens Help and Shift+F1 About, and each link's
    // accessible press action opens its box. The links stay out of the tab chain.
    void withoutAMouse_data()
    {
        QTest::addColumn<QString>("control"); // where the focus is, or the link pressed
        QTest::addColumn<bool>("f1");
        QTest::addColumn<int>("modifiers"); // held with F1
        QTest::addColumn<QString>("title");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("F1 in the computer field") << "edtComputer" << true << none << "Velumo";
        QTest::newRow("F1 in the message") << "memMessage" << true << none << "Velumo";
        QTest::newRow("F1 on the button") << "btnSendMessage" << true << none << "Velumo";
        QTest::newRow("Shift+F1 in the computer field")
            << "edtComputer" << true << shift << "About";
        QTest::newRow("Shift+F1 in the message") << "memMessage" << true << shift << "About";
        QTest::newRow("Shift+F1 on the button") << "btnSendMessage" << true << shift << "About";
        QTest::newRow("Help's press action") << "lblHelp" << false << none << "Velumo";
        QTest::newRow("About's press action") << "lblAbout" << false << none << "About";
    }

    void withoutAMouse()
    {
        QFETCH(QString, control);
        QFETCH(bool, f1);
        QFETCH(int, modifiers);
        QFETCH(QString, title);
        fill("pc1", "hello");
        auto *widget = form->findChild<QWidget *>(control);
        QVERIFY(widget);
        BoxWatcher boxes;
        if (f1) {
            focusOn(widget);
            press(Qt::Key_F1, Qt::KeyboardModifiers(modifiers));
        } else {
            QAccessibleInterface *link = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(link);
            QCOMPARE(link->role(), QAccessible::Link);
            QCOMPARE(link->text(QAccessible::Name), static_cast<QLabel *>(widget)->text());
            QVERIFY(link->actionInterface());
            QCOMPARE(link->actionInterface()->actionNames(),
                     QStringList{QAccessibleActionInterface::pressAction()});
            QVERIFY(!link->state().focusable);
            link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        QTRY_COMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, title);
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);
        QCOMPARE(boxes.seen.first().text.split(u'\n'),
                 (title == "About" ? TfrmMain::AboutText(QCoreApplication::applicationFilePath())
                                   : TfrmMain::HelpText())
                     .split(QStringLiteral("\n\r")));
        // Nothing else happened: no send, the caption and the texts as they were.
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
        QCOMPARE(form->memMessage->Text(), QStringLiteral("hello"));
        QCOMPARE(net->runs().size(), 0);
        for (TLinkLabel *link : {form->lblHelp, form->lblAbout})
            QCOMPARE(link->focusPolicy(), Qt::NoFocus);
    }

    // A box opened while net runs stays; the send's outcome comes only after it is closed.
    void boxesDuringASend_data()
    {
        QTest::addColumn<bool>("help");
        QTest::newRow("Help") << true;
        QTest::newRow("About") << false;
    }

    void boxesDuringASend()
    {
        QFETCH(bool, help);
        net->hold();
        net->configure(2, 0);
        QString captionWhileOpen;
        bool goneWhileOpen = false;
        FakeNet::Run held;
        BoxWatcher boxes([&](QMessageBox *box) {
            if (boxes.seen.size() == 1) {
                // The information box: let net end while it is open, wait until it has ended and
                // been reaped, then close the box.
                net->release(held.pid);
                goneWhileOpen = QTest::qWaitFor([&] { return FakeNet::isGone(held.pid); }, 10000);
                QCoreApplication::processEvents();
                captionWhileOpen = form->windowTitle();
                box->defaultButton()->click();
            } else {
                box->defaultButton()->click();
            }
        });
        fill("pc1", "hello");
        focusOn(form->memMessage);
        // The box is opened while net is held at the gate, so surely during the send.
        net->onRun(this, [&](const FakeNet::Run &run) {
            held = run;
            QTest::mouseClick(help ? form->lblHelp : form->lblAbout, Qt::LeftButton);
        });
        press(Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(held.pid);
        QVERIFY(goneWhileOpen);
        QVERIFY(net->hasFinished(held.pid));
        QCOMPARE(captionWhileOpen, QStringLiteral("Velumo [Sending...]"));
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.at(0).icon, QMessageBox::Information);
        QCOMPARE(boxes.seen.at(1).text, QStringLiteral("Error sending message to pc1"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Error!]"));
    }
};

QTEST_MAIN(TestHelpAbout)
#include "tst_help_about.moc"
