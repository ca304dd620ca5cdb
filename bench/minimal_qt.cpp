// The yardstick for Velumo's start-up: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(385, 166);
    window.show();
    return QApplication::exec();
}
