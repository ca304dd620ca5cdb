// The main window in a real process with a fake net beside it: editing, keys, and sending.
#include "MainFormFixture.h"

#include "lib_Launch.h"
#include "lib_Windows.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QKeySequence>
#include <QMap>
#include <QMessageBox>
#include <QStyleOptionButton>
#include <QTranslator>

#include <csignal>

namespace {

// The relative luminance of a colour and the contrast ratio of two, as the Web Content
// Accessibility Guidelines define them.
double Luminance(const QColor &colour)
{
    // Turns an sRGB channel from 0 to 1 into linear light: near black the curve is a straight
    // line, above that a power. A channel of 0.5 gives about 0.214, so a plain average of the
    // stored values would judge mid tones far too bright.
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so white comes out as 1 and black as 0. Pure blue reaches
    // only 0.0722, which is why a blue link is so hard to read on a dark window.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The brighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 (equal luminance) to 21 for black and white: 1.05 / 0.05.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label as drawn on the screen: the colour behind it (the one most of its pixels have) and the
// colour of its text (of the pixels, the one that differs most from the background: the
// underline's, which no smoothing touches).
struct Drawn
{
    QColor background;
    QColor text;
};

Drawn DrawnColours(QWidget *label)
{
    // The conversion gives every pixel one format with a full alpha byte, so that pixels of the
    // same colour are the same key in the map and the counts are not split.
    const QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    Drawn drawn;
    int most = 0;
    // The strict comparison settles a tie in favour of the lower key, as the map is walked in key
    // order; the result is the same from run to run.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            drawn.background = QColor(it.key());
        }
    }
    // A contrast is never below 1, so the first colour always beats this start. A label drawn in a
    // single colour thus yields text equal to background, a contrast of 1, which fails the
    // callers' checks instead of leaving the text colour unset.
    double farthest = 0;
    // Needs a pass of its own, because the background is known only once all the counts have been
    // compared.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double contrast = Contrast(QColor(it.key()), drawn.background);
        if (contrast > farthest) {
            farthest = contrast;
            drawn.text = QColor(it.key());
        }
    }
    return drawn;
}

} // namespace

class TestMainForm : public MainFormFixture
{
    Q_OBJECT

    // Opens the window again in the language of translation (none for English), which stays
    // until the guard returned goes.
    auto inLanguage(QTranslator &translator, const QString &translation)
    {
        if (!translation.isEmpty()) {
            // QVERIFY leaves the function it stands in with a bare return, which would not compile
            // in a function that returns a guard. The lambda takes that return; after a failure
            // the test is marked as failed, but the lines below still run.
            [&] {
                QVERIFY(translator.load(translation));
                QVERIFY(QCoreApplication::installTranslator(&translator));
            }();
        }
        // The old window goes before the new one is made, and the translator is installed before
        // both steps, because the window's captions are wanted in the new language from the start.
        form.reset();
        open();
        // The caller must keep the guard in a variable declared after the translator: dropped at
        // once it would remove the language before the test began, and locals die in reverse
        // order, so the translator is still there when the guard uses it. For English there is
        // nothing to remove and the call has no effect.
        return qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });
    }

private Q_SLOTS:
    void layout()
    {
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
        QCOMPARE(form->size(), QSize(385, 166));
        // Equal limits mean that the user cannot resize the window; together with the size above
        // they fix it at 385 by 166.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!form->btnSendMessage->isEnabled());
        QCOMPARE(form->btnSendMessage->text(), QStringLiteral("&Send Message"));
        QCOMPARE(form->chkAlwaysOnTop->text(), QStringLiteral("&Always on top"));
        QCOMPARE(form->Label1->text(), QStringLiteral("Computer:"));
        QCOMPARE(form->Label2->text(), QStringLiteral("Message:"));
        QCOMPARE(form->IniFileName, iniPath());
        // The names are looked up as object names anywhere below the window. Other tests find
        // controls by the same names, so renaming an object breaks them as well.
        for (const char *name : {"Label1", "Label2", "lblAbout", "lblHelp", "chkAlwaysOnTop",
                                 "memMessage", "btnSendMessage", "edtComputer",
                                 "dxEditStyleController", "dxCheckEditStyleController"})
            QVERIFY2(form->findChild<QObject *>(QLatin1String(name)), name);
        for (TLinkLabel *link : {form->lblHelp, form->lblAbout}) {
            QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
            QVERIFY(link->font().underline());
            QCOMPARE(link->palette().color(link->foregroundRole()),
                     QApplication::palette().color(QPalette::Link));
        }
        // Tab order: computer, message, button, and round again; the check box is no tab stop.
        QCOMPARE(QApplication::focusWidget(), form->edtComputer);
        // Both fields need text before the walk below: Tab passes over a disabled button, and Send
        // Message is disabled while a field is empty.
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->edtComputer);
        // The casts give the list a single element type; the controls are of different classes and
        // the compiler would not deduce their common base.
        for (QWidget *next : {static_cast<QWidget *>(form->memMessage),
                              static_cast<QWidget *>(form->btnSendMessage),
                              static_cast<QWidget *>(form->edtComputer)}) {
            press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QCOMPARE(form->chkAlwaysOnTop->focusPolicy(), Qt::NoFocus);
    }

    // Each field is named after the label in front of it, which a screen reader speaks; the
    // labels keep their captions.
    void labelledFields_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        QTest::newRow("computer") << "Label1"
                                  << "edtComputer";
        QTest::newRow("message") << "Label2"
                                 << "memMessage";
    }

    void labelledFields()
    {
        QFETCH(QString, label);
        QFETCH(QString, field);
        auto *caption = form->findChild<QLabel *>(label);
        auto *editor = form->findChild<QWidget *>(field);
        // findChild() returns null for a name or type that does not match, so this has to come
        // before the pointers are used.
        QVERIFY(caption && editor);
        QCOMPARE(caption->buddy(), editor);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(editor);
        QVERIFY(accessible);
        // The access key's ampersand belongs to the caption only: a screen reader must get the
        // name without it.
        QCOMPARE(accessible->text(QAccessible::Name), QString(caption->text()).remove(u'&'));
        const auto labels = accessible->relations(QAccessible::Label);
        // Exactly one label relation: a second one would have the field announced with another
        // caption too.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), caption);
    }

    // The links are drawn in the palette's link colour, and follow the palette when it changes.
    // On a dark window a link colour that would be hard to read gives way to a lighter shade of
    // it, so that the text has a contrast of at least 4.5 to 1 with the window behind it.
    void linkColours_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("link");
        QTest::addColumn<bool>("asGiven"); // drawn in the palette's own link colour
        // Whether the link's colour may stay depends on its contrast with the window. Qt's blue on
        // (32, 32, 32) comes to about 1.9 to 1 and has to change, while (138, 180, 248) on (30,
        // 30, 30) comes to about 7.9 and is kept. The pale link on a light window, again about
        // 1.9, needs the change in the other direction.
        QTest::newRow("default palette") << QColor() << QColor() << true;
        QTest::newRow("Fusion dark") << QColor(53, 53, 53) << QColor(42, 130, 218) << false;
        QTest::newRow("dark, Qt's blue link") << QColor(32, 32, 32) << QColor(Qt::blue) << false;
        QTest::newRow("dark, light link") << QColor(30, 30, 30) << QColor(138, 180, 248) << true;
        QTest::newRow("black, dark red link") << QColor(Qt::black) << QColor(128, 0, 0) << false;
        QTest::newRow("light, pale link")
            << QColor(240, 240, 240) << QColor(127, 178, 255) << false;
    }

    void linkColours()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, link);
        QFETCH(bool, asGiven);
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        // The default row passes invalid colours, which leaves the application's palette as it is.
        if (window.isValid()) {
            palette.setColor(QPalette::Window, window);
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Base, window.darker(120));
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Button, window);
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::Link, link);
        }
        QApplication::setPalette(palette);
        // A failed check returns from the test at once; the guard still puts the palette back, so
        // the next row starts from the original one.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        const QColor expectedWindow = palette.color(QPalette::Window);
        const QColor expectedLink = palette.color(QPalette::Link);
        for (TLinkLabel *label : {form->lblHelp, form->lblAbout}) {
            // Waits until the new palette has reached the label. A picture taken earlier could
            // still show the old colours.
            QTRY_COMPARE(label->palette().color(QPalette::Window), expectedWindow);
            const Drawn drawn = DrawnColours(label);
            QCOMPARE(drawn.background, expectedWindow);
            QVERIFY2(Contrast(drawn.text, drawn.background) >= 4.5,
                     qPrintable(QStringLiteral("%1 on %2: %3 to 1")
                                    .arg(drawn.text.name(), drawn.background.name())
                                    .arg(Contrast(drawn.text, drawn.background))));
            if (asGiven) {
                QCOMPARE(drawn.text, expectedLink);
            } else {
                // A shade of the palette's colour: lighter on a dark window, darker on a light.
                QVERIFY(drawn.text != expectedLink);
                // Near a luminance of 0.18 white and black text do about equally well: 1.05 / 0.23
                // is about 4.6, and so is 0.23 / 0.05. Below it there is more room towards white,
                // above it more towards black, which decides the direction expected here.
                const bool dark = Luminance(expectedWindow) < 0.18;
                QVERIFY(dark ? Luminance(drawn.text) > Luminance(expectedLink)
                             : Luminance(drawn.text) < Luminance(expectedLink));
                // A grey has no hue (Qt reports -1), and in a pale colour rounding to 8 bits can
                // shift the hue a good deal, so only clearly coloured links are compared. The 4
                // degrees allow for that rounding.
                if (expectedLink.hsvHue() >= 0 && expectedLink.hsvSaturation() > 64)
                    QVERIFY(qAbs(drawn.text.hsvHue() - expectedLink.hsvHue()) <= 4);
            }
        }
        // Back to the palette before: back to its link colour.
        QApplication::setPalette(original);
        // Shows that an adjusted colour is worked out afresh from the palette: if the label kept
        // its own earlier shade, it would not come back to the original link colour here.
        for (TLinkLabel *label : {form->lblHelp, form->lblAbout}) {
            QTRY_COMPARE(label->palette().color(label->foregroundRole()),
                         original.color(QPalette::Link));
            QCOMPARE(DrawnColours(label).text, original.color(QPalette::Link));
        }
    }

    // The unticked Always on top box is a square whose frame stands out from the window by at
    // least 3 to 1 (the rule for what tells a control), in light and dark palettes alike; inside
    // it is the field's colour, and when ticked its mark stands out as much from that.
    void checkBoxFrame_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        // In each row with given colours this shade alone misses 3 to 1 against the window: (159,
        // 159, 159) on (239, 239, 239) gives about 2.3, (35, 35, 35) on (53, 53, 53) about 1.3,
        // and in the high contrast rows it is the window's own colour. A frame drawn plainly in it
        // would fail.
        QTest::addColumn<QColor>("dark"); // the palette's dark shade, the frame's colour
        QTest::newRow("default palette") << QColor() << QColor() << QColor() << QColor();
        QTest::newRow("light, Fusion's shades") << QColor(239, 239, 239) << QColor(Qt::white)
                                                << QColor(Qt::black) << QColor(159, 159, 159);
        QTest::newRow("Adwaita-dark") << QColor(53, 53, 53) << QColor(45, 45, 45)
                                      << QColor(238, 238, 236) << QColor(35, 35, 35);
        QTest::newRow("black high contrast")
            << QColor(Qt::black) << QColor(Qt::black) << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("white high contrast")
            << QColor(Qt::white) << QColor(Qt::white) << QColor(Qt::black) << QColor(Qt::white);
        // The hardest row: text, field and window are one colour, and the dark shade reaches only
        // about 1.15 to 1. Neither frame nor mark can be taken from these palette colours; black
        // (about 5.3) or white (about 3.9) would still stand out.
        QTest::newRow("mid grey") << QColor(128, 128, 128) << QColor(128, 128, 128)
                                  << QColor(128, 128, 128) << QColor(118, 118, 118);
    }

    void checkBoxFrame()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(QColor, dark);
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        if (window.isValid()) {
            // This constructor works out the remaining roles from the two colours, so it has to
            // come first; the roles set below would otherwise be overwritten.
            palette = QPalette(window, window);
            palette.setColor(QPalette::Base, base);
            palette.setColor(QPalette::Text, text);
            palette.setColor(QPalette::WindowText, text);
            palette.setColor(QPalette::Dark, dark);
        }
        QApplication::setPalette(palette);
        const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
        QCheckBox *check = form->chkAlwaysOnTop;
        QTRY_COMPARE(check->palette().color(QPalette::Window), palette.color(QPalette::Window));
        const QColor windowColour = palette.color(QPalette::Window);
        const QColor inside = palette.color(QPalette::Base);
        QStyleOptionButton option;
        option.initFrom(check);
        // Asks the style for the box's place within the widget, so that the pixels read below
        // follow the style's layout and no fixed coordinates are needed.
        const QRect box =
            check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
        // The checks below read pixels well inside the box: at 9 by 9, taking 2 pixels off each
        // side leaves 5 by 5 for the field's colour and the mark. A much smaller box would leave
        // nothing to look at.
        QVERIFY(box.width() >= 9 && box.height() >= 9);
        for (const bool ticked : {false, true}) {
            check->setChecked(ticked);
            const QImage image = check->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The window shows around the box.
            QCOMPARE(QColor(image.pixel(box.right() + 2, box.center().y())), windowColour);
            // Every pixel of the frame, all round.
            double weakest = 100;
            // The weakest pixel decides, so a single gap in the frame is enough to fail. The start
            // of 100 lies above the greatest possible contrast, 21, and the first pixel replaces
            // it.
            for (int x = box.left(); x <= box.right(); ++x) {
                for (int y : {box.top(), box.bottom()})
                    weakest = std::min(weakest, Contrast(QColor(image.pixel(x, y)), windowColour));
            }
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x : {box.left(), box.right()})
                    weakest = std::min(weakest, Contrast(QColor(image.pixel(x, y)), windowColour));
            }
            QVERIFY2(
                weakest >= 3,
                qPrintable(
                    QStringLiteral("frame %1 to 1 on %2").arg(weakest).arg(windowColour.name())));
            // Inside: the field's colour, and the mark when ticked.
            const QRect within = box.adjusted(2, 2, -2, -2);
            // Checked in both states: even when ticked, the mark has to leave the inner corner
            // free.
            QCOMPARE(QColor(image.pixel(within.topLeft())), inside);
            // 1 is the contrast of a colour with itself. An unticked box must end at exactly 1,
            // which means that no pixel inside differs in luminance from the field's colour.
            double mark = 1;
            for (int y = within.top(); y <= within.bottom(); ++y) {
                for (int x = within.left(); x <= within.right(); ++x)
                    mark = std::max(mark, Contrast(QColor(image.pixel(x, y)), inside));
            }
            if (ticked)
                QVERIFY2(mark >= 3, qPrintable(QStringLiteral("mark %1 to 1").arg(mark)));
            else
                QCOMPARE(mark, 1.0);
        }
    }

    // In every shipped language the window's access keys differ from each other, and Alt+A
    // (Always on top in every language) is no other control's.
    void accessKeysDiffer_data()
    {
        QTest::addColumn<QString>("translation");
        for (const QString &translation : ShippedLanguages())
            QTest::newRow(translation.isEmpty() ? "C"
                                                : qPrintable(QFileInfo(translation).baseName()))
                << translation;
        // Makes sure that the list really holds translations. If it held none, the rows above
        // would not test any translated caption, and the test would pass without having shown
        // anything.
        QVERIFY(ShippedLanguages().contains(QStringLiteral(":/translations/velumo_de.qm")));
    }

    void accessKeysDiffer()
    {
        QFETCH(QString, translation);
        QTranslator translator;
        // The guard is not used again but must live to the end of the test, since its end takes
        // the language away.
        const auto uninstall = inLanguage(translator, translation);
        QMap<QKeySequence, QString> owners;
        const auto own = [&](const QString &text) {
            // The key is read from the caption's ampersand: "&Send Message" gives Alt+S. A caption
            // without one gives an empty sequence and is left out, as it claims no key.
            const QKeySequence key = QKeySequence::mnemonic(text);
            if (key.isEmpty())
                return;
            // A failure returns from the lambda only, so the loops go on and one run can report
            // several clashes. The first owner of a key stays in the map.
            QVERIFY2(!owners.contains(key),
                     qPrintable(QStringLiteral("%1 is the key of \"%2\" and of \"%3\"")
                                    .arg(key.toString(), owners.value(key), text)));
            owners.insert(key, text);
        };
        for (const QAbstractButton *button : form->findChildren<QAbstractButton *>())
            own(button->text());
        for (const QLabel *label : form->findChildren<QLabel *>())
            own(label->text());
        // A translation that lost its ampersand would pass the loop above, because captions
        // without a key are skipped there. These two controls must have one.
        QVERIFY(!QKeySequence::mnemonic(form->chkAlwaysOnTop->text()).isEmpty());
        QVERIFY(!QKeySequence::mnemonic(form->btnSendMessage->text()).isEmpty());
        const QKeySequence altA(Qt::AltModifier | Qt::Key_A);
        // Alt+A may be missing from the map, as a language can give the box another access key;
        // but if it is there, it has to belong to the box.
        QVERIFY2(!owners.contains(altA) || owners.value(altA) == form->chkAlwaysOnTop->text(),
                 qPrintable(owners.value(altA)));
    }

    // Alt+A, and the box's access key in the language at hand, toggle Always on top from any
    // control, once a press, and type nothing: neither into a field nor over the message that
    // stays selected after a send.
    void alwaysOnTopKeys_data()
    {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("accessKey"); // the box's own access key, else Alt+A
        QTest::addColumn<bool>("afterASend");
        for (const QString &translation : ShippedLanguages()) {
            const QByteArray language =
                translation.isEmpty() ? "C" : QFileInfo(translation).baseName().toUtf8();
            // Each language gets seven rows: three controls with two keys each, and the one after
            // a send.
            for (const char *control : {"edtComputer", "memMessage", "btnSendMessage"}) {
                for (const bool accessKey : {false, true})
                    QTest::addRow("%s, %s, %s", language.constData(), control,
                                  accessKey ? "access key" : "Alt+A")
                        << translation << control << accessKey << false;
            }
            QTest::addRow("%s, after a send, Alt+A", language.constData())
                << translation << "memMessage" << false << true;
        }
    }

    void alwaysOnTopKeys()
    {
        QFETCH(QString, translation);
        QFETCH(QString, control);
        QFETCH(bool, accessKey);
        QFETCH(bool, afterASend);
        QTranslator translator;
        const auto uninstall = inLanguage(translator, translation);
        QCheckBox *check = form->chkAlwaysOnTop;
        // In English the box's caption is "&Always on top", so both kinds of row press Alt+A
        // there; they differ only in a language whose caption marks another letter.
        const QKeyCombination key = accessKey ? QKeySequence::mnemonic(check->text())[0]
                                              : QKeyCombination(Qt::AltModifier, Qt::Key_A);
        QVERIFY(key.key() != Qt::Key_unknown);
        if (afterASend) {
            send(QStringLiteral("pc1"), QStringLiteral("hello"));
            QCOMPARE(net->runs().size(), 1);
            // After a successful send the message stays selected, so any letter typed by mistake
            // would replace it. That makes this the state in which a key that leaks into the field
            // does the most harm.
            QCOMPARE(form->memMessage->textCursor().selectedText(), QStringLiteral("hello"));
        } else {
            fill(QStringLiteral("pc1"), QStringLiteral("hello"));
            focusOn(form->findChild<QWidget *>(control));
        }
        // Taken before the first key, so that the loop can tell that neither press moved or
        // dropped the selection.
        const QString selected = form->memMessage->textCursor().selectedText();
        int toggles = 0;
        connect(check, &QCheckBox::toggled, this, [&] { ++toggles; });
        // The count goes with the state: one toggle after the first press, two after the second. A
        // press handled twice would leave the box as it was, and handled three times would leave
        // the right state but a wrong count.
        for (const bool on : {true, false}) {
            QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
            QTRY_COMPARE(check->isChecked(), on);
            QTRY_VERIFY(!check->isDown()); // an access key's click is over
            QCOMPARE(toggles, on ? 1 : 2);
            QCOMPARE(form->memMessage->Text(), QStringLiteral("hello"));
            QCOMPARE(form->edtComputer->Text(), QStringLiteral("pc1"));
            QCOMPARE(form->memMessage->textCursor().selectedText(), selected);
            QCOMPARE(QApplication::focusWidget()->objectName(), control);
        }
    }

    void sendEnabling_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("no message") << "pc1"
                                    << "" << false;
        QTest::newRow("no computer") << ""
                                     << "hi" << false;
        QTest::newRow("blank computer") << "   "
                                        << "hi" << false;
        QTest::newRow("tab computer") << "\t"
                                      << "hi" << false;
        QTest::newRow("blank message") << "pc1"
                                       << "  \t " << false;
        QTest::newRow("line breaks only") << "pc1"
                                          << "\n\n\n"
                                          << false;
        // Control characters count as blank, just like spaces, tabs and line breaks: a field that
        // holds nothing else does not enable the button.
        QTest::newRow("control characters") << "pc1"
                                            << "\x01\x1f" << false;
        QTest::newRow("both present") << "pc1"
                                      << "hi" << true;
        QTest::newRow("padded both") << " pc1 "
                                     << "\n hi \n"
                                     << true;
        // Sets the border of what counts as blank. QString::trimmed() treats the no-break space as
        // white space, so a check that relied on it would disable the button here.
        QTest::newRow("no-break space is text") << "pc1"
                                                << "\u00a0" << true;
    }

    void sendEnabling()
    {
        QFETCH(QString, computer);
        QFETCH(QString, message);
        QFETCH(bool, enabled);
        fill(computer, message);
        QCOMPARE(form->btnSendMessage->isEnabled(), enabled);
    }

    void ctrlEnterSends_data()
    {
        QTest::addColumn<bool>("inMemo");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Ctrl is what counts; Shift or Alt held with it changes nothing. The keypad's Enter has a
        // key code and a modifier of its own, so a handler that compared only with Key_Return, or
        // with Ctrl as the sole modifier, would miss it.
        const int ctrl = Qt::ControlModifier;
        for (bool inMemo : {true, false}) {
            const char *where = inMemo ? "memo" : "computer";
            QTest::addRow("%s ctrl+enter", where) << inMemo << int(Qt::Key_Return) << ctrl;
            QTest::addRow("%s ctrl+shift+enter", where)
                << inMemo << int(Qt::Key_Return) << int(ctrl | Qt::ShiftModifier);
            QTest::addRow("%s ctrl+alt+enter", where)
                << inMemo << int(Qt::Key_Return) << int(ctrl | Qt::AltModifier);
            QTest::addRow("%s ctrl+keypad enter", where)
                << inMemo << int(Qt::Key_Enter) << int(ctrl | Qt::KeypadModifier);
        }
    }

    void ctrlEnterSends()
    {
        QFETCH(bool, inMemo);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(inMemo ? static_cast<QWidget *>(form->memMessage) : form->edtComputer);
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // No waiting is needed: the key press returns only after net has ended and the caption is
        // set.
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        QCOMPARE(net->runs().size(), 1);
        // The key must be used up by the send: no line break may end up in the message.
        QCOMPARE(form->memMessage->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("pc1"));
    }

    // The focused Send Message button sends with Space, Enter or keypad Enter, once.
    void buttonKeysSend_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    }

    void buttonKeysSend()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->btnSendMessage);
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        // Exactly one run: the key must not send both through the button's own handling and
        // through the window's.
        QCOMPARE(net->runs().size(), 1);
        QCOMPARE(form->memMessage->toPlainText(), QStringLiteral("hello"));
    }

    void enterAloneBreaksTheLine()
    {
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->memMessage);
        // Puts the cursor behind the text, so that the line break is expected at the end and not
        // in front of "hello".
        form->memMessage->moveCursor(QTextCursor::End);
        press(Qt::Key_Return);
        // Text() gives line breaks as CR LF, whereas toPlainText() has a single line feed. The
        // same form goes to net, as parameters() shows.
        QCOMPARE(form->memMessage->Text(), QStringLiteral("hello\r\n"));
        // A soft line break (Shift+Enter) reads as a line break too.
        press(Qt::Key_A);
        press(Qt::Key_Return, Qt::ShiftModifier);
        press(Qt::Key_B);
        QCOMPARE(form->memMessage->Text(), QStringLiteral("hello\r\na\r\nb"));
        QCOMPARE(net->runs().size(), 0);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
    }

    // The list offers names; it never completes or replaces what is typed.
    void typingIsNeverCompleted()
    {
        form->edtComputer->SetItems({"alpha", "alpine", "beta"});
        // A plain QComboBox selects its first item when an empty list is filled, which would put
        // "alpha" into the field. The field must stay empty, and the caption untouched.
        QCOMPARE(form->edtComputer->Text(), QString());
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
        focusOn(form->edtComputer);
        press(Qt::Key_A);
        press(Qt::Key_L);
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("al"));
        press(Qt::Key_Return);
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("al"));
        // By default an editable QComboBox adds the typed text to its list on Enter. The unchanged
        // list shows that this does not happen here.
        QCOMPARE(form->edtComputer->Items(), (QStringList{"alpha", "alpine", "beta"}));
        // Replacing the list keeps the text and raises no change.
        form->setWindowTitle("marker");
        // Any edit sets the caption back to "Velumo", so the marker set just before works as a
        // detector: it survives only if replacing the list signals no change.
        form->edtComputer->SetItems({"gamma"});
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("al"));
        QCOMPARE(form->windowTitle(), QStringLiteral("marker"));
        // Picking from the list does change it, as a choice of the user's.
        form->edtComputer->setCurrentIndex(0);
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("gamma"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
    }

    void ctrlEnterWhileDisabledDoesNothing()
    {
        fill(QStringLiteral("pc1"), QString());
        focusOn(form->memMessage);
        press(Qt::Key_Return, Qt::ControlModifier);
        // The key is swallowed although nothing can be sent: the message stays empty and gets no
        // line break.
        QCOMPARE(form->memMessage->Text(), QString());
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
        QCOMPARE(net->runs().size(), 0);
    }

    void escCloses_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("computer") << "edtComputer";
        QTest::newRow("message") << "memMessage";
        QTest::newRow("button") << "btnSendMessage";
    }

    void escCloses()
    {
        QFETCH(QString, control);
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->findChild<QWidget *>(control));
        press(Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        // Closing also clears the global pointer to the main window. The fixture still holds the
        // window object, so form may be used here after the close.
        QCOMPARE(frmMain, nullptr);
    }

    // Esc with the history's list open closes the list only, as everywhere else on the desktop:
    // the name typed and the message stay, and the next Esc closes the window.
    void escWithTheListOpen_data()
    {
        QTest::addColumn<int>("key"); // opens the list
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier);
        QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier);
    }

    void escWithTheListOpen()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        form->edtComputer->SetItems({QStringLiteral("pc1"), QStringLiteral("pc2")});
        // The name typed is deliberately none of the list's. If opening the list or leaving it
        // took over an entry, the text would change to pc1 or pc2 and the check below would see
        // it.
        fill(QStringLiteral("pc9"), QStringLiteral("hello"));
        focusOn(form->edtComputer);
        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QAbstractItemView *list = form->edtComputer->view();
        QTRY_VERIFY(list->isVisible());
        QTRY_VERIFY(QApplication::activePopupWidget());
        // An open list is a popup, which takes the keyboard on a real desktop; the key is
        // therefore sent to the popup and not to the window.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!list->isVisible());
        QVERIFY(form->isVisible());
        QCOMPARE(frmMain, form.get());
        QCOMPARE(form->edtComputer->Text(), QStringLiteral("pc9"));
        QCOMPARE(form->memMessage->Text(), QStringLiteral("hello"));
        // The focus has to be back in the field before the second Esc, since that one is meant for
        // the window and no longer for the list.
        QTRY_COMPARE(QApplication::focusWidget(), form->edtComputer);
        press(Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QCOMPARE(frmMain, nullptr);
        QCOMPARE(net->runs().size(), 0);
    }

    void editingResetsTheCaption_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("editMemo");
        QTest::newRow("sent, computer edited") << 0 << false;
        QTest::newRow("sent, message edited") << 0 << true;
        QTest::newRow("error, computer edited") << 2 << false;
        QTest::newRow("error, message edited") << 2 << true;
    }

    void editingResetsTheCaption()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, editMemo);
        net->configure(exitCode, 0);
        BoxWatcher boxes;
        send(QStringLiteral("pc1"), QStringLiteral("hello"));
        QCOMPARE(form->windowTitle(),
                 exitCode ? QStringLiteral("Velumo [Error!]") : QStringLiteral("Velumo [Sent!]"));
        // The focus after a send depends on how it went: the message after success, the computer
        // after an error. The test therefore chooses the field itself.
        focusOn(editMemo ? static_cast<QWidget *>(form->memMessage) : form->edtComputer);
        press(Qt::Key_X);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
    }

    // What the string handed to net looks like, the arguments net gets from it (the name as
    // one argument, whatever it holds), and the message, which net reads byte for byte on its
    // standard input.
    void parameters_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        // The list expected from net is the same in each row apart from the name: always two
        // arguments, however the name is written.
        const auto args = [](const QString &name) {
            return QStringList{QStringLiteral("send"), name};
        };
        QTest::newRow("plain") << "pc1"
                               << "hello"
                               << "send \"pc1\"" << args("pc1") << QByteArray("hello");
        QTest::newRow("blanks around the name")
            << " \tpc1 "
            << "hi"
            << "send \"pc1\"" << args("pc1") << QByteArray("hi");
        QTest::newRow("a blank inside the name")
            << "LAB PC 17"
            << "hi"
            << "send \"LAB PC 17\"" << args("LAB PC 17") << QByteArray("hi");
        // Quotes typed around a name are taken off once the blanks outside them are gone, and the
        // string then gets its own pair. If they were kept, net would look for a computer whose
        // name contains quotes.
        QTest::newRow("a quoted name, as Help shows it")
            << " \"LAB PC 17\" "
            << "hi"
            << "send \"LAB PC 17\"" << args("LAB PC 17") << QByteArray("hi");
        QTest::newRow("metacharacters in the name")
            << "pc1;reboot"
            << "x"
            << "send \"pc1;reboot\"" << args("pc1;reboot") << QByteArray("x");
        // A quote inside the name is escaped with a backslash, so it does not end the argument:
        // pc"1 hi is written as "pc\"1 hi" and splits back into the one name, blank included.
        QTest::newRow("a quote in the name")
            << "pc\"1 hi"
            << "x"
            << "send \"pc\\\"1 hi\"" << args("pc\"1 hi") << QByteArray("x");
        // A line break reaches net as CR LF, so "one\ntwo", 7 characters, becomes 8 bytes.
        // Everything else in the message goes as it is, in UTF-8, without quoting or escaping.
        QTest::newRow("two lines") << "pc1"
                                   << "one\ntwo"
                                   << "send \"pc1\"" << args("pc1") << QByteArray("one\r\ntwo");
        QTest::newRow("shell metacharacters")
            << "pc1"
            << "a; $(rm -rf x) | cat > f `id` & *"
            << "send \"pc1\"" << args("pc1") << QByteArray("a; $(rm -rf x) | cat > f `id` & *");
        QTest::newRow("backslashes inside")
            << "pc1"
            << "C:\\dir\\file"
            << "send \"pc1\"" << args("pc1") << QByteArray("C:\\dir\\file");
        QTest::newRow("tabs and blanks kept")
            << "pc1"
            << "  a\tb  "
            << "send \"pc1\"" << args("pc1") << QByteArray("  a\tb  ");
        QTest::newRow("non-ASCII")
            << "pc1"
            << "Grüße, café"
            << "send \"pc1\"" << args("pc1") << QString("Grüße, café").toUtf8();
        QTest::newRow("quotes") << "pc1"
                                << "say \"hi\""
                                << "send \"pc1\"" << args("pc1") << QByteArray("say \"hi\"");
        QTest::newRow("only a quote") << "pc1"
                                      << "\""
                                      << "send \"pc1\"" << args("pc1") << QByteArray("\"");
        QTest::newRow("trailing backslash")
            << "pc1"
            << "C:\\dir\\"
            << "send \"pc1\"" << args("pc1") << QByteArray("C:\\dir\\");
        QTest::newRow("backslash before quote")
            << "pc1"
            << "a\\\"b"
            << "send \"pc1\"" << args("pc1") << QByteArray("a\\\"b");
        QTest::newRow("quote breakout attempt")
            << "pc1"
            << "x\" /USERS \""
            << "send \"pc1\"" << args("pc1") << QByteArray("x\" /USERS \"");
        QTest::newRow("lines, quotes, a trailing backslash")
            << "pc1"
            << "first \"line\"\nsecond\\"
            << "send \"pc1\"" << args("pc1") << QByteArray("first \"line\"\r\nsecond\\");
    }

    void parameters()
    {
        QFETCH(QString, computer);
        QFETCH(QString, message);
        QFETCH(QString, parameters);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        const QString built = TfrmMain::SendParameters(computer);
        QCOMPARE(built, parameters);
        // The split has to undo the quoting exactly; otherwise a name with blanks or quotes would
        // turn into several arguments, or into another name.
        QCOMPARE(SplitParameters(built), arguments);
        // SendInput() is handed the text as Text() would give it, with CR LF, so the row's line
        // feeds are converted first.
        QCOMPARE(TfrmMain::SendInput(QString(message).replace("\n", "\r\n")), input);

        // And through a real process: what the fake net is given, and what it reads.
        send(computer, message);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        const QList<QStringList> runs = net->runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first(), arguments);
        QCOMPARE(net->inputs(), QList<QByteArray>{input});
    }

    // While net runs, every user of the computer can read its command line: the message is not
    // on it, nor anywhere in what /proc shows of net to others.
    void theMessageStaysOffTheCommandLine()
    {
        // Without the hold net could be gone before its entry under /proc was read. Held at the
        // gate, it is certain to be running when the callback looks.
        net->hold();
        const QString message = QStringLiteral("Secret-4711 \"payroll\"\nline two\\");
        fill(QStringLiteral("pc1"), message);
        focusOn(form->memMessage);
        QByteArray commandLine;
        net->onRun(this, [&](const FakeNet::Run &run) {
            // Releases net however the callback ends. Were it left at the gate, the key press
            // below would go on waiting for it.
            const auto go = qScopeGuard([&] { net->release(run.pid); });
            commandLine = ReadFile(QStringLiteral("/proc/%1/cmdline").arg(run.pid));
        });
        press(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        // /proc ends each argument with a zero byte, hence the explicit length: 4 + 1 + 3 + 1 = 9
        // bytes. Without it the literal would stop at its first zero, after "send". Only the end
        // is compared, because what comes before depends on how the fake net is started.
        QVERIFY(commandLine.endsWith(QByteArray("send\0pc1\0", 9)));
        for (const char *part : {"Secret", "4711", "payroll", "line two"})
            QVERIFY2(!commandLine.contains(part), commandLine.constData());
        QCOMPARE(net->inputs(),
                 QList<QByteArray>{QByteArray("Secret-4711 \"payroll\"\r\nline two\\")});
    }

    // A message larger than a pipe holds, to a net that reads it late or not at all.
    void longMessagesOnTheInput_data()
    {
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("exitCode");
        // The rows separate two things: whether net takes its input and how it exits. The exit
        // code alone decides the caption, so a net that never reads but exits with 0 still counts
        // as sent.
        QTest::newRow("read after a wait") << true << 0;
        QTest::newRow("never read, net fails") << false << 3;
        QTest::newRow("never read, net succeeds") << false << 0;
    }

    void longMessagesOnTheInput()
    {
        QFETCH(bool, reads);
        QFETCH(int, exitCode);
        net->configure(exitCode, 0);
        // A net that never reads may well be gone before the message is written.
        if (reads)
            net->hold();
        else
            net->ignoreInput();
        QString message;
        // Ends just above 120,000 characters, in about 3,000 lines, whose CRs add some 3,000
        // bytes. That is more than the 64 KiB a Linux pipe holds by default, so it cannot be
        // written in one go, yet less than the 128 KiB refused in aMessageTooLong().
        for (int i = 0; message.size() < 120000; ++i)
            message += QStringLiteral("line %1 of a long message, \"quoted\" \\\n").arg(i);
        fill(QStringLiteral("pc1"), message);
        focusOn(form->memMessage);
        qint64 pid = 0;
        if (reads) {
            net->onRun(this, [&](const FakeNet::Run &run) {
                pid = run.pid;
                net->release(run.pid);
            });
        }
        BoxWatcher boxes;
        press(Qt::Key_Return, Qt::ControlModifier);
        if (!reads) // it may have ended before the wait could look
            pid = net->takeRun().pid;
        QVERIFY(pid);
        QCOMPARE(form->windowTitle(),
                 exitCode ? QStringLiteral("Velumo [Error!]") : QStringLiteral("Velumo [Sent!]"));
        // A net that reads late must still get the whole message, without a piece lost where the
        // pipe was full; one that never reads has recorded nothing.
        QCOMPARE(net->input(pid),
                 reads ? TfrmMain::SendInput(form->memMessage->Text()) : QByteArray());
        // Velumo goes on as before, ready for the next send.
        QVERIFY(form->btnSendMessage->isEnabled());
        net->open();
        send(QStringLiteral("pc2"), QStringLiteral("short"));
        QCOMPARE(net->runs().size(), 2);
    }

    void successSelectsTheMessage()
    {
        send(QStringLiteral("pc1"), QStringLiteral("hello\nworld"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        QCOMPARE(QApplication::focusWidget(), form->memMessage);
        // "hello\nworld" is 5 + 1 + 5 characters: within the editor a line break counts as one,
        // not as the two of CR LF.
        QCOMPARE(form->memMessage->textCursor().selectedText().size(), 11);
        QVERIFY(!form->memMessage->isReadOnly());
        QVERIFY(!form->edtComputer->ReadOnly());
        QVERIFY(form->btnSendMessage->isEnabled());
        // Typing now replaces the message just sent.
        press(Qt::Key_Z);
        // Needs both the selection and the focus from above: without the selection the letter
        // would be added to the old message.
        QCOMPARE(form->memMessage->Text(), QStringLiteral("z"));
    }

    void failureShowsTheBox()
    {
        net->configure(2, 0);
        BoxWatcher boxes;
        send(QStringLiteral(" pc<b>1 "), QStringLiteral("hello"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Error!]"));
        QCOMPARE(boxes.seen.size(), 1);
        const SeenBox box = boxes.seen.first();
        // The name is shown as typed, with its blanks, which is why there are two spaces after
        // "to", and its markup appears as plain characters.
        QCOMPARE(box.text, QStringLiteral("Error sending message to  pc<b>1 "));
        QCOMPARE(box.title, QStringLiteral("Velumo"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
        QTRY_COMPARE(QApplication::focusWidget(), form->edtComputer);
        // The whole name is selected, blanks included, so that typing a corrected one replaces it.
        QCOMPARE(form->edtComputer->lineEdit()->selectedText(), QStringLiteral(" pc<b>1 "));
        QVERIFY(form->btnSendMessage->isEnabled());
        QVERIFY(!form->memMessage->isReadOnly());
    }

    // net's reason, which it writes to its standard error, shows below the box's first line.
    void failureShowsNetsReason_data()
    {
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<QString>("shown");
        // The program's name and colon in front of a line are dropped and the next letter becomes
        // a capital: "net: the name" turns into "The name". The rows below do the same for each of
        // several lines and for the prefix velumo-net.
        QTest::newRow("one line")
            << QByteArray("net: the name PC9 was not found on the network; check the name, and "
                          "that the computer is on\n")
            << "Error sending message to pc9\n\nThe name PC9 was not found on the network; "
               "check the name, and that the computer is on";
        QTest::newRow("several receivers")
            << QByteArray("net: not delivered: R3 (198.18.0.13) did not answer in time\n"
                          "net: not delivered: R4 (198.18.0.14) does not accept messages\n")
            << "Error sending message to pc9\n\nNot delivered: R3 (198.18.0.13) did not answer "
               "in time\nNot delivered: R4 (198.18.0.14) does not accept messages";
        QTest::newRow("as velumo-net")
            << QByteArray("velumo-net: the name PC9 was not found on the network\n")
            << "Error sending message to pc9\n\nThe name PC9 was not found on the network";
        // Without a reason the box has its first line only, with no empty lines trailing below it.
        QTest::newRow("nothing said") << QByteArray() << "Error sending message to pc9";
    }

    void failureShowsNetsReason()
    {
        QFETCH(QByteArray, said);
        QFETCH(QString, shown);
        net->configure(3, 0, said);
        QTemporaryDir temporary;
        // Points temporary files to a directory of the test's own, which is empty at first, so any
        // file left behind by the send shows up in the listing at the end. The guard below resets
        // the variable before the directory is deleted, as it is destroyed first.
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        const auto restore = qScopeGuard([] { qunsetenv("TMPDIR"); });
        BoxWatcher boxes;
        send(QStringLiteral("pc9"), QStringLiteral("hello"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Error!]"));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().text, shown);
        // net's file of diagnostics is gone with the send.
        QCOMPARE(QDir(temporary.path()).entryList(QDir::Files), QStringList());
    }

    // A message that went with characters replaced: sent, and a note beside the window says so,
    // leaving the focus with the message. The note covers no part of the window, wherever the
    // window is, and stays within the screen.
    void sentWithAWarning_data()
    {
        QTest::addColumn<QString>("where"); // the window's place on the screen
        QTest::newRow("centred") << "centre";
        QTest::newRow("at the right edge") << "right";
        QTest::newRow("at the left edge") << "left";
        QTest::newRow("in the bottom right corner") << "bottom right";
        QTest::newRow("at the top, as wide as it goes") << "top wide";
    }

    void sentWithAWarning()
    {
        QFETCH(QString, where);
        const QRect available = form->screen()->availableGeometry();
        QRect frame = form->frameGeometry();
        // The difference between frame and window is the width of the borders; taking off twice
        // that leaves the framed window just short of the screen. With borders of 10 in all and
        // 1000 available, the window gets 980 and its frame 990, so there is no room for the note
        // at either side.
        if (where == "top wide")
            form->setFixedWidth(available.width() - 2 * (frame.width() - form->width()));
        // Read again because the row above may have widened the window, and the positions below
        // are worked out from the frame's size.
        frame = form->frameGeometry();
        QPoint place = frame.topLeft();
        // right() is the last column inside, hence the + 1: on a screen area from 0 to 999 a frame
        // 395 wide goes to x = 605 and covers 605 to 999. The row for the bottom right corner also
        // meets the condition for the bottom; the centred row meets none and stays where it is.
        if (where.contains("right"))
            place.setX(available.right() + 1 - frame.width());
        if (where.contains("left") || where == "top wide")
            place.setX(available.left());
        if (where.contains("bottom"))
            place.setY(available.bottom() + 1 - frame.height());
        if (where.contains("top"))
            place.setY(available.top());
        form->move(place);
        // The window manager carries out the move in its own time. The note is placed relative to
        // the window, so the window must have arrived before the send.
        QTRY_COMPARE(form->frameGeometry().topLeft(), place);

        // An exit code of 0 together with words on the standard error: the message counts as sent,
        // and the words become the note.
        net->configure(0, 0,
                       "net: warning: 4 character(s) cannot be written in CP850 and go as '?'\n");
        BoxWatcher boxes;
        send(QStringLiteral("pc1"), QStringLiteral("Meet \u0418\u0432\u0430\u043d"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        QMessageBox *note = nullptr;
        QTRY_VERIFY((note = form->findChild<QMessageBox *>(QStringLiteral("SentWarning"))) &&
                    note->isVisible());
        QVERIFY(!note->isModal());
        QCOMPARE(note->text(), QStringLiteral("The message was sent, but:\n\n4 character(s) "
                                              "cannot be written in CP850 and go as '?'"));
        // The watcher may or may not have noticed the note. If it noticed a box, the first one has
        // to be this note and no error.
        QVERIFY(boxes.seen.isEmpty() || boxes.seen.first().text.startsWith("The message was sent"));
        QCOMPARE(form->edtComputer->Items().value(0), QStringLiteral("pc1"));
        // Where it is once the window manager has framed it: clear of the window, by the gap,
        // and within the screen's area for windows.
        const auto clear = [&] {
            const QRect own = note->frameGeometry();
            // The window's frame is grown by 4 pixels on each side before the test for overlap, so
            // a note that merely touches the window, or comes closer than that, does not pass.
            return own.isValid() && !own.intersects(form->frameGeometry().adjusted(-4, -4, 4, 4)) &&
                   available.contains(own);
        };
        QVERIFY2(QTest::qWaitFor(clear),
                 qPrintable(QStringLiteral("note %1,%2 %3x%4, window %5,%6 %7x%8")
                                .arg(note->frameGeometry().x())
                                .arg(note->frameGeometry().y())
                                .arg(note->frameGeometry().width())
                                .arg(note->frameGeometry().height())
                                .arg(form->frameGeometry().x())
                                .arg(form->frameGeometry().y())
                                .arg(form->frameGeometry().width())
                                .arg(form->frameGeometry().height())));
        // And it stays there: the window manager placed it where it was told.
        QTest::qWait(200);
        // The first check could have been met by a position that held only for a moment; after the
        // pause it must still be true.
        QVERIFY(clear());
        // The note must not take the keyboard away: the user can go on typing in the message at
        // once.
        QCOMPARE(QApplication::activeWindow(), form.get());
        QCOMPARE(QApplication::focusWidget(), form->memMessage);
        note->close();
    }

    // 128 KiB or more, longer than net takes: said so, and net is not run.
    void aMessageTooLong_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("140,000 letters") << QString(140000, u'x');
        // The limit itself is already too long: 131,072 bytes are refused.
        QTest::newRow("128 KiB exactly") << QString(128 * 1024, u'x');
        // The length counts in UTF-8 bytes, not in characters: 65,536 letters of two bytes each
        // make 131,072.
        QTest::newRow("128 KiB in letters of two bytes") << QString(64 * 1024, u'\u00e9');
    }

    void aMessageTooLong()
    {
        QFETCH(QString, message);
        BoxWatcher boxes;
        send(QStringLiteral("pc1"), message);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Message too long!]"));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().text,
                 QStringLiteral("Error sending message to pc1\n\nThe message is too long to "
                                "send; shorten it."));
        // The refusal comes before net is started, so nothing is delivered, not even a shortened
        // message.
        QVERIFY(net->runs().isEmpty());
        QVERIFY(form->btnSendMessage->isEnabled());
    }

    // The computer field is one line: of pasted text it keeps the first line.
    void pastingKeepsTheFirstLine_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::newRow("into an empty field") << "" << 0 << "pc1\nrm -rf ~\n"
                                             << "pc1";
        QTest::newRow("Windows line ends") << "" << 0 << "pc1\r\npc2\r\n"
                                           << "pc1";
        // With the cursor at 1, between a and b, only the X of "X\nY" goes in, giving aXb: what
        // stood behind the cursor stays, and the second pasted line is lost.
        QTest::newRow("in the middle") << "ab" << 1 << "X\nY"
                                       << "aXb";
        // The first line of this text is the empty one before the break, so nothing is inserted;
        // the field does not go looking for the first line with something in it.
        QTest::newRow("a line break first") << "ab" << 2 << "\npc2"
                                            << "ab";
        QTest::newRow("one line") << "" << 0 << "pc1"
                                  << "pc1";
    }

    void pastingKeepsTheFirstLine()
    {
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        form->edtComputer->SetText(before);
        focusOn(form->edtComputer);
        // Set after the focus, since taking the focus may move the cursor or select the text.
        // Setting the position also clears a selection, which the paste would otherwise replace.
        form->edtComputer->lineEdit()->setCursorPosition(cursor);
        QGuiApplication::clipboard()->setText(pasted);
        press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->edtComputer->Text(), after);
    }

    void crashIsAFailure()
    {
        net->hold();
        BoxWatcher boxes;
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->memMessage);
        // Set in the callback and checked after the key press. It shows that the callback ran at
        // all and that the signal was delivered, without which the error below could have another
        // cause.
        bool killed = false;
        // Kill the fake net while it is held at the gate: a crash is no delivery.
        net->onRun(this,
                   [&](const FakeNet::Run &run) { killed = ::kill(pid_t(run.pid), SIGKILL) == 0; });
        press(Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(killed);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Error!]"));
        QCOMPARE(boxes.seen.size(), 1);
    }

    void launchFailureReturnsToIdle()
    {
        QTemporaryDir empty;
        open(empty.path());
        // The search path is emptied of net for the send alone and put back before the first
        // check, because a failed check returns at once and would leave the following tests
        // without their path.
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        BoxWatcher boxes;
        send(QStringLiteral("pc1"), QStringLiteral("hello"));
        qputenv("PATH", path);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Cannot run net!]"));
        // Here the caption alone tells of the failure: no box, unlike when net runs and fails.
        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(QApplication::focusWidget(), form->edtComputer);
        // The three checks show that the lock put on for the send is lifted on this path too,
        // although no process ever ran that could have ended.
        QVERIFY(form->btnSendMessage->isEnabled());
        QVERIFY(!form->memMessage->isReadOnly());
        QVERIFY(!form->edtComputer->ReadOnly());
    }

    void noSecondSendWhileWaiting()
    {
        net->hold();
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->memMessage);
        // A check that fails in the callback leaves the callback only. The flag is set on its last
        // line, so the test can tell afterwards whether it got through all of them.
        bool checked = false;
        net->onRun(this, [&](const FakeNet::Run &run) {
            // Checked while net is held at the gate, so still running; let it go whatever happens.
            const auto go = qScopeGuard([&] { net->release(run.pid); });
            QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sending...]"));
            QVERIFY(form->memMessage->isReadOnly());
            QVERIFY(form->edtComputer->ReadOnly());
            QVERIFY(!form->btnSendMessage->isEnabled());
            // Nothing typed, clicked or pressed starts another send or changes the texts.
            press(Qt::Key_Return, Qt::ControlModifier);
            // click() has no effect on a disabled button, so this relies on the button being
            // disabled for the whole wait.
            form->btnSendMessage->click();
            press(Qt::Key_A);
            // Opening the list would let the user pick another name during the send. While the
            // field is read-only the call must not show it.
            form->edtComputer->showPopup();
            QVERIFY(!form->edtComputer->view()->isVisible());
            QCOMPARE(form->memMessage->Text(), QStringLiteral("hello"));
            QCOMPARE(net->runs().size(), 1);
            checked = true;
        });
        press(Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(checked);
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        QCOMPARE(net->runs().size(), 1);
    }

    void closingDuringTheWaitLeavesNetRunning()
    {
        net->hold();
        fill(QStringLiteral("pc1"), QStringLiteral("hello"));
        focusOn(form->memMessage);
        FakeNet::Run held;
        net->onRun(this, [&](const FakeNet::Run &run) {
            // Kept outside the callback, because the checks after the key press need the process
            // id.
            held = run;
            form->close();
        });
        BoxWatcher boxes;
        press(Qt::Key_Return, Qt::ControlModifier);
        // The wait ended with the window, while net is still held at the gate.
        QVERIFY(held.pid);
        // That the key press has returned shows the wait was given up: net is still at the gate,
        // so it cannot have ended by itself.
        QVERIFY(!form->isVisible());
        QCOMPARE(net->runs().size(), 1);
        // Two separate questions: a net that was killed would not have finished either, but it
        // would be gone. Only both answers together show that it is still alive.
        QVERIFY(!net->hasFinished(held.pid));
        QVERIFY(!FakeNet::isGone(held.pid));
        // net was not killed: let go, it finishes its work on its own.
        net->release(held.pid);
        // Ten seconds instead of the macro's usual five, as net now ends on its own and nothing in
        // the window waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(net->hasFinished(held.pid), 10000);
        // With the window closed there is nobody to tell: the end of the wait must not be taken
        // for a failed send and bring up the error box.
        QCOMPARE(boxes.seen.size(), 0);
    }
};

// Supplies main() with a QApplication and runs the slots in the order of their declaration. The
// class is declared in a source file, so the code moc generates for its Q_OBJECT has to be
// included below.
QTEST_MAIN(TestMainForm)
#include "tst_frm_main.moc"
