/*
 * Turns message bytes into composed UTF-8, then writes that text in a DOS code page and measures
 * what came out. DecodeMessage() goes first, because composing spares the code page many loose
 * accents it could not hold. DosCodePage keeps two converters: an exact one that tells whether a
 * character fits, and a transliterating one that substitute() turns to last. SplitMessage() prices
 * characters through the same encode() that writes them, so the pieces are cut by the size really
 * sent.
 */
#include "MessageText.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

const std::string ReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isAscii(std::string_view text)
{
    // Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x80 without
    // the cast.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in a normalization form (ICU's): NFC, NFKC, or NFD.
std::string normalized(std::string_view text, const icu::Normalizer2 *(*instance)(UErrorCode &))
{
    UErrorCode status = U_ZERO_ERROR;
    // The normalizer is ICU's own shared instance and must not be deleted. If it cannot be had, or
    // normalizing fails, the text comes back unchanged.
    const icu::Normalizer2 *normalizer = instance(status);
    if (U_FAILURE(status))
        return std::string(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

UChar32 codePoint(std::string_view character)
{
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), int32_t(character.size())));
    return text.isEmpty() ? 0 : text.char32At(0);
}

} // namespace

bool DecodeMessage(std::string_view bytes, const std::string &charset, std::string *text,
                   int *invalid)
{
    if (invalid)
        *invalid = 0;
    const iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == iconv_t(-1))
        return false;
    std::string utf8;
    std::string input(bytes);
    char *in = input.data();
    size_t inLeft = input.size();
    // Four output bytes for each input byte, plus 16, normally takes everything in one call; if
    // not, E2BIG brings the loop round again with the buffer emptied.
    std::string buffer(inLeft * 4 + 16, '\0');
    while (inLeft > 0) {
        char *out = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer.data(), buffer.size() - outLeft);
        if (result != size_t(-1) || errno == E2BIG)
            continue;
        // Not a character (EILSEQ), or a character cut off at the end (EINVAL): this byte
        // alone is lost.
        utf8 += ReplacementCharacter;
        if (invalid)
            ++*invalid;
        // iconv leaves the input pointer at the offending byte, so stepping over it by hand keeps
        // the loop moving. Read as UTF-8, the bytes 41 E9 42 give A, U+FFFD, B and an invalid
        // count of 1.
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    *text = isAscii(utf8) ? utf8 : normalized(utf8, &icu::Normalizer2::getNFCInstance);
    return true;
}

DosCodePage::DosCodePage(const std::string &name) : m_exact(name)
{
    // On either failure m_transliterating stays null, which makes isValid() false and encode()
    // return an empty string.
    if (!m_exact.isValid()) {
        m_error = m_exact.error();
        return;
    }
    const iconv_t transliterating = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
    if (transliterating == iconv_t(-1)) {
        m_error = errno;
        return;
    }
    m_transliterating = transliterating;
}

DosCodePage::~DosCodePage()
{
    if (m_transliterating)
        iconv_close(iconv_t(m_transliterating));
}

std::string DosCodePage::substitute(std::string_view character) const
{
    std::string bytes;
    const UChar32 c = codePoint(character);
    const int8_t category = u_charType(c);
    // A mark that did not compose with the letter before it: the letter goes without it.
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK)
        return {};
    // Its compatibility form: ﬁ as fi, Ａ as A, ™ as TM.
    const std::string compatible = normalized(character, &icu::Normalizer2::getNFKCInstance);
    // A form equal to the character itself is not tried again: encode() comes here only after the
    // exact converter has refused it.
    if (compatible != character && m_exact.encode(compatible, &bytes))
        return bytes;
    // The letter without its accents: ő as o.
    std::string bare;
    // Decomposed, ő is o followed by U+030B; the loop drops the mark and keeps the o.
    const std::string decomposed = normalized(character, &icu::Normalizer2::getNFDInstance);
    for (size_t at = 0; at < decomposed.size();) {
        const size_t length = Utf8CharacterLength(std::string_view(decomposed).substr(at));
        if (u_charType(codePoint(std::string_view(decomposed).substr(at, length))) !=
            U_NON_SPACING_MARK)
            bare.append(decomposed, at, length);
        at += length;
    }
    if (!bare.empty() && bare != character && m_exact.encode(bare, &bytes))
        return bytes;
    // Punctuation and symbols as the system transliterates them: ’ as ', … as ..., € as EUR.
    // Letters of other scripts are not spelt in Latin ones: they go as '?'.
    const bool letter = category >= U_UPPERCASE_LETTER && category <= U_OTHER_LETTER;
    if (!letter) {
        const auto converter = iconv_t(m_transliterating);
        // The converter is shared by every call, so it is put back in its initial state first. For
        // the same reason two threads must not encode with one DosCodePage at once, although
        // encode() is const.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        std::string input(character);
        char *in = input.data();
        size_t inLeft = input.size();
        char buffer[64];
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != size_t(-1) && inLeft == 0) {
            bytes.assign(buffer, sizeof buffer - outLeft);
            if (!bytes.empty() && bytes != "?")
                return bytes;
        }
    }
    return "?";
}

std::string DosCodePage::encode(std::string_view text, int *replaced) const
{
    if (replaced)
        *replaced = 0;
    std::string output;
    if (!isValid())
        return output;
    std::string piece;
    // Whole runs the code page holds at once; a character it lacks on its own.
    size_t runStart = 0;
    // Writes the characters from runStart up to end; the caller then moves runStart past the
    // substituted one. With "aőb" and a page lacking ő, "a" is flushed at 1, "o" is added,
    // runStart becomes 3, and the last flush writes "b".
    const auto flushRun = [&](size_t end) {
        if (end > runStart && m_exact.encode(text.substr(runStart, end - runStart), &piece))
            output += piece;
    };
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharacterLength(text.substr(at));
        const std::string_view character = text.substr(at, length);
        if (static_cast<unsigned char>(character[0]) < 0x80 || m_exact.encode(character, &piece)) {
            at += length;
            continue;
        }
        flushRun(at);
        const std::string substitute = this->substitute(character);
        // A dropped accent mark comes back empty and is not counted as replaced.
        if (substitute == "?" && character != "?" && replaced)
            ++*replaced;
        output += substitute;
        at += length;
        runStart = at;
    }
    flushRun(text.size());
    return output;
}

std::string LineFeedsOnly(std::string_view text)
{
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF goes: CR CR LF becomes CR LF, and a lone CR stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    }
    return lines;
}

int VisibleCharacters(std::string_view text)
{
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharacterLength(text.substr(at));
        // Looking at the first byte is enough, since blanks here are all ASCII; a no-break space
        // therefore counts as visible.
        if (!isBlank(text[at]))
            ++count;
        at += length;
    }
    return count;
}

bool MostlyReplaced(int replaced, int visible)
{
    // Exactly half is not enough: 2 of 4 gives false, 3 of 5 gives true.
    return replaced > 0 && replaced * 2 > visible;
}

std::vector<std::string> SplitMessage(const std::string &text, const DosCodePage &codePage,
                                      int limit)
{
    // A euro sign sent as EUR costs 3 and a dropped mark 0. The code page must be valid, or every
    // character would cost 0.
    return SplitMessage(
        text,
        [&codePage](std::string_view character) { return int(codePage.encode(character).size()); },
        limit);
}
