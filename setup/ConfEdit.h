// The changes velumo-receiving makes to Samba's smb.conf, done on the text itself, so that every
// byte it does not mean to change stays as it was and its own changes can be taken out again.
//
// Its changes are two kinds of lines, both comments to anyone but Samba's own parser:
// - a block at the end of the first [global] section, from BlockBegin to BlockEnd, with the
//   message command and what it needs around it;
// - the lines the block overrides, kept but commented out: WasPrefix before each of them. A
//   comment of the file's own that starts with WasPrefix, or is a BlockBegin line, gets one too,
//   so that it is not taken for Velumo's.
// Taking the block out and one prefix off gives the file back as it was.
//
// How Samba (4.17) reads the file, byte by byte, as testparm shows it:
// - Lines end at '\n' alone. A line whose first character other than blanks (space, tab, CR,
//   FF, VT) is '#' or ';' is a comment, and so is its whole line: it never goes on. Blank lines
//   are skipped.
// - Any other line is read up to its '\n', each run of blanks made one blank (the first of the
//   run, a CR or a tab as well). When what has been read then ends in a backslash, or in a
//   backslash and one blank, that is dropped and the next line goes on in the same one, whatever
//   it holds: a '#' there is text. A '\n' after such a line at the end of the file ends it; without
//   the '\n', the backslash stays. A NUL byte ends what counts of the line.
// - A line starting with '[' is a section header: the name goes up to the first ']', the rest is
//   passed over; without a ']' Samba loads nothing. [global] and [globals] are the global
//   section, in any case and with blanks anywhere; lines before any section belong to it, and so
//   do all global sections, merged.
// - Any other line is a parameter when it has a '=' (else it is passed over): one blank is taken
//   off each end of the name and of the value. A line starting with '=' makes Samba load
//   nothing. Names are compared without case and blanks; the last value of a parameter counts.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view BlockBegin =
    "# Velumo: receiving messages; \"velumo-receiving disable\" removes this";
inline constexpr std::string_view BlockEnd = "# Velumo: end";
inline constexpr std::string_view WasPrefix = "# Velumo: was: ";

// A file as lines, each with its own line ending: "\n" or "\r\n"; for a last line without '\n',
// "\r" when it ends in a CR, else "".
struct ConfLine
{
    std::string text;
    std::string eol;
};

struct ConfText
{
    std::vector<ConfLine> lines;

    static ConfText parse(std::string_view bytes);
    std::string bytes() const;
    // The line ending new lines get: the file's first, else "\n".
    std::string eol() const;
};

// A parameter set in [global]: one logical line, the physical lines first to last.
struct GlobalParameter
{
    std::string key;   // the name in small letters without blanks: "serverminprotocol"
    std::string value; // as Samba reads it
    size_t first = 0;
    size_t last = 0;
    bool inBlock = false; // inside Velumo's block
};

std::vector<GlobalParameter> GlobalParameters(const ConfText &conf);
// The value Samba uses: the last one set in [global], outside Velumo's block or in it.
std::optional<std::string> GlobalValue(const ConfText &conf, const std::string &key);
// Why Samba would load nothing of the file ("line 3: ..."); empty when it reads it.
std::string ConfProblem(const ConfText &conf);

// A parameter of [global] as Samba reads the whole configuration: the main file and the files it
// includes ("include = FILE" stands for the text of FILE, in any section; a section header in
// FILE goes on counting after the include).
struct ConfSetting
{
    std::string file; // the file it is set in
    std::string via;  // where that file is included: "FILE line N"; empty for the main file
    size_t first = 0; // its first physical line there, from 0
    std::string key;  // as SambaComparable gives it, with the other names of a parameter made one
    std::string value;
    bool inBlock = false; // inside Velumo's block
};

enum class ConfLoad { Read, Missing, Failed };
// Reads an included file: Missing when there is none (Samba passes over it), Failed with the
// reason in error when it is there but cannot be read (Samba then loads nothing).
using ConfLoader =
    std::function<ConfLoad(const std::string &path, std::string &bytes, std::string &error)>;

struct ConfReading
{
    std::vector<ConfSetting> global; // in the order Samba reads them: the last of a key counts
    // The includes whose file depends on the client (%m, %I, %U, ...) or that name Samba's
    // registry: not read, as each client may get another file.
    std::vector<std::string> notFollowed;
    std::string problem; // why Samba would load nothing: an include it cannot read, a loop

    // The setting in force: the last of the key.
    std::optional<ConfSetting> inForce(std::string_view key) const;
};

// The configuration whose main file, at path, holds conf.
ConfReading ReadConfiguration(const std::string &path, const ConfText &conf,
                              const ConfLoader &load);

// A parameter's name as ConfSetting has it: SambaComparable's, another name of the parameter made
// the one Samba shows ("min protocol" is "server min protocol").
std::string SambaKey(std::string_view name);

// Whether Velumo's block is in the file.
bool HasVelumoChanges(const ConfText &conf);
// The lines that start with WasPrefix.
size_t SetAsideCount(const ConfText &conf);
// The lines of Velumo's blocks, trimmed, markers left out.
std::vector<std::string> VelumoBlockLines(const ConfText &conf);
// Takes Velumo's blocks out and one WasPrefix off each line that has it. False, with the reason
// in error, when a block has no end: the file is left as it was then.
bool RemoveVelumoChanges(ConfText &conf, std::string *error);

// The server min protocol values that are SMB1 or older: with one of them Samba takes messages.
bool IsSmb1Protocol(const std::string &value);
// A list parameter's words, as Samba splits them (blanks, commas, semicolons; double quotes
// around what holds them).
std::vector<std::string> ListWords(const std::string &value);

struct EnableRequest
{
    std::string messageCommand;
    std::vector<std::string> aliases; // the users' NetBIOS names, added after the file's own
};

struct EnableResult
{
    // Why the file cannot be changed (Samba would not read it, or a line of its own cannot be
    // told from Velumo's): nothing was changed.
    std::string problem;
    // A message command of another program: nothing was changed.
    std::optional<GlobalParameter> foreignCommand;
    std::vector<std::string> setAside;   // the lines set aside, as they were (logical lines)
    std::vector<std::string> aliases;    // the aliases of the block's line, the file's first
    std::optional<std::string> smb1Kept; // an SMB1 server min protocol already there
    bool createdGlobal = false;
    bool netbiosWasOff = false; // a disable netbios = yes set aside
};

// Adds Velumo's block to a file that has none (take it out with RemoveVelumoChanges first).
EnableResult AddVelumoBlock(ConfText &conf, const EnableRequest &request);

// The whole of enable's edit: Velumo's changes taken out when the file has them, then put in
// anew, so that a second run writes the same bytes. The file's bytes, or the reason in error
// (a block without its end) or in the result's problem or foreignCommand.
struct EnableEdit
{
    std::string bytes;
    std::string error;
    EnableResult result;
};
EnableEdit EnableConf(std::string_view bytes, const EnableRequest &request);
// The whole of disable's: the file without Velumo's changes, or false with the reason.
bool DisableConf(std::string_view bytes, std::string &result, std::string *error);

std::string Trimmed(std::string_view text);
// The words with separator between them, as velumo-receiving lists things for the user.
std::string Joined(const std::vector<std::string> &words, const std::string &separator = ", ");
