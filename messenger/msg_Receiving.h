// Whether this user receives messages. "Receive messages" off lasts: it is kept in the
// messenger's own settings file, Messenger.ini in Velumo's settings folder ([Messenger]
// Receive=0), and the messenger that the session starts (--background) then ends at once. Off
// also closes the user's inbox in the spool to everybody else, so that velumo-deliver and net
// drop what is sent to the user (with a line in the system log, and an error for a sender on
// this computer) instead of leaving it to pile up unread where anyone can add to it. The private
// inbox, which only the user fills, stays as it is: what the user sends there waits for the
// messenger. A start by hand turns receiving on again and opens the inbox.
#pragma once

#include <QString>

// Messenger.ini in UserSettingsFolder().
QString MessengerSettingsFile();

// Whether receiving is on: unless the settings say Receive=0.
bool ReceivingOn(const QString &settingsFile);
// Keeps the choice, making the folder when needed; false when it could not be written.
bool SaveReceiving(const QString &settingsFile, bool on);

// Closes the user's spool inbox (InboxOpenMode to InboxClosedMode, Inbox.h), or opens one
// that was closed so. An inbox that is missing, not the user's own folder, or of any other mode
// (one an administrator locked, say) is left as it is. False, with the reason, when a change
// failed.
bool SetInboxOpen(const QString &inbox, bool open, QString *error = nullptr);
