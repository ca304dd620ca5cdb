// A window of the test's own on a Wayland compositor, where the user types: a line edit that
// tells on standard output what it holds ("text ..."). It stands in for a launcher too: F12
// typed into it asks the compositor for an xdg-activation token for that key, for the program
// whose desktop name is the first argument, and prints it ("token ...", or "token " when the
// compositor gave none).
#include "lib_Wayland.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdio>

namespace {

void Tell(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class TypingEdit : public QLineEdit
{
public:
    explicit TypingEdit(QString appId) : m_appId(std::move(appId)) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_F12) {
            Tell("token " + RequestActivationToken(this, m_appId));
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    QString m_appId;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("velumo-test-typist"));
    TypingEdit edit(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    edit.setWindowTitle(QStringLiteral("Typing"));
    edit.resize(600, 80);
    QObject::connect(&edit, &QLineEdit::textChanged,
                     [](const QString &text) { Tell("text " + text.toUtf8()); });
    edit.show();
    return QApplication::exec();
}
