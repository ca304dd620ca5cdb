// Message files as anyone may have put them into an inbox. What parses is a message whose header
// fields are each one line of at most 256 bytes of valid UTF-8 without control, format, line or
// paragraph separator characters (judged by ICU, not by the inbox's own tables), whose text is
// the file's bytes after the header as they are, and which writes as a file that parses back to
// the same message and writes again as the same bytes.
#include "Inbox.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

bool isField(const std::string &value)
{
    if (value.size() > 256)
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(value.data());
    const auto length = int32_t(value.size());
    for (int32_t at = 0; at < length;) {
        UChar32 point = 0;
        U8_NEXT(bytes, at, length, point);
        if (point < 0)
            return false; // not UTF-8
        switch (u_charType(point)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool same(const InboxMessage &a, const InboxMessage &b)
{
    return a.sender == b.sender && a.computer == b.computer && a.receiver == b.receiver &&
           a.time == b.time && a.text == b.text && a.address == b.address &&
           a.unverified == b.unverified && a.localUid == b.localUid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string content(reinterpret_cast<const char *>(data), size);
    InboxMessage message;
    if (!InboxParse(content, message))
        return 0;
    for (const std::string *field :
         {&message.sender, &message.computer, &message.receiver, &message.address}) {
        if (!isField(*field))
            std::abort();
    }
    if (message.text != content.substr(content.find("\n\n") + 2))
        std::abort();
    const std::string written = InboxFormat(message);
    InboxMessage again;
    if (!InboxParse(written, again) || !same(again, message) || InboxFormat(again) != written)
        std::abort();
    return 0;
}
