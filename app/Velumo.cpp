// Velumo's start-up: from the application object to the end of its event loop.

#include "Velumo.h"

#include "VelumoIcon.h"
#include "frm_Main.h"
#include "lib_Dialogs.h"
#include "lib_Session.h"
#include "lib_SingleInstance.h"
#include "lib_Windows.h"

#include <QApplication>
#include <QScopeGuard>
#include <memory>

int RunVelumo(const QByteArray &startupToken)
{
    QApplication::setApplicationName(QStringLiteral("Velumo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velumo")); // velumo.desktop, for Wayland
    SetApplicationTitle(QStringLiteral("Velumo"));
    QuitOnTerminationSignals();

    // The guard goes with the program, however it ends from here on.
    const auto release = qScopeGuard(&ReleaseSingleInstance);
    const TSingleInstance &guard = CheckSingleInstance(SingleInstanceName, startupToken);
    if (guard.Role() == InstanceRole::Second)
        return 0;
    // A later start brings the window forward; the messenger's Reply also asks for a name to
    // write to, and says where its box is, so that the window comes up beside it.
    QObject::connect(&guard, &TSingleInstance::RequestReceived, [](const InstanceRequest &request) {
        ComeForward(request);
        if (request.verb == InstanceVerb::Compose && frmMain)
            frmMain->ComposeTo(request.argument, request.keepClearOf);
    });
    if (IsWin9x()) {
        MsgError(QCoreApplication::translate(
                     "Velumo", "This program can only be executed in Windows NT/2000/XP."),
                 QString(), 0, false);
        return 0;
    }

    std::unique_ptr<TfrmMain> form(CreateForm<TfrmMain>());
    frmMain = form.get();
    form->show();
    // The icon comes right after the window's first frame: finding it means looking through the
    // folders of the icon theme, and only the window manager shows it.
    WhenNextDrawn(form.get(), [] { QApplication::setWindowIcon(VelumoIcon()); });
    QApplication::exec();
    return 0;
}
