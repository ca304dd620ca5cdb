#include "SambaMessages.h"

#include <algorithm>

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
