#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// A campaign name as part of a file name: ordinary names stay as they are; path
// separators, "..", wildcards and control characters cannot leave the data folder.
QString CampaignFilePart(const QString &campaignName);

// The per-campaign suppression lists: files in the data folder named after the campaign,
// each line a quoted item of ";"-prefixed addresses, in code page 1252.
enum class SuppressionKind { Negative, Bounced, Unverified };
QString SuppressionListPath(const QString &campaignName, SuppressionKind kind);

// A list loaded once: membership compares whole entries and ignores letter case, so a
// capital letter never lets an unsubscribed address be mailed again.
class SuppressionList
{
public:
    SuppressionList() = default;
    // Entries of the stored content (";a@x.com;b@y.org").
    explicit SuppressionList(const QString &content);
    static SuppressionList Load(const QString &campaignName, SuppressionKind kind, bool *ok = nullptr);

    bool Contains(const QString &address) const { return m_entries.contains(address.toLower()); }
    bool ContainsLowerCase(const QString &lowerCaseAddress) const { return m_entries.contains(lowerCaseAddress); }
    qsizetype Size() const { return m_entries.size(); }
    const QSet<QString> &LowerCaseEntries() const { return m_entries; }

private:
    QSet<QString> m_entries;  // lower-cased
};

// The content of a list file (all items run together); empty for a missing file.
// false in *ok when the file exists but cannot be read.
QString ReadSuppressionContent(const QString &path, bool *ok = nullptr);

bool IsOnNegativeList(const QString &address, const QString &campaignName);
bool IsOnBouncedList(const QString &address, const QString &campaignName);
bool IsOnUnverifiedList(const QString &address, const QString &campaignName);
QString ReadNegativeList(const QString &campaignName);
QString ReadUnverifiedList(const QString &campaignName);

// Adds and removes entries of a list in one rewrite, without asking or reporting: entries
// compare ignoring case, an entry already present is not added again, and an address both
// added and removed ends up absent. The file is not touched when nothing changes; false
// with the reason in *error when it cannot be read or written. Callers check that the
// added addresses cannot break the file's form (no ";", quote or line break).
[[nodiscard]] bool UpdateSuppressionEntries(const QString &campaignName, SuppressionKind kind, const QStringList &adds,
                              const QStringList &removes, QString *error);

bool AddToNegativeList(const QString &address, const QString &campaignName);
bool AddToUnverifiedList(const QString &address, const QString &campaignName);
bool RemoveFromNegativeList(const QString &address, const QString &campaignName);
// "True" or "False"; also takes the address out of the invalid-address log.
QString RemoveFromBouncedList(const QString &address, const QString &campaignName);
bool RemoveFromUnverifiedList(const QString &address, const QString &campaignName);

// The competitor blocker: one address or domain fragment per line, for every campaign.
QString CompetitorListPath();
QStringList ReadCompetitorList(bool *ok = nullptr);
[[nodiscard]] bool WriteCompetitorList(const QStringList &entries);
// Whether any entry, lower-cased, occurs in the lower-cased address.
bool IsBlocked(const QString &address);
// The same with the address and the entries already lower-cased.
bool IsBlockedBy(const QString &address, const QStringList &entries);
bool IsBlockedByLowerCase(const QString &lowerCaseAddress, const QStringList &lowerCaseEntries);
