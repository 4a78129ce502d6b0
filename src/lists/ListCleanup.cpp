/*
 * Deletes unwanted rows from a campaign's address list in up to three kinds of pass. Each pass is
 * run by a fresh Pass that opens the list, walks every row once through a predicate, deletes the
 * matches together and closes the list again. CleanUpList runs the duplicate passes first (one per
 * chosen field, each with its own SeenValues), then the invalid-address pass, then the
 * negative-list pass, adding each pass's deletions to one CleanupCounts. A cancel from the
 * progress callback or an error stops the remaining passes, and the counts returned still hold
 * what earlier passes deleted.
 */
#include "lists/ListCleanup.h"

#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"
#include "lists/KSTDataSource.h"
#include "lists/SuppressionLists.h"


#include <cstring>
#include <string>
#include <vector>

namespace {

// The values a duplicates pass has seen, each once: their UTF-8 bytes one after another
// in one block, found through an open-addressing table of (hash, place) slots. A million
// addresses cost about 50 bytes each instead of a hashed set's string objects and nodes.
class SeenValues
{
public:
    // Adds the value; false when it was there already.
    bool insert(const QString &value)
    {
        const QByteArray bytes = value.toUtf8();
        // Hashed once here; the hash is kept in the slot so that growing never rehashes the bytes
        // and most mismatches are rejected without a byte comparison.
        const quint64 hash = hashOf(bytes);
        // Keeps the table at most 70% full, and also builds it on the first insert: with no slots,
        // (0 + 1) * 10 > 0. With 1024 slots the 717th value doubles it to 2048 ((716 + 1) * 10 =
        // 7170 > 7168), so the mask below is always one less than a power of two.
        if ((m_used + 1) * 10 > m_slots.size() * 7)
            grow();
        const size_t mask = m_slots.size() - 1;
        // Linear probing from the hash's low bits; the load limit guarantees a free slot, so the
        // loop ends.
        for (size_t at = size_t(hash) & mask;; at = (at + 1) & mask) {
            Slot &slot = m_slots[at];
            if (slot.place == kEmpty) {
                slot.hash = hash;
                slot.place = m_bytes.size();
                const quint32 length = quint32(bytes.size());
                // Each stored value is a 4-byte length in host byte order followed by its UTF-8
                // bytes, and the slot's place points at the length.
                m_bytes.append(reinterpret_cast<const char *>(&length), sizeof length);
                m_bytes.append(bytes.constData(), size_t(bytes.size()));
                ++m_used;
                return true;
            }
            if (slot.hash == hash && equals(slot.place, bytes))
                return false;
        }
    }

private:
    // An offset of all ones marks a free slot, since no stored value can start there.
    static constexpr quint64 kEmpty = ~quint64(0);
    struct Slot {
        quint64 hash = 0;
        quint64 place = kEmpty;   // where the value's length and bytes start
    };

    static quint64 hashOf(const QByteArray &bytes)
    {
        // A byte-at-a-time xor-and-multiply hash; the final shift folds high bits into the low
        // ones that choose the slot.
        quint64 hash = 14695981039346656037ULL;
        for (const char c : bytes)
            hash = (hash ^ quint8(c)) * 1099511628211ULL;
        return hash ^ (hash >> 29);
    }
    bool equals(quint64 place, const QByteArray &bytes) const
    {
        quint32 length;
        std::memcpy(&length, m_bytes.data() + place, sizeof length);
        return length == quint32(bytes.size()) && std::memcmp(m_bytes.data() + place + sizeof length, bytes.constData(), length) == 0;
    }
    void grow()
    {
        // Doubles the slot count (1024 on the first call) and reinserts every used slot by its
        // stored hash; the byte block is not touched, because the places stay valid.
        std::vector<Slot> old(m_slots.empty() ? 1024 : m_slots.size() * 2);
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.place == kEmpty)
                continue;
            size_t at = size_t(slot.hash) & mask;
            while (m_slots[at].place != kEmpty)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    std::string m_bytes;
    size_t m_used = 0;
};

class Pass
{
public:
    Pass(const CleanupList &list, const CleanupProgress &progress, CleanupCounts &counts)
        : m_list(list), m_progress(progress), m_counts(counts)
    {
    }

    // Opens the rows; false (with the error) when the list does not open.
    bool open()
    {
        m_source.Location = m_list.file;
        m_source.Table = m_list.table;
        m_source.DatabaseType = m_list.databaseType;
        if (!m_source.OpenDtb(m_list.password)) {
            m_counts.error = QStringLiteral("The address list could not be opened.");
            return false;
        }
        return true;
    }

    // The column of a field among the rows' fields (case-blind), or -1 with the error.
    qsizetype column(const QString &field)
    {
        const QStringList names = m_source.FieldNames();
        for (qsizetype i = 0; i < names.size(); ++i)
            if (names[i].compare(field, Qt::CaseInsensitive) == 0)
                return i;
        m_counts.error = QStringLiteral("The address list has no field named \"%1\".").arg(field);
        return -1;
    }

    // Visits every row once; deleteRow says which to delete. The rows found are deleted
    // afterwards, by their keys, in one transaction: a few statements instead of one
    // per row. The count of deleted rows.
    qint64 run(const std::function<QString(qint64, qint64)> &describe, const std::function<bool(const QString &)> &deleteRow, qsizetype column)
    {
        m_source.MoveFirst();
        const qint64 count = m_source.RecordCount();
        std::vector<qint64> doomed;
        // Both the count and Eof bound the loop, so it stops even if RecordCount and the rows
        // disagree.
        for (qint64 row = 1; row <= count && !m_source.Eof(); ++row) {
            if (deleteRow(m_source.FieldText(column)))
                doomed.push_back(row - 1);
            m_source.MoveNext();
            // The callback is asked every 1024 rows and at the last one: with 3000 rows it is
            // called at 1024, 2048 and 3000.
            if (m_progress && (row % 1024 == 0 || row == count) && !m_progress(describe(row, count), row, count)) {
                m_counts.cancelled = true;
                break;
            }
        }
        // Rows found before a cancel are deleted too: the summary counts them.
        qint64 deleted = 0;
        if (!doomed.empty()) {
            // A source that cannot begin a transaction still deletes, and then there is nothing to
            // commit.
            const bool begun = m_source.BeginChanges();
            if (m_source.DeleteEntries(doomed) && (!begun || m_source.CommitChanges()))
                deleted = qint64(doomed.size());
            else
                m_counts.error = QStringLiteral("The records could not be deleted.");
        }
        // The source is closed on every path, so the next pass opens the list afresh and sees it
        // after these deletions.
        m_source.CloseDatabase();
        return deleted;
    }

private:
    const CleanupList &m_list;
    const CleanupProgress &m_progress;
    CleanupCounts &m_counts;
    KSTDataSource m_source;
};

} // namespace

CleanupCounts CleanUpList(const CleanupList &list, const CleanupOptions &options, const CleanupProgress &progress)
{
    CleanupCounts counts;
    for (const QString &field : options.duplicateFields) {
        if (field.isEmpty())
            continue;
        Pass pass(list, progress, counts);
        qsizetype column = -1;
        if (!pass.open() || (column = pass.column(field)) < 0)
            return counts;
        // Only the campaign's address field is compared case-blind; the field names themselves are
        // matched ignoring case, as column() does.
        const bool isAddress = field.compare(list.addressField, Qt::CaseInsensitive) == 0;
        SeenValues seen;
        counts.duplicates += pass.run(
            [&field](qint64 row, qint64 count) {
                return QStringLiteral("Removing duplicate values in '%1' %2 of %3").arg(field, QString::number(row), QString::number(count));
            },
            [&seen, isAddress](const QString &value) {
                // Empty values are neither stored nor deleted, so any number of rows without a
                // value survive.
                if (value.isEmpty())
                    return false;
                return !seen.insert(isAddress ? value.toLower() : value);
            },
            column);
        if (counts.cancelled)
            return counts;
    }

    if (options.invalidAddresses) {
        Pass pass(list, progress, counts);
        qsizetype column = -1;
        if (!pass.open() || (column = pass.column(list.addressField)) < 0)
            return counts;
        counts.invalid += pass.run(
            [](qint64 row, qint64 count) {
                return QStringLiteral("Removing invalid addresses. Processing record %1 of %2").arg(row).arg(count);
            },
            [](const QString &address) {
                // A row is deleted when either check rejects its address: IsBadAddress names a
                // problem, or CleanEmailAddress answers its invalid result.
                return !IsBadAddress(address).isEmpty() || CleanEmailAddress(address) == kInvalidAddressResult;
            },
            column);
        if (counts.cancelled)
            return counts;
    }

    if (options.negativeEntries) {
        bool loaded = true;
        // The negative list is read before the address list is opened, so a negative list that
        // cannot be read leaves the address list untouched.
        const SuppressionList negative = SuppressionList::Load(list.campaignName, SuppressionKind::Negative, &loaded);
        if (!loaded) {
            counts.error = QStringLiteral("The negative list of the campaign could not be read.");
            return counts;
        }
        Pass pass(list, progress, counts);
        qsizetype column = -1;
        if (!pass.open() || (column = pass.column(list.addressField)) < 0)
            return counts;
        // No cancel check follows because this is the last pass; a cancel here still sets the flag
        // in counts.
        counts.negative += pass.run(
            [](qint64 row, qint64 count) {
                return QStringLiteral("Removing negative addresses. Processing record %1 of %2").arg(row).arg(count);
            },
            [&negative](const QString &address) { return !address.isEmpty() && negative.Contains(address); }, column);
    }
    return counts;
}

QString CleanupSummary(const CleanupCounts &counts)
{
    // All three counts are shown even when zero, with the same wording for one record as for many.
    return QStringLiteral("Orbelle has deleted %1 duplicate records and %2 invalid records and %3 negative entries.")
        .arg(counts.duplicates)
        .arg(counts.invalid)
        .arg(counts.negative);
}
