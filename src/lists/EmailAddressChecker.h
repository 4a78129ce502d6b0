#pragma once

#include "lists/SuppressionLists.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <future>
#include <optional>
#include <vector>

class KSTMailing;

// The check every recipient passes before a message is built for it. A delivery or
// follow-up run owns one checker: Prepare loads the suppression lists, the competitor
// list, the invalid-address log and the mailing's deselected addresses once; each check
// is then a few hash lookups.
class EmailAddressChecker
{
public:
    // Status texts of addresses that are not written to.
    static inline const QString kMissing = QStringLiteral("Email Address is Missing");
    static inline const QString kDeselected = QStringLiteral("Address has been deselected");
    static inline const QString kDuplicate = QStringLiteral("Duplicate");
    static inline const QString kNegative = QStringLiteral("Negative Address");
    static inline const QString kBounced = QStringLiteral("Bounced Address");
    static inline const QString kUnverified = QStringLiteral("Unverified Address");
    static inline const QString kListsUnreadable = QStringLiteral("Suppression lists could not be read");

    // Reads a campaign's suppression lists on a thread of their own while the caller
    // goes on (a mailing opens its address list meanwhile); the next Prepare for that
    // campaign takes them from there.
    void ReadListsAhead(const QString &campaignName);
    // campaignName empty: no campaign's lists apply. mailing null: a follow-up run.
    // false when a list could not be read (reported); every address is then held back.
    bool Prepare(const QString &campaignName, const KSTMailing *mailing);

    // The status of an address: the address to send to when deliverable, else why not.
    QString CheckEmailAddress(const QString &address);
    bool IsDeliverable() const { return m_deliverable; }
    bool IsAddressChecked(const QString &address) const;

private:
    bool m_prepared = false;
    bool m_listsReadable = true;
    bool m_hasCampaign = false;
    bool m_hasMailing = false;
    bool m_allowDuplicates = false;
    QSet<QString> m_deselected;     // lower-cased
    // Every address on a suppression list or in the invalid-address log, lower-cased, with
    // where it stands: one hash lookup per recipient.
    struct Listing {
        QString invalidReason;
        bool negative = false, bounced = false, unverified = false;
    };
    QHash<QString, Listing> m_listings;
    // The three suppression lists of a campaign, merged; ok false when one was unreadable.
    struct SuppressionListings {
        QHash<QString, Listing> listings;
        bool ok = true;
    };
    static SuppressionListings ReadSuppressionListings(const QString &campaignName);
    QString m_readAheadCampaign;
    std::future<SuppressionListings> m_readAhead;
    // One bit per hash of every listed address. Most recipients are on no list; a bit in
    // this small table tells so before the large hash above is touched.
    std::vector<quint64> m_listedBits;
    size_t m_listedMask = 0;
    bool mayBeListed(const QString &lower) const;
    // The same listings in address order. A mailing reads its recipients in that order,
    // so each address is found by stepping on from the previous one through memory just
    // read, where the filter and the hash above cost a cache miss each.
    struct OrderedListing {
        QString address;
        const Listing *listing;
    };
    std::vector<OrderedListing> m_inOrder;
    size_t m_nextInOrder = 0;   // every listing before it is below the previous address
    // The listing of an address, or null; nullopt when the address is out of order.
    std::optional<const Listing *> findInOrder(const QString &lower);
    const Listing *findListing(const QString &lower);
    QStringList m_competitors;      // lower-cased
    QString m_previous;
    bool m_deliverable = false;
};
