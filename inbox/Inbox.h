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
//   Address: 198.18.0.5        only for a message from the network: where it came from
//   Unverified: yes            only for one that came through Samba from this computer itself
//   Local-User: 1001           only as the messenger keeps a file another local user put in
//   <empty line>
//   the message, meant to be UTF-8, to the end of the file, kept as it came
//
// Readers skip fields they do not know, so later versions may add some. The text is kept byte
// for byte as it came: whoever shows it decodes it (a byte that is not UTF-8 shows as U+FFFD),
// so that no writer can make a message grow on its way.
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
    std::string text; // UTF-8, as the sender wrote it (not checked: see above)
    // For a message from the network: the address it came from, the one fact about a sender that
    // the sender cannot choose (SMB messaging authenticates nobody).
    std::string address;
    // It came through Samba from one of this computer's own addresses: any local user can send
    // such a message under any name, so its sender is only a claim.
    bool unverified = false;
    // The local user who put the file into an inbox that is not theirs (-1: none): what the
    // messenger keeps of other users is bounded by this.
    long long localUid = -1;
};

// The largest message file an inbox takes.
inline constexpr size_t InboxMaxFileSize = 128 * 1024;
// A hidden file that has not changed for this long was left by a writer that died (a writer
// renames its file within moments); the messenger removes it, and one whose time lies ahead.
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

// A spool inbox as the set-up makes it, open to every writer; and as its user's messenger leaves
// it while receiving is turned off ("Receive messages" off): the owner's rights, set-group-id
// and sticky kept, nothing for others.
inline constexpr mode_t InboxOpenMode = 03733;
inline constexpr mode_t InboxClosedMode = 03700;
// Whether the user's inbox in the spool is there, the user's, and closed so.
bool InboxClosedByUser(const std::string &spool, const std::string &user);

// Puts a message into the inbox folder, named after its time. Header fields are made one line of
// printable UTF-8 (InboxField); the text goes as it is. Returns the new file's id, or an empty
// string and the reason in error.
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
    // For a pending file: when it counts as left behind, unless it changes before.
    std::chrono::system_clock::time_point staleAt;
};

// The names in the folder, in arrival order (hidden ones too); empty when it cannot be read.
std::vector<std::string> InboxList(const std::string &inboxDir);

// Reads one file of an open inbox folder without following links, blocking on a pipe or
// reading more than InboxMaxFileSize. Root, the guest account (the network's messages, written
// by Samba's message command) and the reader itself are taken at their word. A file of any other
// local user is what that user says to the reader, whatever it claims: that user is its sender
// and localUid, localComputer its computer, the inbox's user its receiver (unless it was sent to
// localComputer, which reaches that user too), the moment the file arrived
// (its status change time) its time, and its id is made from that moment, so that it takes its
// place among the others by arrival and not by the name it chose; it has no address.
InboxEntry InboxRead(int inboxFd, const std::string &name, uid_t guestUid,
                     const std::string &localComputer);

// Parses the text of a message file; false when it is not one. A time beyond the years the
// clock can hold (1678 to 2261) is taken as the nearest one it can.
bool InboxParse(const std::string &content, InboxMessage &message);
// The text of a message file.
std::string InboxFormat(const InboxMessage &message);
// A header field as it is written and read: valid UTF-8 (a bad byte becomes U+FFFD) on one line,
// without characters that could break it or steer how it is shown (Unicode's control, format,
// line and paragraph separator categories: a control or separator becomes a blank, a format
// character goes), blanks at the ends trimmed, cut between characters to at most 256 bytes.
std::string InboxField(const std::string &text);
// UTF-8 mended: every byte that does not belong to a valid sequence becomes U+FFFD.
std::string InboxValidUtf8(const std::string &text);
