#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class KSTDataSource;

// The clean-up passes over a campaign's address list, in this order: rows with
// duplicate values in each chosen field, rows with invalid addresses, rows on the
// campaign's negative list. They work through KSTDataSource, so every kind of list that
// can be written is cleaned the same way.
//
// Duplicates: in the address field they are found ignoring letter case, in other fields
// by exact text; the first row of the list keeps its value and later rows holding the
// same are deleted. Rows with no value (null or empty) are not duplicates of each other:
// an empty value says nothing about who the row is.
struct CleanupOptions {
    QStringList duplicateFields;
    bool invalidAddresses = false;
    bool negativeEntries = false;
};

struct CleanupCounts {
    qint64 duplicates = 0;
    qint64 invalid = 0;
    qint64 negative = 0;
    bool cancelled = false;
    QString error;  // a list that would not open, a field it lacks

    qint64 deleted() const { return duplicates + invalid + negative; }
};

// The pass's text line ("Removing invalid addresses. Processing record 5 of 20") and
// where it stands; false cancels: the pass stops and no further pass runs.
using CleanupProgress = std::function<bool(const QString &text, qint64 row, qint64 count)>;

struct CleanupList {
    QString file;
    QString table;
    QString databaseType;
    QString password;
    QString addressField;
    QString campaignName;  // whose negative list applies
};

CleanupCounts CleanUpList(const CleanupList &list, const CleanupOptions &options, const CleanupProgress &progress = {});

// "Orbelle has deleted 3 duplicate records and 1 invalid records and 0 negative entries."
QString CleanupSummary(const CleanupCounts &counts);
