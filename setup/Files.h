// Files, folders and programs, as velumo-receiving uses them.
#pragma once

#include "FileIo.h"

#include <string>
#include <sys/stat.h>
#include <vector>

std::string SystemError(const std::string &what);

// The path made absolute against the working folder and lexically normal, without a trailing
// slash.
std::string AbsolutePath(const std::string &path);

// The whole of a regular file (following links), and its status.
bool ReadWholeFile(const std::string &path, std::string &content, struct stat &info,
                   std::string *error);

// A new file beside target (its real path, when it is a link), with bytes and with the owner and
// mode of like; installed over target by InstallFile, or removed by RemoveFile.
bool WriteTempFile(const std::string &target, const std::string &bytes, const struct stat &like,
                   std::string &tempPath, std::string *error);
// Renames temp to target's real path at once: a reader sees the old file or the new one.
bool InstallFile(const std::string &tempPath, const std::string &target, std::string *error);
void RemoveFile(const std::string &path);
// Writes a file that does not exist yet, with the owner and mode of like, and gives it its name
// only once it is whole; created is false when one was there already, which is then left as it
// is.
bool WriteFileOnce(const std::string &path, const std::string &bytes, const struct stat &like,
                   bool &created, std::string *error);

// What keeps others (such as Samba's guest account) from getting to path: a folder on the way
// they cannot search, or for a program, a file they cannot run. Empty when nothing does.
std::string OthersCannotReach(const std::string &path, bool program);

// The program's path in PATH or in the usual folders; empty when it is not installed.
std::string FindProgram(const std::string &name);
// Runs a program to its end and returns its exit code (-1 when it could not be run or was
// killed); output gets what it printed on either stream.
int RunProgram(const std::vector<std::string> &arguments, std::string *output);
// The same in the root folder (as Samba's daemons run), what it printed on each stream apart.
int RunProgramInRoot(const std::vector<std::string> &arguments, std::string &out, std::string &err);
