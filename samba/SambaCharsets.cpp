#include "SambaCharsets.h"

#include <cerrno>
#include <iconv.h>

namespace {

// The whole input through the converter, from its first state; false when any of it cannot go.
bool convert(void *handle, std::string_view input, std::string *output)
{
    const auto converter = iconv_t(handle);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string source(input);
    char *in = source.data();
    size_t inLeft = source.size();
    std::string buffer(inLeft * 4 + 16, '\0');
    char *out = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == size_t(-1) ||
        iconv(converter, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        return false;
    output->assign(buffer.data(), buffer.size() - outLeft);
    return true;
}

} // namespace

size_t Utf8CharacterLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                                                        : 1;
    if (length > text.size())
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

CodePage::CodePage(const std::string &name) : m_name(name)
{
    const iconv_t encoder = iconv_open(name.c_str(), "UTF-8");
    if (encoder == iconv_t(-1)) {
        m_error = errno;
        return;
    }
    const iconv_t decoder = iconv_open("UTF-8", name.c_str());
    if (decoder == iconv_t(-1)) {
        m_error = errno;
        iconv_close(encoder);
        return;
    }
    m_encoder = encoder;
    m_decoder = decoder;
    if (!keepsAsciiAndHasNoShifts()) {
        // UTF-16, UTF-32, ISO-2022-JP and the like: every piece of text would need the page's own
        // state around it, and a byte of ASCII would not stand for its character.
        iconv_close(encoder);
        iconv_close(decoder);
        m_encoder = m_decoder = nullptr;
        m_error = ENOTSUP;
    }
}

CodePage::~CodePage()
{
    if (m_encoder)
        iconv_close(iconv_t(m_encoder));
    if (m_decoder)
        iconv_close(iconv_t(m_decoder));
}

bool CodePage::keepsAsciiAndHasNoShifts() const
{
    std::string ascii = "\t\n\r";
    for (char c = ' '; c <= '~'; ++c)
        ascii += c;
    std::string bytes;
    if (!convert(m_encoder, ascii, &bytes) || bytes != ascii)
        return false;
    // Characters beyond ASCII that the page has must not switch it into another state.
    for (const char *character :
         {"\xC3\xA9", "\xC3\x9F", "\xD0\x96", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xEA\xB0\x80"}) {
        if (convert(m_encoder, character, &bytes) &&
            bytes.find_first_of(std::string("\x1B\x0E\x0F", 3)) != std::string::npos)
            return false;
    }
    return true;
}

bool CodePage::encode(std::string_view text, std::string *bytes) const
{
    return m_encoder && convert(m_encoder, text, bytes);
}

bool CodePage::decode(std::string_view bytes, std::string *text) const
{
    return m_decoder && convert(m_decoder, bytes, text);
}
