// The parts of one long message. net sends a message longer than one SMB message can be as 2 to
// 16 messages, one right after another, cut by SplitMessage (SambaMessages.h) in the code page
// of its Samba configuration; each arrives as a message of its own, with a header, an OK and a
// place in the count of its own. The messenger keeps and shows them as the one message they are
// (TInboxWatcher, as it takes them in): a message goes on from the one before it when
//   - both came from the network (they have an address), from the same address, by the same
//     sender from the same computer to the same receiver, and both are unverified or neither;
//   - it came at most PartGap after the one before (their ids begin with the moment each
//     arrived; a message joined from parts has the id of its last);
//   - net's own rule, in the code page that this computer's smbd decoded both with (its dos
//     charset), cuts the two texts one after the other into at most MessageMaxParts pieces, the
//     last of which is this one's text: the one before ends where net cuts, and this one is a
//     part.
// The files of the parts may be read in another order than the parts came (FittedInto): a part
// then goes in among the pieces of the message where the moment it came puts it.
// Another local user's files have no address and never join anything, so that nobody here can
// make a text of theirs part of someone else's message; a message from the network joins only
// what came from the same address under the same names.
#pragma once

#include "Inbox.h"
#include "SambaCharsets.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The longest time from one part to the next: net sends them one right after another, each
// within a second or two.
inline constexpr std::chrono::seconds PartGap{5};

class TMessageParts
{
public:
    // The parts judged in the code page that this computer's smbd decodes messages with.
    explicit TMessageParts(const std::string &dosCharset);

    // Whether part (with its id) goes on from earlier, the message just before it.
    bool Continues(const std::string &earlierId, const InboxMessage &earlier, const std::string &id,
                   const InboxMessage &part) const;
    // The message whole with part in it, where part came before whole's last part but its file
    // was read after whole was taken in (the children of velumo-deliver write their files in any
    // order): part put in among the pieces that net cuts whole's text into, where the moment it
    // came puts it, gives a text that net cuts into those pieces with part among them. Nothing
    // when part is none of whole's. Where the moments of whole's pieces are not known (it was
    // joined before the messenger started), only a place that no other place could be fits.
    std::optional<InboxMessage> FittedInto(const std::string &wholeId, const InboxMessage &whole,
                                           const std::string &id, const InboxMessage &part) const;
    // Keeps, for as long as more of its parts may come, the moments the pieces of the message
    // joinedId came: those of whole (with wholeId) and part's (with partId).
    void Remember(const std::string &joinedId, const std::string &wholeId,
                  const InboxMessage &whole, const std::string &partId);
    // The two as one: earlier's names, address and time, the texts one after the other.
    static InboxMessage Joined(const InboxMessage &earlier, const InboxMessage &part);
    // The id of a message joined from earlier and from a part that came before it (the children
    // of velumo-deliver write their files in any order): the moment of the one that came last,
    // and what is earlier's own besides, so that it sorts where that one did and is no other's.
    static std::string JoinedId(const std::string &earlierId, const std::string &laterId);
    // Whether whole, the message after part in the store, holds part already: its file, read again
    // because the messenger stopped before it could remove it once the store had the message.
    static bool Holds(const std::string &wholeId, const InboxMessage &whole, const std::string &id,
                      const InboxMessage &part);

private:
    // The moments the pieces of the message wholeId (net cuts its text into that many pieces)
    // came, one for each piece, or none where they are not known.
    std::vector<std::chrono::nanoseconds> MomentsOf(const std::string &wholeId,
                                                    size_t pieces) const;

    CodePage m_codePage;
    // The moments the pieces of messages joined in this run came, by the message's id.
    std::map<std::string, std::vector<std::chrono::nanoseconds>> m_moments;
};
