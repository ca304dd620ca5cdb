// Where a copy of Velumo keeps its settings and which programs of its own it runs.
//
// Two kinds of copy:
// - A copy that runs from a folder of its own (a build tree, a copy in the user's folder) keeps
//   Velumo.ini beside its executable and runs the net beside it, as Velumo always has.
// - An installed copy (one that has its private program folder, libexec/velumo, beside its
//   bindir, or that runs from one of the system's program folders, where /usr/bin/net is
//   Samba's) keeps each user's Velumo.ini in $XDG_CONFIG_HOME/Velumo and runs its private net.
// Files beside the executable are trusted the way ssh trusts its own: the folder, every folder
// above it and the file belong to the user or to root, and nobody else can write them (a group
// may, when it is the owner's private group; a folder above may be writable by all when its
// sticky bit keeps others from renaming what is in it). A symbolic link is followed only when it
// belongs to the user or to root. A copy whose files beside it fail this acts as an installed
// copy.
#pragma once

#include <QString>
#include <sys/types.h>

// The folder exists and the user may trust what it holds (see above).
bool IsTrustedFolder(const QString &path, uid_t user);
// The file exists, is a regular file (or a trusted link to one), and the user may trust it.
bool IsTrustedFile(const QString &path, uid_t user);

// The copy running from programDir is an installed one: its private program folder exists
// beside its bindir, or programDir is one of the system's program folders.
bool IsInstalledCopy(const QString &programDir);

// The full path of the settings file for the effective user: Velumo.ini in programDir for a
// copy that runs from a folder of the user's own, else Velumo.ini in the user's
// $XDG_CONFIG_HOME/Velumo (~/.config/Velumo when unset or not absolute).
QString SettingsFileName(const QString &programDir);
// Velumo's folder in the user's configuration folder: $XDG_CONFIG_HOME/Velumo (~/.config/Velumo
// when unset or not absolute), where an installed copy keeps Velumo.ini and the messenger its
// own settings.
QString UserSettingsFolder();
// Makes the folders of the settings file that are missing, for the user alone (0700, as the XDG
// rules ask of the configuration folder). True when the folder is there.
bool MakeSettingsFolder(const QString &settingsFile);

// The program of Velumo's own called file (net) for a copy running from programDir, empty when
// there is none: beside the executable for a copy of its own folder; the private program folder
// for an installed copy (also the installation's, for a copy that has none); then PATH, where
// net is velumo-net, and a plain net only for a copy that is not installed (an installed copy
// would find Samba's). A path in file is taken as it is.
QString FindPrivateProgram(const QString &file, const QString &programDir);
