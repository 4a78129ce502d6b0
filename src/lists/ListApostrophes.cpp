#include "lists/ListApostrophes.h"

#include "lists/FieldMatching.h"
#include "lists/KSTDataSource.h"

// Replaces the apostrophes in every text value of a list inside one set of changes, counting the
// fields it fixed, and reports progress per record.
ApostropheCounts ReplaceApostrophesInList(const CleanupList &list, const CleanupProgress &progress)
{
    ApostropheCounts counts;
    KSTDataSource source;
    source.Location = list.file;
    source.Table = list.table;
    source.DatabaseType = list.databaseType;
    if (!source.OpenDtb(list.password)) {
        counts.error = QStringLiteral("The address list could not be opened.");
        return counts;
    }
    // Goes to the last row and back before the count is read, so that RecordCount is taken after
    // the whole list has been walked to its end.
    source.MoveLast();
    source.MoveFirst();
    const qint64 count = source.RecordCount();
    source.BeginChanges();
    qint64 row = 0;
    for (; !source.Eof(); source.MoveNext()) {
        ++row;
        QStringList names;
        // Only text values that hold an apostrophe are collected. Their names are gathered before
        // Edit, and each field is looked up again by name afterwards.
        for (const auto &field : source.Fields()) {
            const QVariant &value = field->StoredValue();
            if (value.typeId() == QMetaType::QString && value.toString().contains(QLatin1Char('\'')))
                names << field->FieldName;
        }
        if (!names.isEmpty() && source.Edit()) {
            KSTFieldCollection &fields = source.Fields();
            for (const QString &name : names) {
                const auto field = fields.item(name);
                field->SetValue(ReplaceApostrophes(field->StoredValue().toString()));
                field->Changed = true;
            }
            source.Update();
            // The count is of fields, not of rows: a row with two changed fields adds 2.
            counts.fixed += names.size();
        }
        if (progress
            && !progress(QStringLiteral("Removing invalid addresses. Processing record %1 of %2").arg(row).arg(count), row, count)) {
            // A cancel leaves the loop but still reaches CommitChanges, so the rows done so far
            // are stored.
            counts.cancelled = true;
            break;
        }
    }
    // Nothing counts as fixed unless it was stored: closing undoes the open changes.
    if (!source.CommitChanges()) {
        counts.fixed = 0;
        counts.error = QStringLiteral("The changes could not be stored in the address list.");
    }
    source.CloseDatabase();
    return counts;
}
