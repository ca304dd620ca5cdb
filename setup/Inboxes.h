// The users' inboxes in the spool, as enable makes them and disable takes them away: the spool a
// folder of root's that only root writes to and others can go through; each inbox a folder of
// its user's and the user's group, mode 3733, where others can put messages but not list them.
#pragma once

#include "Accounts.h"

#include <string>
#include <vector>

// What keeps the spool from being the one enable needs: empty when it is fine or can be made.
// exists says whether it is there already.
std::string SpoolProblem(const std::string &spool, bool &exists);

// What stands where the user's inbox goes: empty when nothing or a folder.
std::string InboxPlaceProblem(const std::string &spool, const std::string &user);

// What setting up the inboxes came to.
struct InboxSetUp
{
    std::string spoolError;        // the spool could not be made or mended: no inbox was looked at
    std::string failed;            // the user whose inbox could not be set up; those before it were
    std::string error;             // why
    bool spoolChanged = false;     // the spool was made or mended
    std::vector<std::string> done; // "alice made", for those not set up already
};

// Makes or mends the spool, then each user's inbox; stops at the first that fails. A new inbox
// appears whole, its owner, group and mode final; one that is there is mended in place, messages
// and all.
InboxSetUp SetUpInboxes(const std::string &spool, bool spoolExists,
                        const std::vector<Account> &users);

// What taking the empty inboxes away came to.
struct SpoolCleanUp
{
    enum Spool {
        NoSpool,  // no spool folder to open: nothing was done
        NotRoots, // the spool is not root's: its inboxes were left as they are
        Looked,
    } spool = Looked;
    // An inbox that stays: it holds files (error empty), or could not be removed.
    struct Kept
    {
        std::string path;
        size_t files = 0;
        std::string error;
    };
    std::vector<Kept> kept;           // in the order they were looked at
    std::vector<std::string> removed; // the users whose inboxes went
    bool spoolRemoved = false;
    bool spoolNotEmpty = false;
};

// Removes the empty inboxes, only what looks like one: a folder of the user it is named after,
// open for others to write to, with the sticky bit. Then the spool when nothing is left in it.
SpoolCleanUp RemoveEmptyInboxes(const std::string &spool);
