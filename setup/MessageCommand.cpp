/*
 * Builds the line that goes into smb.conf as Samba's message command, and reads such a line back.
 * On the way out each path is checked and quoted, and a path that cannot be written fails the
 * whole command. On the way in the value is found among the lines of the block and split into
 * words again. Both directions share one form, single quotes with no escapes, so a change to the
 * writing needs the same change in the reading.
 */
#include "MessageCommand.h"

#include "Files.h"
#include "SambaNames.h"
#include "velumo_config.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// A path as it can stand in the message command: Samba's parser keeps quotes, but changes '%'
// (its variables) and escapes ; | $ & in the command line, so those cannot be written at all;
// and it makes two blanks in a row one.
bool commandWord(const std::string &path, std::string &word, std::string &problem)
{
    if (path.find("  ") != std::string::npos) {
        problem = path + " has two blanks in a row, which Samba would make one in the message "
                         "command; use a path without them";
        return false;
    }
    bool blank = false;
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/._-+,:@=~", c);
        // A blank is allowed but remembered, since it alone makes the quotes necessary.
        if (c == ' ') {
            // strchr also finds the zero that ends its list, so a NUL byte would pass as plain
            // without the test of its own.
            blank = true;
        } else if (!plain || c == '\0') {
            problem = path + " has a character (" +
                      (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f ? std::string("not printable ASCII")
                                                               : std::string(1, c)) +
                      ") that Samba would change in the message command; use a path of letters, "
                      "digits, blanks and / . _ - + , : @ = ~";
            return false;
        }
    }
    // The quotes cannot be closed early, because a path with a quote in it was refused above.
    word = blank ? "'" + path + "'" : path;
    return true;
}

// The words of a message command as enable writes it: blanks between, single quotes around.
std::vector<std::string> commandWords(const std::string &command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : command) {
        if (c == '\'') {
            // A quote starts a word even when nothing follows, so '' gives an empty word. For
            // example, --spool '/srv/my spool' gives two words, --spool and /srv/my spool.
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

} // namespace

bool MessageCommandFor(const std::string &deliver, const std::string &spool,
                       const std::string &config, std::string &command, std::string &problem)
{
    std::string word;
    if (!commandWord(deliver, word, problem))
        return false;
    command = word;
    // A default is left out, and BlockSpool relies on that: no --spool in the command means
    // DefaultSpool.
    if (spool != DefaultSpool) {
        if (!commandWord(spool, word, problem))
            return false;
        command += " --spool " + word;
    }
    if (config != DefaultConfig) {
        if (!commandWord(config, word, problem))
            return false;
        command += " --config " + word;
    }
    command += " '%s' '%f' '%m' '%L' '%I'";
    return true;
}

std::string DeliverProblem(const std::string &deliver, const std::string &guestAccount)
{
    // A program that is not there is told apart first, as it needs other advice than one out of
    // reach.
    struct stat info = {};
    if (::stat(deliver.c_str(), &info) != 0)
        return "the message command's program " + deliver +
               " is not there; build or install velumo-deliver, or give it with --deliver";
    const std::string reach = OthersCannotReach(deliver, true);
    if (!reach.empty())
        return "Samba runs the message command as its guest account (" + guestAccount +
               "), which could not run " + deliver + ": " + reach +
               ". Install velumo-deliver where everybody can run it and give it with --deliver.";
    return {};
}

std::string DefaultDeliver()
{
    // readlink adds no ending zero, so the length it returns marks the end of the path.
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string folder =
        n > 0 ? ParentPath(std::string(self, size_t(n))) : std::string("/usr/sbin");
    const std::string beside = folder + "/velumo-deliver";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    const std::string installed = folder + "/" VELUMO_PRIVATE_FROM_SBIN "/velumo-deliver";
    char real[PATH_MAX] = {};
    // realpath fails when the program is not there; the unresolved path is returned then, so that
    // DeliverProblem can name it.
    return ::realpath(installed.c_str(), real) ? std::string(real) : installed;
}

std::string BlockCommand(const ConfText &conf)
{
    for (const std::string &line : VelumoBlockLines(conf)) {
        // Only the first '=' separates name and value; later ones belong to the value, as a path
        // may hold '=' too.
        const size_t equals = line.find('=');
        if (equals != std::string::npos &&
            SambaComparable(line.substr(0, equals)) == "messagecommand")
            return Trimmed(line.substr(equals + 1));
    }
    return {};
}

std::string BlockSpool(const ConfText &conf)
{
    const std::vector<std::string> words = commandWords(BlockCommand(conf));
    // Starts after the program's own path, and stops one word early so that a --spool at the very
    // end is not read past. An empty command has no words and gives the default.
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--spool")
            return words[i + 1];
    }
    return DefaultSpool;
}

bool PassesOnAddress(const std::string &command)
{
    return command.find("'%I'") != std::string::npos;
}
