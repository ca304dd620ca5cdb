#include "msg_Parts.h"

#include "SambaMessages.h"

#include <algorithm>
#include <charconv>

namespace {

// The moment a message arrived, from its id: the nanoseconds it begins with.
std::chrono::nanoseconds ArrivedAt(const std::string &id)
{
    long long nanoseconds = 0;
    std::from_chars(id.data(), id.data() + std::min<size_t>(id.size(), 20), nanoseconds);
    return std::chrono::nanoseconds(nanoseconds);
}

// Whether the two came from the same address in the network, as the same sender from the same
// computer to the same receiver.
bool SameSource(const InboxMessage &a, const InboxMessage &b)
{
    return !a.address.empty() && a.address == b.address && a.sender == b.sender &&
           a.computer == b.computer && a.receiver == b.receiver && a.unverified == b.unverified &&
           a.localUid == b.localUid;
}

} // namespace

TMessageParts::TMessageParts(const std::string &dosCharset) : m_codePage(dosCharset) {}

bool TMessageParts::Continues(const std::string &earlierId, const InboxMessage &earlier,
                              const std::string &id, const InboxMessage &part) const
{
    if (!m_codePage.isValid() || !SameSource(earlier, part) || part.text.empty())
        return false;
    const auto gap = ArrivedAt(id) - ArrivedAt(earlierId);
    if (gap < std::chrono::nanoseconds::zero() || gap > PartGap)
        return false;
    // What net sent went in the code page, each part within the limit: no more than that.
    const std::string text = earlier.text + part.text;
    std::string bytes;
    if (!m_codePage.encode(text, &bytes) || bytes.size() > MessageMaxParts * size_t(MessageLimit))
        return false;
    const std::vector<std::string> pieces = SplitMessage(text, CostIn(m_codePage));
    return pieces.size() >= 2 && pieces.size() <= MessageMaxParts && pieces.back() == part.text;
}

InboxMessage TMessageParts::Joined(const InboxMessage &earlier, const InboxMessage &part)
{
    InboxMessage whole = earlier;
    whole.text += part.text;
    return whole;
}

std::string TMessageParts::JoinedId(const std::string &earlierId, const std::string &laterId)
{
    return laterId.substr(0, 21) + earlierId.substr(std::min<size_t>(earlierId.size(), 21));
}

bool TMessageParts::Holds(const std::string &wholeId, const InboxMessage &whole,
                          const std::string &id, const InboxMessage &part)
{
    const auto after = ArrivedAt(wholeId) - ArrivedAt(id);
    return SameSource(whole, part) && !part.text.empty() && part.time >= whole.time &&
           after >= std::chrono::nanoseconds::zero() &&
           after <= int(MessageMaxParts - 1) * PartGap && whole.text.size() > part.text.size() &&
           whole.text.find(part.text) != std::string::npos;
}
