// The second yardstick for Velumo's start-up: a window with the same kinds of controls as
// Velumo's, in the same places, and nothing else: an editable combo box, a plain text edit with
// both scroll bars, a push button, a check box and two labels.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Controls"));
    window.setFixedSize(385, 166);
    auto *computer = new QComboBox(&window);
    computer->setEditable(true);
    computer->setGeometry(72, 8, 240, 21);
    auto *message = new QPlainTextEdit(&window);
    message->setLineWrapMode(QPlainTextEdit::NoWrap);
    message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    message->setGeometry(72, 36, 305, 89);
    (new QLabel(QStringLiteral("Computer:"), &window))->setGeometry(8, 12, 62, 13);
    (new QLabel(QStringLiteral("Message:"), &window))->setGeometry(8, 40, 62, 13);
    (new QCheckBox(QStringLiteral("&Always on top"), &window))->setGeometry(3, 136, 101, 21);
    (new QPushButton(QStringLiteral("&Send Message"), &window))->setGeometry(187, 134, 191, 25);
    window.show();
    return QApplication::exec();
}
