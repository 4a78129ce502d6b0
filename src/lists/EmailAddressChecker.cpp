/*
 * Decides for each recipient whether it may be written to, and why not. Prepare builds one hash
 * keyed by lower-cased address that merges the campaign's three suppression lists (perhaps read
 * ahead on another thread) with reasons from the invalid-address log. Over that hash it adds a bit
 * filter and, for mailings, a sorted copy. CheckEmailAddress cleans an address and rejects it if
 * empty, deselected or a repeat. It then looks it up through the sorted copy, the filter and the
 * hash, tests the competitor list and finally calls CleanEmailAddress. Until Prepare has run,
 * every non-empty, checked address is refused as unreadable.
 */
#include "lists/EmailAddressChecker.h"

#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"

#include "config/KSTMailing.h"
#include "core/ErrorReport.h"

#include <algorithm>
#include <system_error>

namespace {

// Deselected addresses as the list viewer stores them: each lower-cased and followed
// by U+00AC.
constexpr QChar kDeselectedEnd(0x00AC);
// Bits of the listed-address filter per listed address: one in sixteen unlisted
// addresses goes on to the hash.
constexpr size_t kFilterBitsPerListing = 16;

} // namespace

EmailAddressChecker::SuppressionListings EmailAddressChecker::ReadSuppressionListings(const QString &campaignName)
{
    SuppressionListings read;
    // read.ok turns false once any list fails, and the list Load returned is still merged.
    const auto load = [&](SuppressionKind kind) {
        bool listOk = true;
        SuppressionList list = SuppressionList::Load(campaignName, kind, &listOk);
        read.ok = read.ok && listOk;
        return list;
    };
    // Member pointers let one loop set the right flag; an address on two lists gets both flags in
    // its single Listing.
    const std::pair<SuppressionList, bool Listing::*> lists[] = {
        {load(SuppressionKind::Negative), &Listing::negative},
        {load(SuppressionKind::Bounced), &Listing::bounced},
        {load(SuppressionKind::Unverified), &Listing::unverified},
    };
    qsizetype total = 0;
    for (const auto &[list, flag] : lists)
        total += list.Size();
    // The summed sizes are an upper bound, because an address on several lists becomes one entry.
    read.listings.reserve(total);
    for (const auto &[list, flag] : lists)
        for (const QString &entry : list.LowerCaseEntries())
            read.listings[entry].*flag = true;
    return read;
}

void EmailAddressChecker::ReadListsAhead(const QString &campaignName)
{
    if (campaignName.isEmpty())
        return;
    m_readAheadCampaign = campaignName;
    // std::async throws std::system_error when no thread can be started; m_readAhead then stays
    // invalid, and Prepare reads the lists itself.
    try {
        m_readAhead = std::async(std::launch::async, ReadSuppressionListings, campaignName);
    } catch (const std::system_error &) {
        // No thread to be had: Prepare reads the lists itself.
    }
}

bool EmailAddressChecker::Prepare(const QString &campaignName, const KSTMailing *mailing)
{
    m_prepared = true;
    m_previous.clear();
    m_hasCampaign = !campaignName.isEmpty();
    m_hasMailing = mailing != nullptr;
    m_allowDuplicates = mailing && mailing->AllowDuplicates;
    m_deselected.clear();
    if (mailing)
        for (const QString &entry : mailing->SelectedAddresses.split(kDeselectedEnd, Qt::SkipEmptyParts))
            m_deselected.insert(entry.toLower());

    bool ok = true;
    m_listings.clear();
    if (m_hasCampaign) {
        // A read-ahead is taken only for the same campaign; get() waits until that thread has
        // finished.
        SuppressionListings read = m_readAhead.valid() && m_readAheadCampaign == campaignName
            ? m_readAhead.get() : ReadSuppressionListings(campaignName);
        m_listings = std::move(read.listings);
        ok = read.ok;
    }
    // Dropping the future waits for any read-ahead still running, for example one started for
    // another campaign.
    m_readAhead = {};
    bool competitorsOk = true;
    m_competitors.clear();
    for (const QString &entry : ReadCompetitorList(&competitorsOk))
        m_competitors << entry.toLower();

    InvalidAddressLog log;
    QString error;
    if (log.Open(false, &error)) {
        const QHash<QString, QString> reasons = log.LoadAll(&error);
        for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
            m_listings[it.key()].invalidReason = it.value();
    }

    // The size is a power of two, at least 4096 and at least 16 bits per listing; 1000 listings
    // need 16000, so 4096 doubles to 16384 bits, mask 16383, 256 words.
    size_t bits = 4096;
    while (bits < kFilterBitsPerListing * size_t(m_listings.size()))
        bits *= 2;
    m_listedMask = bits - 1;
    m_listedBits.assign(bits / 64, 0);
    for (auto it = m_listings.cbegin(); it != m_listings.cend(); ++it) {
        const size_t bit = qHash(it.key()) & m_listedMask;
        m_listedBits[bit / 64] |= quint64(1) << (bit % 64);
    }

    m_inOrder.clear();
    m_nextInOrder = 0;
    // Only mailing runs read in address order; follow-up runs use the filter and hash alone.
    if (m_hasMailing) {
        m_inOrder.reserve(size_t(m_listings.size()));
        for (auto it = m_listings.cbegin(); it != m_listings.cend(); ++it)
            m_inOrder.push_back({it.key(), &it.value()});
        std::sort(m_inOrder.begin(), m_inOrder.end(), [](const OrderedListing &a, const OrderedListing &b) { return a.address < b.address; });
    }

    // One unreadable source holds back every address, not only those it would have listed.
    m_listsReadable = ok && competitorsOk && error.isEmpty();
    if (!m_listsReadable)
        ReportError(ErrorPrefix(QStringLiteral("3645757")),
                    {75, kListsUnreadable + QStringLiteral(" for ") + campaignName + (error.isEmpty() ? QString() : QStringLiteral(": ") + error)});
    return m_listsReadable;
}

bool EmailAddressChecker::mayBeListed(const QString &lower) const
{
    // Before Prepare the bit table is empty; with no listings every address is unlisted.
    if (m_listings.isEmpty())
        return false;
    const size_t bit = qHash(lower) & m_listedMask;
    return (m_listedBits[bit / 64] >> (bit % 64)) & 1;
}

std::optional<const EmailAddressChecker::Listing *> EmailAddressChecker::findInOrder(const QString &lower)
{
    const size_t count = m_inOrder.size();
    // An address below the previous one (a list not in address order, or one the
    // cleaning moved) is left to the hash.
    if (count == 0 || (m_nextInOrder > 0 && !(m_inOrder[m_nextInOrder - 1].address < lower)))
        return std::nullopt;
    // Gallop forward, then search the last stride.
    size_t low = m_nextInOrder, high = m_nextInOrder, stride = 1;
    // From m_nextInOrder = 10 the probes are 10, 11, 13, 17; if entry 17 is not below the address,
    // the search covers [14, 17).
    while (high < count && m_inOrder[high].address < lower) {
        low = high + 1;
        high += stride;
        stride *= 2;
    }
    const auto first = std::lower_bound(m_inOrder.begin() + qsizetype(low), m_inOrder.begin() + qsizetype(std::min(high, count)), lower,
                                        [](const OrderedListing &entry, const QString &key) { return entry.address < key; });
    // The next, higher address starts its search here.
    m_nextInOrder = size_t(first - m_inOrder.begin());
    // nullptr rather than nullopt: the address is certainly unlisted, so findListing does not go
    // on to the hash.
    return first != m_inOrder.end() && first->address == lower ? first->listing : nullptr;
}

const EmailAddressChecker::Listing *EmailAddressChecker::findListing(const QString &lower)
{
    if (const auto inOrder = findInOrder(lower))
        return *inOrder;
    if (!mayBeListed(lower))
        return nullptr;
    const auto found = m_listings.constFind(lower);
    return found != m_listings.cend() ? &found.value() : nullptr;
}

bool EmailAddressChecker::IsAddressChecked(const QString &address) const
{
    return !m_hasMailing || m_deselected.isEmpty() || !m_deselected.contains(address.toLower());
}

QString EmailAddressChecker::CheckEmailAddress(const QString &address)
{
    // Cleared first, so that no early return leaves an earlier address's result behind.
    m_deliverable = false;
    if (address.isEmpty())
        return kMissing;
    if (!IsAddressChecked(address))
        return kDeselected;
    // An address is never sent on a guess: without the lists nothing goes out.
    if (!m_prepared || !m_listsReadable)
        return kListsUnreadable;

    QString cleaned = address;
    if (cleaned.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        cleaned.remove(0, 7);
    if (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    if (cleaned.endsWith(QLatin1Char('.')))
        cleaned.chop(1);

    // Only the immediately previous address counts, so repeats are caught only when they are
    // adjacent.
    const bool sameAsPrevious = cleaned.compare(m_previous, Qt::CaseInsensitive) == 0;
    if (sameAsPrevious && !(m_hasMailing && m_allowDuplicates))
        return kDuplicate;
    m_previous = cleaned;

    const QString lower = cleaned.toLower();
    if (const Listing *listing = findListing(lower)) {
        // An invalid-log reason comes before the list flags, unless IsNeverLookedUp holds for the
        // cleaned address.
        if (!listing->invalidReason.isEmpty() && !IsNeverLookedUp(cleaned))
            return listing->invalidReason;
        if (listing->negative)
            return kNegative;
        if (listing->bounced)
            return kBounced;
        if (listing->unverified)
            return kUnverified;
    }
    if (IsBlockedByLowerCase(lower, m_competitors))
        return kBlockedByCompetitorBlocker;

    const QString status = CleanEmailAddress(cleaned, lower);
    // Any other result of CleanEmailAddress is the address to send to.
    m_deliverable = status != kInvalidAddressResult && status != kBlockedByCompetitorBlocker;
    return status;
}
