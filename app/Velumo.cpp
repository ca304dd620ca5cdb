// Velumo: sends short messages to other computers and users on the local network with net send.

#include "frm_Main.h"
#include "lib_Dialogs.h"
#include "lib_Windows.h"

#include <QApplication>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velumo"));
    SetApplicationTitle(QStringLiteral("Velumo"));

    if (IsWin9x()) {
        MsgError(QStringLiteral("This program can only be executed in Windows NT/2000/XP."),
                 QString(), 0, false);
        return 0;
    }

    std::unique_ptr<TfrmMain> form(CreateForm<TfrmMain>());
    frmMain = form.get();
    form->show();
    QApplication::exec();
    return 0;
}
