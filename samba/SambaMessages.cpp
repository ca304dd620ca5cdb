#include "SambaMessages.h"

#include <algorithm>

namespace {

// The pieces of text that smbclient -M converts one at a time.
constexpr size_t SmbclientPiece = 127;

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Whether bytes, which start with a lead byte of UTF-8 and are no longer than its character, can
// start a character: the second byte in the range the lead allows (no overlong forms, no
// surrogates, nothing beyond U+10FFFF), every further one a continuation byte.
bool startsCharacter(std::string_view bytes)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() > 1) {
        const auto second = static_cast<unsigned char>(bytes[1]);
        const bool fits = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                          : lead == 0xED ? second >= 0x80 && second <= 0x9F
                          : lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                          : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                         : isContinuation(second);
        if (!fits)
            return false;
    }
    return std::all_of(bytes.begin() + std::min<size_t>(bytes.size(), 2), bytes.end(),
                       [](char c) { return isContinuation(static_cast<unsigned char>(c)); });
}

// A piece of what smbclient sent, read as UTF-8 it passed on as it was. partial holds the start
// of a character that the piece before cut off, and afterwards the start of one that this piece
// cuts off (only when another piece follows). False, partial as it was, when the piece is not
// such UTF-8: a byte of no character, a C1 control character (which nobody types), or nothing
// beyond ASCII at all (such a piece went in the code page, as it is the same there).
bool readAsIs(std::string_view piece, bool last, std::string &partial)
{
    const std::string bytes = partial + std::string(piece);
    bool beyondAscii = !partial.empty();
    for (size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        const size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                                                            : 0;
        const std::string_view character = std::string_view(bytes).substr(at, length);
        if (length == 0 || !startsCharacter(character))
            return false;
        if (character.size() < length) {
            if (last)
                return false;
            partial = std::string(character);
            return true;
        }
        // U+0080 to U+009F: C2 80 to C2 9F.
        if (lead == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0)
            return false;
        beyondAscii = true;
        at += length;
    }
    if (!beyondAscii)
        return false;
    partial.clear();
    return true;
}

// A piece of what smbclient sent that went in the code page: as many of its characters from at
// on as make a piece's length of UTF-8, or the rest. False when they do not come out so.
bool readConverted(std::string_view sent, size_t &at, const CodePage &codePage, std::string &text)
{
    std::string piece;
    while (at < sent.size() && piece.size() < SmbclientPiece) {
        std::string character;
        size_t length = 1;
        while (length <= 4 && at + length <= sent.size() &&
               !codePage.decode(sent.substr(at, length), &character))
            ++length;
        if (length > 4 || at + length > sent.size())
            return false;
        piece += character;
        at += length;
    }
    if (piece.size() > SmbclientPiece || (piece.size() < SmbclientPiece && at < sent.size()))
        return false;
    text += piece;
    return true;
}

} // namespace

std::vector<std::string> SplitMessage(const std::string &text, const CharacterCost &cost, int limit)
{
    // The characters, as byte offsets into text, and what each costs in the message: its bytes
    // in the code page, two for a line feed.
    std::vector<size_t> starts;
    std::vector<int> costs;
    for (size_t at = 0; at < text.size();) {
        const size_t length =
            std::min(Utf8CharacterLength(std::string_view(text).substr(at)), text.size() - at);
        starts.push_back(at);
        costs.push_back(
            text[at] == '\n' ? 2 : std::max(1, cost(std::string_view(text).substr(at, length))));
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

CharacterCost CostIn(const CodePage &codePage)
{
    return [&codePage](std::string_view character) {
        std::string bytes;
        return codePage.encode(character, &bytes) ? int(bytes.size()) : 1;
    };
}

std::optional<std::string> MisreadUtf8(std::string_view text, const CodePage &codePage)
{
    std::string received;
    if (!codePage.encode(text, &received))
        return std::nullopt;
    // What smbclient sent: smbd took the carriage return out of each CR LF.
    std::string sent;
    for (const char c : received) {
        if (c == '\n')
            sent += '\r';
        sent += c;
    }
    std::string meant;
    std::string partial;
    bool asIs = false;
    for (size_t at = 0; at < sent.size();) {
        const std::string_view piece = std::string_view(sent).substr(at, SmbclientPiece);
        if (readAsIs(piece, at + piece.size() == sent.size(), partial)) {
            meant += piece;
            at += piece.size();
            asIs = true;
        } else if (!partial.empty() || !readConverted(sent, at, codePage, meant)) {
            return std::nullopt;
        }
    }
    if (!asIs)
        return std::nullopt;
    // And as smbd hands it over.
    std::string result;
    for (size_t i = 0; i < meant.size(); ++i) {
        if (!(meant[i] == '\r' && i + 1 < meant.size() && meant[i + 1] == '\n'))
            result += meant[i];
    }
    // (A dos charset of UTF-8 reads UTF-8 right.)
    if (result == text)
        return std::nullopt;
    return result;
}
