// Messages as Samba carries them (SMB's WinPopup messaging): how long one can be, how net cuts a
// longer one into several, and what the receiving smbd makes of the text that Samba's own
// smbclient -M sends.
#pragma once

#include "SambaCharsets.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most a single message may take, in the code page, each line feed counting twice (it goes
// as carriage return and line feed): smbclient -M sends no more.
inline constexpr int MessageLimit = 1598;
// net sends a longer message as at most this many.
inline constexpr size_t MessageMaxParts = 16;

// What a character (UTF-8) takes of a message in the code page it goes in; a line feed counts
// twice whatever this says.
using CharacterCost = std::function<int(std::string_view character)>;

// Cuts text into consecutive pieces that each fit within the limit: after a line feed where one
// is near enough, else after a blank, else between two characters. The pieces joined give the
// text back. A text that fits is one piece. This is how net cuts a message: the messenger judges
// by the same rule whether messages that came one after another are the parts of one.
std::vector<std::string> SplitMessage(const std::string &text, const CharacterCost &cost,
                                      int limit = MessageLimit);

// The cost of a character that the code page holds: its bytes there. For a character the page
// lacks, 1 (net sends a substitute for it; see net's DosCodePage).
CharacterCost CostIn(const CodePage &codePage);

// smbclient -M reads the message, each line feed made a carriage return and line feed, and sends
// it in pieces of 127 bytes, each in its dos charset; a piece that cannot be (it holds a character
// the code page lacks, or its end cuts a character in two) goes as it is, in UTF-8. The
// receiving smbd decodes the whole message with its own dos charset, so such pieces arrive as
// mojibake ("Gr├╝├ƒe aus K├Âln"). Given the text as smbd handed it over (in UTF-8, after Samba's
// unix charset) and that code page: the text the sender wrote, when some of it came so, taken
// piece by piece, each either the page's own or, encoded back to the page, valid UTF-8 with a
// character beyond ASCII (or a character's end cut off) and no C1 control characters; nothing
// when none of it came so or the text cannot be taken apart so.
std::optional<std::string> MisreadUtf8(std::string_view text, const CodePage &codePage);
