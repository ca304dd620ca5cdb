/*
 * Judges whether messages are pieces of one long text by joining their texts and cutting the
 * result again with SplitMessage: only a cut that gives back the same pieces counts. Continues
 * tests a part that came after the message, FittedInto one that came before its last piece.
 * Remember keeps the pieces' arrival times under the joined message's id, and FittedInto uses them
 * to find a late part's place.
 */
#include "msg_Parts.h"

#include "SambaMessages.h"

#include <algorithm>
#include <charconv>

namespace {

// The moment a message arrived, from its id: the nanoseconds it begins with.
std::chrono::nanoseconds ArrivedAt(const std::string &id)
{
    long long nanoseconds = 0;
    // Reading stops at the first character that is no digit. An id that does not begin with a
    // number, or with one too large, gives 0.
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
    // A negative gap means that part came first, which is FittedInto's case. Exactly PartGap still
    // counts.
    const auto gap = ArrivedAt(id) - ArrivedAt(earlierId);
    if (gap < std::chrono::nanoseconds::zero() || gap > PartGap)
        return false;
    // What net sent went in the code page, each part within the limit: no more than that.
    const std::string text = earlier.text + part.text;
    std::string bytes;
    if (!m_codePage.encode(text, &bytes) || bytes.size() > MessageMaxParts * size_t(MessageLimit))
        return false;
    // With earlier made of pieces A and B and part C, the cut must end in C. Had B room for more,
    // the cut would move some of C into it and the last piece would differ.
    const std::vector<std::string> pieces = SplitMessage(text, CostIn(m_codePage));
    return pieces.size() >= 2 && pieces.size() <= MessageMaxParts && pieces.back() == part.text;
}

std::optional<InboxMessage> TMessageParts::FittedInto(const std::string &wholeId,
                                                      const InboxMessage &whole,
                                                      const std::string &id,
                                                      const InboxMessage &part) const
{
    if (!m_codePage.isValid() || !SameSource(whole, part) || part.text.empty())
        return std::nullopt;
    const auto before = ArrivedAt(wholeId) - ArrivedAt(id);
    // Between the first and the last of 16 parts lie 15 gaps of at most 5 seconds: 75 seconds.
    if (before < std::chrono::nanoseconds::zero() || before > int(MessageMaxParts - 1) * PartGap)
        return std::nullopt;
    std::string bytes;
    if (!m_codePage.encode(whole.text + part.text, &bytes) ||
        bytes.size() > MessageMaxParts * size_t(MessageLimit))
        return std::nullopt;
    const CharacterCost cost = CostIn(m_codePage);
    const std::vector<std::string> pieces = SplitMessage(whole.text, cost);
    if (pieces.size() >= MessageMaxParts)
        return std::nullopt;
    // Before the last piece at the latest: that one came last. Where the moments are known, the
    // one place among them that part's moment puts it.
    const std::vector<std::chrono::nanoseconds> moments = MomentsOf(wholeId, pieces.size());
    size_t first = 0;
    size_t last = pieces.size() - 1;
    // The place is the number of pieces that came before part: with pieces at 1, 2 and 4 seconds,
    // a part from second 3 gets place 2, before the third.
    if (moments.size() == pieces.size()) {
        first = last = size_t(
            std::count_if(moments.begin(), moments.end(),
                          [&](std::chrono::nanoseconds moment) { return moment < ArrivedAt(id); }));
    }
    std::optional<InboxMessage> fitted;
    std::string head;
    for (size_t place = 0; place < pieces.size(); head += pieces[place++]) {
        if (place < first || place > last)
            continue;
        std::vector<std::string> expected = pieces;
        expected.insert(expected.begin() + std::ptrdiff_t(place), part.text);
        const std::string text = head + part.text + whole.text.substr(head.size());
        if (SplitMessage(text, cost) != expected)
            continue;
        // Two places that give the same text, as beside an equal piece, are no conflict.
        if (fitted && fitted->text != text)
            return std::nullopt; // it could be at more than one place
        // At place 0 part is the beginning, so the message takes its time from part.
        fitted = place == 0 ? part : whole;
        fitted->text = text;
    }
    return fitted;
}

std::vector<std::chrono::nanoseconds> TMessageParts::MomentsOf(const std::string &wholeId,
                                                               size_t pieces) const
{
    if (const auto known = m_moments.find(wholeId); known != m_moments.end())
        return known->second;
    if (pieces == 1)
        return {ArrivedAt(wholeId)};
    return {};
}

void TMessageParts::Remember(const std::string &joinedId, const std::string &wholeId,
                             const InboxMessage &whole, const std::string &partId)
{
    // whole must be the message as it was before part went in, for its piece count to fit. The
    // moments are copied before the entry under the old id is erased.
    std::vector<std::chrono::nanoseconds> moments =
        MomentsOf(wholeId, SplitMessage(whole.text, CostIn(m_codePage)).size());
    m_moments.erase(wholeId);
    // What no part can come for any more is forgotten.
    const auto now = ArrivedAt(joinedId);
    std::erase_if(m_moments, [&](const auto &known) {
        return known.second.empty() || now - known.second.back() > int(MessageMaxParts) * PartGap;
    });
    // Unknown moments stay unknown: a list with only part's moment would put later parts in the
    // wrong place.
    if (moments.empty())
        return;
    const auto moment = ArrivedAt(partId);
    moments.insert(std::upper_bound(moments.begin(), moments.end(), moment), moment);
    m_moments[joinedId] = std::move(moments);
}

InboxMessage TMessageParts::Joined(const InboxMessage &earlier, const InboxMessage &part)
{
    InboxMessage whole = earlier;
    whole.text += part.text;
    return whole;
}

std::string TMessageParts::JoinedId(const std::string &earlierId, const std::string &laterId)
{
    // The first 21 characters, one more than ArrivedAt reads at most, come from the later id, the
    // rest from the earlier one.
    return laterId.substr(0, 21) + earlierId.substr(std::min<size_t>(earlierId.size(), 21));
}

bool TMessageParts::Holds(const std::string &wholeId, const InboxMessage &whole,
                          const std::string &id, const InboxMessage &part)
{
    // whole has the time of its first part, so a part of it cannot be older than that; and whole
    // must be longer, so an equal text is not taken for a part.
    const auto after = ArrivedAt(wholeId) - ArrivedAt(id);
    return SameSource(whole, part) && !part.text.empty() && part.time >= whole.time &&
           after >= std::chrono::nanoseconds::zero() &&
           after <= int(MessageMaxParts - 1) * PartGap && whole.text.size() > part.text.size() &&
           whole.text.find(part.text) != std::string::npos;
}
