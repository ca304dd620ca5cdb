/*
 * Works out which message command, protocol and aliases Samba uses and where they are set, and
 * words this for the user. ReadInForce first reads the configuration itself and notes the places,
 * then lets the values from testparm take precedence, dropping the place of a command or protocol
 * on which the two disagree. PlaceAsFilesAre can then match the places to another reading of the
 * files, and PlaceOf, Smb1Line and NotTaking turn the result into text.
 */
#include "InForce.h"

#include "Files.h"
#include "SambaNames.h"

#include <algorithm>
#include <cerrno>
#include <map>

namespace {

// Samba's server min protocol when none is set.
constexpr const char *DefaultMinProtocol = "SMB2_02";

// The [global] parameters of testparm -s -v, which shows every one, defaults too.
std::map<std::string, std::string> testparmGlobals(const std::string &dump)
{
    std::map<std::string, std::string> globals;
    bool global = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        if (end == std::string::npos)
            end = dump.size();
        const std::string line = dump.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("[")) {
            global = line == "[global]";
            continue;
        }
        // The first " =" splits the line, so a value that contains one stays whole. Names go
        // through SambaComparable to match lookups such as messagecommand.
        const size_t equals = line.find(" =");
        if (global && equals != std::string::npos)
            globals[SambaComparable(line.substr(0, equals))] = Trimmed(line.substr(equals + 2));
    }
    return globals;
}

// A protocol's name as testparm shows it: capitals, no blanks, one name for the protocols that
// have two.
std::string protocolName(const std::string &value)
{
    std::string name = SambaComparable(value);
    for (char &c : name)
        c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Without this, SMB2_10 in the file and SMB2 from testparm would look like a disagreement, and
    // the place of the setting would be lost.
    return name == "CORE+"     ? "COREPLUS"
           : name == "SMB2_10" ? "SMB2"
           : name == "SMB3_11" ? "SMB3"
                               : name;
}

} // namespace

ConfLoad LoadIncluded(const std::string &path, std::string &bytes, std::string &error)
{
    struct stat info = {};
    // A file that is not there is told apart from one that cannot be read; any other stat failure
    // goes on to ReadWholeFile, which words the error.
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return ConfLoad::Missing;
    return ReadWholeFile(path, bytes, info, &error) ? ConfLoad::Read : ConfLoad::Failed;
}

InForce ReadInForce(const std::string &file, const std::string &bytes, const std::string &shownAs)
{
    InForce samba;
    samba.reading = ReadConfiguration(shownAs, ConfText::parse(bytes), LoadIncluded);
    samba.commandSet = samba.reading.inForce("messagecommand");
    samba.protocolSet = samba.reading.inForce("serverminprotocol");
    const std::optional<ConfSetting> aliasesSet = samba.reading.inForce("netbiosaliases");
    samba.command = samba.commandSet ? samba.commandSet->value : std::string();
    samba.protocol = samba.protocolSet ? samba.protocolSet->value : DefaultMinProtocol;
    samba.aliases = aliasesSet ? aliasesSet->value : std::string();

    const std::string testparm = FindProgram("testparm");
    if (testparm.empty())
        return samba;
    std::string out, err;
    if (RunProgramInRoot({testparm, "-s", "-v", "--suppress-prompt", "--section-name=global", file},
                         out, err) != 0) {
        samba.testparmFault = Trimmed(err);
        // The fault is never left empty after a failure, so it can be told from testparm not being
        // installed, where byTestparm is false as well.
        if (samba.testparmFault.empty())
            samba.testparmFault = "it ends with an error";
        return samba;
    }
    const std::map<std::string, std::string> globals = testparmGlobals(out);
    const auto value = [&](const char *key) {
        const auto found = globals.find(key);
        return found == globals.end() ? std::string() : found->second;
    };
    samba.byTestparm = true;
    // When the values differ, the place found belongs to a value that is not in force, so it must
    // not be shown with the new one.
    if (value("messagecommand") != samba.command) {
        samba.command = value("messagecommand");
        samba.commandSet.reset();
    }
    if (const std::string protocol = value("serverminprotocol");
        protocolName(protocol) != protocolName(samba.protocol)) {
        // Two names for the same protocol do not get here and keep the file's spelling and place;
        // a value missing from testparm's output becomes the default.
        samba.protocol = protocol.empty() ? std::string(DefaultMinProtocol) : protocol;
        samba.protocolSet.reset();
    }
    samba.aliases = value("netbiosaliases");
    return samba;
}

void PlaceAsFilesAre(InForce &samba, const ConfReading &asTheyAre)
{
    // A place survives only for an included file, matched by file name and first line; a setting
    // with an empty via, as in the main file, finds no match and loses its place.
    for (std::optional<ConfSetting> *set : {&samba.commandSet, &samba.protocolSet}) {
        if (!*set)
            continue;
        const auto now = std::find_if(
            asTheyAre.global.begin(), asTheyAre.global.end(), [&](const ConfSetting &setting) {
                return !setting.via.empty() && setting.file == (*set)->file &&
                       setting.first == (*set)->first;
            });
        if (now == asTheyAre.global.end())
            set->reset();
        else
            **set = *now;
    }
}

std::string PlaceOf(const InForce &samba, const std::optional<ConfSetting> &set, bool mainFileToo)
{
    if (set) {
        if (set->via.empty() && !mainFileToo)
            return {};
        return "set in " + set->file + " line " + std::to_string(set->first + 1) +
               (set->via.empty() ? std::string() : ", included at " + set->via);
    }
    if (!samba.reading.notFollowed.empty())
        return "set in a file that velumo-receiving does not follow: " +
               Joined(samba.reading.notFollowed, "; ");
    return {};
}

std::string WithPlace(const std::string &place)
{
    return place.empty() ? std::string() : ", " + place;
}

std::string Smb1Line(const InForce &samba)
{
    // With nothing set and no other value from testparm, the text in brackets reads "server min
    // protocol = SMB2_02, Samba's default".
    const bool byDefault = !samba.protocolSet && protocolName(samba.protocol) == DefaultMinProtocol;
    return std::string(IsSmb1Protocol(samba.protocol) ? "on" : "off") +
           " (server min protocol = " + samba.protocol +
           WithPlace(byDefault ? "Samba's default" : PlaceOf(samba, samba.protocolSet, false)) +
           ")";
}

std::vector<std::string> NotTaking(const InForce &samba, const std::string &command)
{
    std::vector<std::string> reasons;
    // The two checks are independent, so both reasons can be given at once; the command must match
    // to the character.
    if (samba.command != command) {
        reasons.push_back((samba.command.empty()
                               ? std::string("an empty message command, which switches "
                                             "Velumo's off,")
                               : "message command = " + samba.command) +
                          " is in force" + WithPlace(PlaceOf(samba, samba.commandSet)));
    }
    if (!IsSmb1Protocol(samba.protocol)) {
        reasons.push_back("server min protocol = " + samba.protocol + " is in force" +
                          WithPlace(PlaceOf(samba, samba.protocolSet)) +
                          ", and Samba takes messages only over SMB1");
    }
    return reasons;
}
