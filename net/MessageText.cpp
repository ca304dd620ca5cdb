#include "MessageText.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

const std::string ReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// The length of the UTF-8 character at the start of text: 1 for a byte that starts none or a
// sequence cut short, so that a broken byte never takes the characters after it along.
size_t characterLength(std::string_view text)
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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in a normalization form (ICU's): NFC, NFKC, or NFD.
std::string normalized(std::string_view text, const icu::Normalizer2 *(*instance)(UErrorCode &))
{
    UErrorCode status = U_ZERO_ERROR;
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
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    *text = isAscii(utf8) ? utf8 : normalized(utf8, &icu::Normalizer2::getNFCInstance);
    return true;
}

DosCodePage::DosCodePage(const std::string &name) : m_name(name)
{
    const iconv_t exact = iconv_open(name.c_str(), "UTF-8");
    if (exact == iconv_t(-1)) {
        m_error = errno;
        return;
    }
    const iconv_t transliterating = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
    if (transliterating == iconv_t(-1)) {
        m_error = errno;
        iconv_close(exact);
        return;
    }
    m_exact = exact;
    m_transliterating = transliterating;
    if (!keepsAsciiAndHasNoShifts()) {
        // UTF-16, UTF-32, ISO-2022-JP and the like: every piece of text would need the page's own
        // state around it, and the '?' of a substitute would not be one of its characters.
        iconv_close(exact);
        iconv_close(transliterating);
        m_exact = nullptr;
        m_transliterating = nullptr;
        m_error = ENOTSUP;
    }
}

bool DosCodePage::keepsAsciiAndHasNoShifts() const
{
    std::string ascii = "\t\n\r";
    for (char c = ' '; c <= '~'; ++c)
        ascii += c;
    std::string bytes;
    if (!encodeExactly(ascii, &bytes) || bytes != ascii)
        return false;
    // Characters beyond ASCII that the page has must not switch it into another state.
    for (const char *character :
         {"\xC3\xA9", "\xC3\x9F", "\xD0\x96", "\xE2\x82\xAC", "\xE6\x97\xA5", "\xEA\xB0\x80"}) {
        if (encodeExactly(character, &bytes) &&
            bytes.find_first_of(std::string("\x1B\x0E\x0F", 3)) != std::string::npos)
            return false;
    }
    return true;
}

DosCodePage::~DosCodePage()
{
    if (m_exact)
        iconv_close(iconv_t(m_exact));
    if (m_transliterating)
        iconv_close(iconv_t(m_transliterating));
}

bool DosCodePage::encodeExactly(std::string_view text, std::string *output) const
{
    const auto converter = iconv_t(m_exact);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string input(text);
    char *in = input.data();
    size_t inLeft = input.size();
    std::string buffer(inLeft * 4 + 16, '\0');
    char *out = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == size_t(-1) ||
        iconv(converter, nullptr, nullptr, &out, &outLeft) == size_t(-1))
        return false;
    output->assign(buffer.data(), buffer.size() - outLeft);
    return true;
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
    if (compatible != character && encodeExactly(compatible, &bytes))
        return bytes;
    // The letter without its accents: ő as o.
    std::string bare;
    const std::string decomposed = normalized(character, &icu::Normalizer2::getNFDInstance);
    for (size_t at = 0; at < decomposed.size();) {
        const size_t length = characterLength(std::string_view(decomposed).substr(at));
        if (u_charType(codePoint(std::string_view(decomposed).substr(at, length))) !=
            U_NON_SPACING_MARK)
            bare.append(decomposed, at, length);
        at += length;
    }
    if (!bare.empty() && bare != character && encodeExactly(bare, &bytes))
        return bytes;
    // Punctuation and symbols as the system transliterates them: ’ as ', … as ..., € as EUR.
    // Letters of other scripts are not spelt in Latin ones: they go as '?'.
    const bool letter = category >= U_UPPERCASE_LETTER && category <= U_OTHER_LETTER;
    if (!letter) {
        const auto converter = iconv_t(m_transliterating);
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
    if (!m_exact)
        return output;
    std::string piece;
    // Whole runs the code page holds at once; a character it lacks on its own.
    size_t runStart = 0;
    const auto flushRun = [&](size_t end) {
        if (end > runStart && encodeExactly(text.substr(runStart, end - runStart), &piece))
            output += piece;
    };
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text.substr(at));
        const std::string_view character = text.substr(at, length);
        if (static_cast<unsigned char>(character[0]) < 0x80 || encodeExactly(character, &piece)) {
            at += length;
            continue;
        }
        flushRun(at);
        const std::string substitute = this->substitute(character);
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
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    }
    return lines;
}

int VisibleCharacters(std::string_view text)
{
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = characterLength(text.substr(at));
        if (!isBlank(text[at]))
            ++count;
        at += length;
    }
    return count;
}

bool MostlyReplaced(int replaced, int visible)
{
    return replaced > 0 && replaced * 2 > visible;
}

std::vector<std::string> SplitMessage(const std::string &text, const DosCodePage &codePage,
                                      int limit)
{
    // The characters, as byte offsets into text, and what each costs in the message: its bytes
    // in the code page, two for a line feed.
    std::vector<size_t> starts;
    std::vector<int> costs;
    for (size_t at = 0; at < text.size();) {
        const size_t length =
            std::min(characterLength(std::string_view(text).substr(at)), text.size() - at);
        starts.push_back(at);
        costs.push_back(
            text[at] == '\n'
                ? 2
                : std::max<int>(
                      1, int(codePage.encode(std::string_view(text).substr(at, length)).size())));
        at += length;
    }
    const size_t count = starts.size();
    starts.push_back(text.size());

    std::vector<std::string> parts;
    size_t start = 0;
    do {
        // The longest stretch from start that fits.
        size_t end = start;
        long total = 0;
        while (end < count && total + costs[end] <= limit)
            total += costs[end++];
        size_t cut = end;
        if (end < count) {
            // Break after the last line feed in the stretch; failing that, after the last blank.
            size_t lineFeed = 0;
            size_t blank = 0;
            for (size_t i = start; i < end; ++i) {
                const char c = text[starts[i]];
                if (c == '\n')
                    lineFeed = i + 1;
                else if (c == ' ' || c == '\t')
                    blank = i + 1;
            }
            cut = lineFeed ? lineFeed : blank ? blank : end;
            cut = std::max(cut, start + 1); // a character wider than the limit still goes
        }
        parts.push_back(text.substr(starts[start], starts[cut] - starts[start]));
        start = cut;
    } while (start < count);
    return parts;
}
