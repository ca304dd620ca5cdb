// A message's bytes on their way: read in the sender's character set, written in a DOS code
// page, cut into messages. The first byte picks the character set and the code page. The cut
// pieces give the text back, and each fits in one message unless it is a single character. Taken
// as text that smbd handed over (MisreadUtf8), what comes back is valid UTF-8 and other than it.
#include "MessageText.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const charsets[] = {"UTF-8", "ISO-8859-1"};
    static const char *const pages[] = {"CP850", "CP437", "CP1252", "CP932", "UTF-8"};
    static const DosCodePage *codePages[] = {new DosCodePage(pages[0]), new DosCodePage(pages[1]),
                                             new DosCodePage(pages[2]), new DosCodePage(pages[3]),
                                             new DosCodePage(pages[4])};
    const DosCodePage &page = *codePages[(data[0] >> 1) % 5];
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string text;
    if (!DecodeMessage(bytes, charsets[data[0] & 1], &text))
        std::abort();
    int replaced = 0;
    page.encode(text, &replaced);
    if (replaced < 0 || replaced > VisibleCharacters(text) + int(text.size()))
        std::abort();
    std::string joined;
    for (const std::string &part : SplitMessage(text, page, 64)) {
        joined += part;
        size_t lineFeeds = 0;
        for (const char c : part)
            lineFeeds += c == '\n';
        const bool oneCharacter = SplitMessage(part, page, 1).size() == 1;
        if (page.encode(part).size() + lineFeeds > 64 && !oneCharacter)
            std::abort();
    }
    if (joined != text)
        std::abort();
    static const CodePage utf8("UTF-8");
    static const CodePage *exact[] = {new CodePage(pages[0]), new CodePage(pages[1]),
                                      new CodePage(pages[2]), new CodePage(pages[3]),
                                      new CodePage(pages[4])};
    std::string valid;
    if (const std::optional<std::string> meant = MisreadUtf8(text, *exact[(data[0] >> 1) % 5]);
        meant && (*meant == text || !utf8.encode(*meant, &valid)))
        std::abort();
    return 0;
}
