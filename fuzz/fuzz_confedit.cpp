// velumo-receiving's smb.conf editor on files as anyone may have written them. Whenever enable
// takes a file: disable gives back its exact bytes (those of the file without Velumo's changes,
// when it had them); a second enable changes nothing; and Samba, as SambaModel.h reads it, sees
// Velumo's message command, SMB1, the aliases, NetBIOS on, port 139, and every other parameter of
// every section with its old value. disable alone never changes a file without Velumo's block.
#include "ConfEdit.h"
#include "SambaModel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// The parameters of [global] that the block sets, or that it sets aside.
const std::set<std::string> Changed = {"messagecommand", "serverminprotocol", "netbiosaliases",
                                       "disablenetbios", "smbports"};

const std::string Command = "/usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' '%L'";

// A broken rule: which one, then the abort that makes libFuzzer keep the input.
void broken(int line)
{
    std::fprintf(stderr, "fuzz_confedit: the rule on line %d is broken\n", line);
    std::abort();
}
#define CHECK(condition) ((condition) ? void() : broken(__LINE__))

std::set<std::string> lowered(const std::vector<std::string> &words)
{
    std::set<std::string> result;
    for (const std::string &word : words)
        result.insert(samba_model::Comparable(word));
    return result;
}

void checkEnable(const std::string &input, const std::vector<std::string> &aliases)
{
    const EnableRequest request{Command, aliases};
    const EnableEdit edit = EnableConf(input, request);
    if (!edit.error.empty() || !edit.result.problem.empty() || edit.result.foreignCommand)
        return; // refused: nothing to write
    std::string original = input, disabled;
    if (HasVelumoChanges(ConfText::parse(input)))
        CHECK(DisableConf(input, original, nullptr));

    CHECK(DisableConf(edit.bytes, disabled, nullptr) && disabled == original);
    CHECK(EnableConf(edit.bytes, request).bytes == edit.bytes);

    const samba_model::File before = samba_model::Read(original);
    const samba_model::File after = samba_model::Read(edit.bytes);
    CHECK(before.loads && after.loads); // the editor reads what Samba loads, and writes it so
    auto global = after.sections.at("global");
    CHECK(global["messagecommand"] == Command);
    CHECK(samba_model::IsSmb1(global["serverminprotocol"]));
    CHECK(!samba_model::IsYes(global["disablenetbios"]));
    CHECK(!global.count("smbports") ||
          lowered(samba_model::ListElements(global["smbports"])).count("139"));
    std::set<std::string> expected =
        lowered(samba_model::ListElements(before.sections.at("global").count("netbiosaliases")
                                              ? before.sections.at("global").at("netbiosaliases")
                                              : std::string()));
    for (const std::string &alias : aliases)
        expected.insert(samba_model::Comparable(alias));
    CHECK(lowered(samba_model::ListElements(global["netbiosaliases"])) == expected);

    auto was = before.sections;
    auto now = after.sections;
    for (const std::string &key : Changed) {
        was["global"].erase(key);
        now["global"].erase(key);
    }
    CHECK(was == now);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (!HasVelumoChanges(ConfText::parse(input))) {
        std::string disabled;
        CHECK(DisableConf(input, disabled, nullptr) && disabled == input);
    }
    checkEnable(input, {});
    checkEnable(input, {"alice", "bob"});
    return 0;
}
