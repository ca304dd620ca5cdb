// A main window of its own for each test: it runs from a fresh folder of the user's, with the fake
// net beside it and its own settings file, as velumo does from a build tree. The user's
// configuration folder is a fresh one too, so that no test ever meets the real one.
#pragma once

#include "TestSupport.h"

#include "frm_Main.h"

// Qt Test runs the fixture's slots for every test class built on it: each test gets its own
// window, opened in a fresh folder before it and closed after it. A class whose tests start
// from settings of their own sets opensForEachTest to false and calls prepare and open itself.
class MainFormFixture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SetApplicationTitle(QStringLiteral("Velumo"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        if (opensForEachTest) {
            prepare();
            open();
        }
    }

    void cleanup() { close(); }

protected:
    bool opensForEachTest = true;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<FakeNet> net;
    std::unique_ptr<TfrmMain> form;

    // The languages the program comes in (the test program's translations are the program's):
    // empty for its own English, else a translation's file.
    static QStringList ShippedLanguages()
    {
        QStringList languages{QString()};
        for (const QString &name :
             QDir(QStringLiteral(":/translations")).entryList({QStringLiteral("velumo_*.qm")}))
            languages.append(QStringLiteral(":/translations/") + name);
        return languages;
    }

    QString iniPath() const { return dir->filePath(QStringLiteral("Velumo.ini")); }

    // A new folder with the fake net, and the settings file given (none when null).
    void prepare(const QByteArray *ini = nullptr)
    {
        form.reset();
        dir = std::make_unique<QTemporaryDir>();
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
        QVERIFY(QFile::link(QCoreApplication::applicationDirPath() + "/net",
                            dir->filePath(QStringLiteral("net"))));
        if (ini) {
            QFile file(iniPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(*ini);
        }
        net = std::make_unique<FakeNet>();
    }

    // Creates and shows the window for the folder made by prepare, or for programDir.
    void open(const QString &programDir = {})
    {
        form.reset(new TfrmMain(programDir.isEmpty() ? dir->path() : programDir));
        form->Create();
        frmMain = form.get();
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }

    void close()
    {
        form.reset();
        net.reset();
        dir.reset();
        qunsetenv("XDG_CONFIG_HOME");
        config.reset();
    }

    void fill(const QString &computer, const QString &message)
    {
        form->edtComputer->SetText(computer);
        form->memMessage->setPlainText(message);
    }

    // Presses a key where the keyboard focus is, as the keyboard would.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, key, modifiers);
    }

    static void focusOn(QWidget *widget)
    {
        widget->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), widget);
    }

    // Sends with Ctrl+Enter from the memo and returns once the send is over.
    void send(const QString &computer, const QString &message)
    {
        fill(computer, message);
        focusOn(form->memMessage);
        press(Qt::Key_Return, Qt::ControlModifier);
    }
};
