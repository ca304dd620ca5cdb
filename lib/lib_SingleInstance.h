// One copy per user. The first copy of the program to start holds a lock in the user's runtime
// directory and listens beside it; a later copy hands its activation over to it and ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

enum class InstanceRole {
    First,     // this is the only copy: go on
    Second,    // another copy runs and was asked to come forward: end without showing anything
    Unguarded, // no rendezvous could be made: go on, and further copies may start too
};

// The name of Velumo's guard, which other programs of Velumo's use to reach it.
extern const QString SingleInstanceName;

// startupToken is the desktop's startup-notification token of this start, when there is one: a
// second copy passes it on, so that the desktop lets the first copy take the focus.
// activate false makes a later copy only check that the first one runs, without bringing it
// forward.
InstanceRole CheckSingleInstance(const QString &name, const QByteArray &startupToken = {},
                                 bool activate = true);
// Gives up the guard; a later start then runs as the first copy.
void ReleaseSingleInstance();

// A request from another process of the user to the first copy: a later start of the program
// ("ACTIVATE"), or another program asking it to do something ("COMPOSE": come forward, ready to
// write to the name in argument). A later start that only checks that the first copy runs is
// answered without a request.
struct InstanceRequest
{
    QByteArray verb;
    quint32 time = 0;     // the X server time of the request, 0 when unknown
    QByteArray startupId; // the startup-notification id of the start that asked, if any
    QString argument;
};
using InstanceRequestHandler = std::function<void(const InstanceRequest &)>;
// What the first copy does with requests; without a handler it comes forward for each.
void SetInstanceRequestHandler(InstanceRequestHandler handler);
// Brings the application window forward for a request: restored when minimized, then activated
// with the request's time, and the start's startup notification ended.
void ComeForward(const InstanceRequest &request);
// Sends a request to the copy of the program guarded by name, when one runs for this user; for
// up to connectMs, a copy that does not listen yet is asked again (0: ask once). True once it
// has accepted the request.
bool SendInstanceRequest(const QString &name, const QByteArray &verb, const QString &argument,
                         int connectMs = 5000);
