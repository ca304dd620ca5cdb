// The changes velumo-receiving makes to Samba's smb.conf, done on the text itself, so that every
// byte it does not mean to change stays as it was and its own changes can be taken out again.
//
// Its changes are two kinds of lines, both comments to anyone but Samba's own parser:
// - a block at the end of the first [global] section, from BlockBegin to BlockEnd, with the
//   message command and what it needs around it;
// - the lines the block overrides, kept but commented out: WasPrefix before each of them.
// Taking the block out and the prefix off gives the file back as it was.
//
// How Samba reads the file, as far as it matters here: lines before any section belong to
// [global], and so do all [global] sections, merged; the last value of a parameter counts;
// parameter names ignore case and blanks; a line that ends in a backslash (blanks after it
// allowed) goes on in the next one; a line starting with '#' or ';' is a comment, which never
// goes on; there are no comments after a value.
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

// A file as lines, each with its own line ending ("\n", "\r\n", or "" for a last line without).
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
    std::string value; // continuation lines joined, trimmed
    size_t first = 0;
    size_t last = 0;
    bool inBlock = false; // inside Velumo's block
};

std::vector<GlobalParameter> GlobalParameters(const ConfText &conf);
// The value Samba uses: the last one set in [global], outside Velumo's block or in it.
std::optional<std::string> GlobalValue(const ConfText &conf, const std::string &key);

// A parameter of [global] as Samba reads the whole configuration: the main file and the files it
// includes ("include = FILE" stands for the text of FILE, in any section; a section header in
// FILE goes on counting after the include).
struct ConfSetting
{
    std::string file; // the file it is set in
    std::string via;  // where that file is included: "FILE line N"; empty for the main file
    size_t first = 0; // its first physical line there, from 0
    std::string key;  // as ParameterKey gives it, with the other names of a parameter made one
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

// A parameter's name as ConfSetting has it: ParameterKey's, another name of the parameter made the
// one Samba shows ("min protocol" is "server min protocol").
std::string SambaKey(std::string_view name);

// Whether Velumo's block or a line it set aside is in the file.
bool HasVelumoChanges(const ConfText &conf);
// The lines of Velumo's blocks, trimmed, markers left out.
std::vector<std::string> VelumoBlockLines(const ConfText &conf);
// Takes Velumo's blocks out and puts the lines they set aside back. False, with the reason in
// error, when a block has no end: the file is left as it was then.
bool RemoveVelumoChanges(ConfText &conf, std::string *error);

// The server min protocol values that are SMB1 or older: with one of them Samba takes messages.
bool IsSmb1Protocol(const std::string &value);
// A list parameter's words, as Samba splits them (blanks, commas, semicolons).
std::vector<std::string> ListWords(const std::string &value);

struct EnableRequest
{
    std::string messageCommand;
    std::vector<std::string> aliases; // the users' NetBIOS names, added after the file's own
};

struct EnableResult
{
    // A message command of another program: nothing was changed.
    std::optional<GlobalParameter> foreignCommand;
    std::vector<std::string> setAside;   // the lines set aside, as they were (logical lines)
    std::vector<std::string> aliases;    // the aliases line of the block
    std::optional<std::string> smb1Kept; // an SMB1 server min protocol already there
    bool createdGlobal = false;
    bool netbiosWasOff = false; // a disable netbios = yes set aside
};

// Adds Velumo's block to a file that has none (take it out with RemoveVelumoChanges first).
EnableResult AddVelumoBlock(ConfText &conf, const EnableRequest &request);

// A parameter's name as Samba compares it: small letters, no blanks.
std::string ParameterKey(std::string_view name);
std::string Trimmed(std::string_view text);
