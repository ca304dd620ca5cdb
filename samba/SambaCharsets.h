// Samba's character sets as Velumo's programs meet them: the DOS code page (dos charset) that
// messages go in on the wire, through the C library's iconv, and the length of a character of
// UTF-8 text. Plain C++: nothing here needs ICU.
#pragma once

#include <string>
#include <string_view>

// The length of the UTF-8 character at the start of text (which is not empty): 1 for a byte
// that starts none or a sequence cut short, so that a broken byte never takes the characters
// after it along.
size_t Utf8CharacterLength(std::string_view text);

// A DOS code page, such as CP850: the characters it holds, in UTF-8, and their bytes.
class CodePage
{
public:
    explicit CodePage(const std::string &name);
    ~CodePage();
    CodePage(const CodePage &) = delete;
    CodePage &operator=(const CodePage &) = delete;

    bool isValid() const { return m_encoder != nullptr; }
    // Why the code page is not valid: EINVAL for one not known here, ENOTSUP for one that does
    // not keep ASCII as it is or shifts between states (UTF-16, ISO-2022-JP), which no message
    // can go in; else the errno of opening it.
    int error() const { return m_error; }
    const std::string &name() const { return m_name; }
    // The text (UTF-8) in the code page; false when a character of it is not in the page, or it
    // is no UTF-8.
    bool encode(std::string_view text, std::string *bytes) const;
    // Bytes of the code page in UTF-8; false when they are not characters of the page, or end
    // within one.
    bool decode(std::string_view bytes, std::string *text) const;

private:
    bool keepsAsciiAndHasNoShifts() const;

    std::string m_name;
    void *m_encoder = nullptr; // UTF-8 to the page
    void *m_decoder = nullptr; // and back
    int m_error = 0;
};
