// The hand-off of received messages to the user's messenger: inboxes, folders of message files.
//
// Whoever delivers a message on this computer drops a file into the inbox of each user it is for:
// Samba's message command (velumo-deliver, running as Samba's guest account) for messages from
// the network, and net for messages sent to this computer or to a local user. The user's
// messenger watches its inboxes, keeps each message and removes the file.
//
// - The spool (/var/spool/velumo, or $VELUMO_SPOOL) holds one inbox per receiving user,
//   <spool>/<user>, made by the set-up as root: owned by the user, group the user's private
//   group, mode 3733. Anyone may put a file in (w and x for all, no r: nobody else can list it);
//   the sticky bit keeps each writer to its own files; the set-group-id bit gives every new file
//   the user's group, so that a file written with mode 0640 is readable by its writer and by the
//   user, and by no one else.
// - The private inbox ($XDG_DATA_HOME/Velumo/inbox, mode 0700) takes the messages a user sends to
//   this computer or to themselves; it needs no set-up.
//
// A message file is written under a hidden name and renamed when whole. Its name,
// <20-digit nanoseconds>-<32 hex digits>.msg, sorts in arrival order and is the message's id.
// Its text:
//
//   Velumo-Message: 1
//   Sender: alice
//   Computer: PC1
//   Receiver: BOB
//   Time: 2026-12-22T10:15:03.123Z
//   <empty line>
//   the message, UTF-8, to the end of the file
//
// The functions here use nothing but the C and C++ libraries, so that net and the message
// command stay small.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct InboxMessage
{
    std::string sender;   // the user who sent it, as the sender gave it
    std::string computer; // the computer it came from
    std::string receiver; // the name it was sent to: this computer's, or a user's
    std::chrono::system_clock::time_point time;
    std::string text; // UTF-8
};

// The largest message file an inbox takes.
inline constexpr size_t InboxMaxFileSize = 128 * 1024;
// A hidden file this old was left by a writer that died; the messenger removes it.
inline constexpr std::chrono::seconds InboxStaleAge{60};

// $VELUMO_SPOOL, else /var/spool/velumo.
std::string InboxSpoolDir();
// $XDG_DATA_HOME/Velumo/inbox, else ~/.local/share/Velumo/inbox. Empty without a home.
std::string InboxPrivateDir();
// The inbox of user in the spool.
std::string InboxUserDir(const std::string &spool, const std::string &user);

// The users of this computer who receive messages: those with an inbox in the spool that is
// theirs and set up for others to write to, in the order of their names.
std::vector<std::string> InboxReceivingUsers(const std::string &spool);

// Puts a message into the inbox folder, named after its time. Header fields lose line breaks and
// control characters and are cut to 256 bytes; text that is not valid UTF-8 is mended (each bad
// byte becomes U+FFFD). Returns the new file's id, or an empty string and the reason in error.
std::string InboxDrop(const std::string &inboxDir, const InboxMessage &message,
                      std::string *error = nullptr);

// Reading an inbox.
struct InboxEntry
{
    enum Kind {
        Message, // a message; id and message are set
        Pending, // a hidden file that is still being written: look again later
        Foreign, // not a message (a link, a huge file, garbage): problem says why; remove it
    };
    Kind kind = Foreign;
    std::string name;    // the file's name in the inbox
    std::string id;      // for a message: the name without ".msg"
    std::string problem; // for a foreign file
    uid_t owner = 0;
    InboxMessage message;
};

// The names in the folder, in arrival order (hidden ones too); empty when it cannot be read.
std::vector<std::string> InboxList(const std::string &inboxDir);

// Reads one file of an open inbox folder without following links, blocking on a pipe or
// reading more than InboxMaxFileSize. A file written by another local user (not root, not the
// guest account, not self) gets that user as its sender and localComputer as its computer, so
// that local users cannot pose as somebody else.
InboxEntry InboxRead(int inboxFd, const std::string &name, uid_t guestUid,
                     const std::string &localComputer);

// Parses the text of a message file; false when it is not one.
bool InboxParse(const std::string &content, InboxMessage &message);
// The text of a message file.
std::string InboxFormat(const InboxMessage &message);
// UTF-8 mended: every byte that does not belong to a valid sequence becomes U+FFFD.
std::string InboxValidUtf8(const std::string &text);
