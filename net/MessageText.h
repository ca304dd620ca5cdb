// A message's text on its way: read from the sender's character set, composed, written in the
// receivers' DOS code page with close substitutes for what the page lacks, and cut into
// messages that each fit.
#pragma once

#include "SambaCharsets.h"
#include "SambaMessages.h"

#include <string>
#include <string_view>
#include <vector>

// The bytes of a message in charset (Samba's "unix charset", UTF-8 by default) as UTF-8,
// composed to NFC (an "e" and a combining accent become one "é"). A byte that is not part of a
// character becomes U+FFFD, and only that byte: the characters after it stay. invalid counts
// them. Returns false when charset is not known here.
bool DecodeMessage(std::string_view bytes, const std::string &charset, std::string *text,
                   int *invalid = nullptr);

// Text in a DOS code page, such as CP850, which the receiving end expects. A character the code
// page cannot hold goes as a close substitute: its compatibility form (ﬁ as fi), its letter
// without accents (ő as o), or for punctuation and symbols the system's transliteration (’ as
// ', … as ..., — as --, € as EUR); failing all of them, as '?'.
class DosCodePage
{
public:
    explicit DosCodePage(const std::string &name);
    ~DosCodePage();
    DosCodePage(const DosCodePage &) = delete;
    DosCodePage &operator=(const DosCodePage &) = delete;

    bool isValid() const { return m_exact.isValid() && m_transliterating != nullptr; }
    // Why the code page is not valid: EINVAL for one not known here, ENOTSUP for one that does
    // not keep ASCII as it is or shifts between states (UTF-16, ISO-2022-JP), which no message
    // can go in; else the errno of opening it.
    int error() const { return m_error; }
    const std::string &name() const { return m_exact.name(); }
    // The text (UTF-8) in the code page; replaced counts the characters sent as '?'.
    std::string encode(std::string_view text, int *replaced = nullptr) const;

private:
    std::string substitute(std::string_view character) const;

    CodePage m_exact;
    void *m_transliterating = nullptr;
    int m_error = 0;
};

// The text with every line ending in a line feed alone: each CR LF becomes LF. Lines go so on
// the way; smbclient makes each a CR LF again.
std::string LineFeedsOnly(std::string_view text);

// The characters of text that are not blanks or line breaks.
int VisibleCharacters(std::string_view text);

// Whether a message of that many visible characters, replaced of them sent as '?', would
// arrive as mostly question marks: more than half of them.
bool MostlyReplaced(int replaced, int visible);

// Cuts text into consecutive pieces that each fit within the limit, as SplitMessage does, each
// character costing what it takes in the code page: its bytes there, or those of its substitute.
std::vector<std::string> SplitMessage(const std::string &text, const DosCodePage &codePage,
                                      int limit = MessageLimit);
