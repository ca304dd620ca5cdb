// One copy per user. The first copy of the program to start holds a lock in the user's runtime
// directory and listens beside it; a later copy hands its activation over to it and ends.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QRect>
#include <QString>
#include <memory>

class QWidget;

// What another process of the user asks of the copy that runs.
enum class InstanceVerb {
    Activate, // a later start of the program: come forward
    Running,  // a later start that only checks that the first copy runs: the answer is all
    Compose,  // another program: come forward, ready to write to the name in the argument
    Quit,     // end: the copy answers, and the one that asked waits until the copy has ended
};

// A request from another process of the user to the first copy.
struct InstanceRequest
{
    InstanceVerb verb = InstanceVerb::Activate;
    quint32 time = 0;     // the X server time of the request, 0 when unknown
    QByteArray startupId; // the startup-notification id of the start that asked, if any
    QString argument;
    // Compose: a window on the screen (its frame, in the screen's coordinates) that the asked
    // copy's window is not to cover; null when the request names none.
    QRect keepClearOf;
};

enum class InstanceRole {
    First,     // this is the only copy: go on
    Second,    // another copy runs and was asked to come forward: end without showing anything
    Unguarded, // no rendezvous could be made: go on, and further copies may start too
};

// The guard of one program: made at start, it is either the first copy's, which listens for
// requests until it is released, or a later copy's, which has handed over to the first.
class TSingleInstance : public QObject
{
    Q_OBJECT
public:
    // Takes the guard of that name for this copy, or hands over to the copy that holds it.
    // startupToken is the desktop's startup-notification token of this start, when there is
    // one: a later copy passes it on, so that the desktop lets the first copy take the focus.
    // activate false makes a later copy only check that the first one runs, without bringing it
    // forward.
    explicit TSingleInstance(const QString &name, const QByteArray &startupToken = {},
                             bool activate = true, QObject *parent = nullptr);
    ~TSingleInstance() override;
    TSingleInstance(const TSingleInstance &) = delete;
    TSingleInstance &operator=(const TSingleInstance &) = delete;

    // What this copy found when it took the guard.
    InstanceRole Role() const { return m_role; }
    // Gives up the guard; a later start then runs as the first copy.
    void Release();

    // Sends a request to the copy of the program guarded by name, when one runs for this user;
    // for up to connectMs, a copy that does not listen yet is asked again (0: ask once). True
    // once it has accepted the request; for Quit, once it has accepted it and ended, within
    // QuitMs. keepClearOf goes with a Compose request; a copy too old to know it is asked again
    // without it. startupToken is passed on as the request's startup id: the desktop's
    // permission for that copy to come forward (an xdg-activation token).
    static bool Send(const QString &name, InstanceVerb verb, const QString &argument = {},
                     int connectMs = 5000, const QRect &keepClearOf = {},
                     const QByteArray &startupToken = {});
    static constexpr int QuitMs = 10000;

Q_SIGNALS:
    // In the first copy, a request another process made: a later start of the program, or
    // another program (Running never comes here: the answer was all it asked for).
    void RequestReceived(const InstanceRequest &request);

private:
    struct Guard;
    InstanceRole m_role = InstanceRole::Unguarded;
    std::unique_ptr<Guard> m_guard; // the first copy's lock and socket, while it holds them
};

// The name of Velumo's guard, which other programs of Velumo's use to reach it.
extern const QString SingleInstanceName;

// The program's own guard, taken at start-up and held until ReleaseSingleInstance, which the
// start-up runs however it returns. Taken already by this copy, it stays as it is.
TSingleInstance &CheckSingleInstance(const QString &name, const QByteArray &startupToken = {},
                                     bool activate = true);
void ReleaseSingleInstance();

// Brings the application window (or the window given) forward for a request: restored when
// minimized, then activated with the request's time, and the start's startup notification ended;
// on Wayland, activated with the request's startup id as its xdg-activation token.
void ComeForward(const InstanceRequest &request, QWidget *window = nullptr);
