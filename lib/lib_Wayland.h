// What a window may ask of a Wayland compositor, and what only the compositor decides.
//
// A Wayland compositor gives the keyboard to every new window as it sees fit (sway, mutter and
// weston give it to each one), keeps no window above the others at a client's request, and
// lets a window come forward only with an xdg-activation token: the permission of whoever the
// user just turned to (a launcher, a notification, another of the user's windows). Off Wayland
// these say so and do nothing; X11's ways are in lib_Windows and lib_SingleInstance.
#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Whether the application runs on Qt's Wayland platform.
bool IsWaylandSession();
// Whether a window can be shown without taking the keyboard from the one the user types in.
bool CanShowWithoutActivating();
// Whether the desktop keeps a window above the others when the window asks it to.
bool CanStayOnTop();

// The token as an xdg-activation token can be, else empty: tokens come from other programs,
// which may send anything.
QByteArray ActivationToken(const QByteArray &token);

// Asks the compositor to activate the window with the token. False off Wayland, without a
// window on the screen or without a token.
bool ActivateWithToken(QWidget *window, const QByteArray &token);

// On Wayland: shows the window if it is hidden and brings it forward with the token, or, without
// one, with the permission of a window of this program that has the keyboard; true. Elsewhere
// false, and nothing done: the caller's X11 way serves.
bool BringForward(QWidget *window, const QByteArray &token);

// A token for another program of the user's to come forward with, given for the input the user
// just made in window (the click or key that asked for it), when the compositor gives one;
// appId names the program that is to use it. Empty off Wayland.
QByteArray RequestActivationToken(QWidget *window, const QString &appId);
