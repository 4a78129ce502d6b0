#include "lists/KSTDataImport.h"

#include "lists/KSTDataSource.h"

#include <algorithm>

namespace {

struct Copy {
    QString target;
    QString source;
};

} // namespace

QString KSTDataImport::ProgressText(qint64 row, qint64 count)
{
    return QStringLiteral("Importing record %1 of %2").arg(row).arg(count);
}

DataImportResult KSTDataImport::ImportRecords(KSTDataSource &source, KSTDataSource &target,
                                              const DataImportOptions &options, const DataImportProgress &progress)
{
    DataImportResult result;
    const bool sourceOpen = options.sourceQuery.isEmpty() ? source.OpenDtb(options.sourcePassword)
                                                          : source.OpenQuery(options.sourceQuery, options.sourcePassword);
    if (!sourceOpen) {
        result.error = QStringLiteral("The records to import could not be read.");
        return result;
    }
    if (!target.OpenDtb(options.targetPassword)) {
        source.CloseDatabase();
        result.error = QStringLiteral("The address list could not be opened.");
        return result;
    }
    const auto closeBoth = [&] {
        source.CloseDatabase();
        target.CloseDatabase();
    };
    if (target.IsReadOnly()) {
        closeBoth();
        result.error = QStringLiteral("This address list cannot be changed; records can only be imported into a list that can be written.");
        return result;
    }

    const QStringList targetFields = target.FieldNames();
    const QStringList sourceFields = source.FieldNames();
    FieldMapping mapping = options.mapping;
    if (mapping.isEmpty()) {
        const QStringList presets = PresetFieldMatches(targetFields, sourceFields, options.addressField);
        for (qsizetype i = 0; i < targetFields.size(); ++i)
            mapping << qMakePair(targetFields[i], presets[i]);
    }

    QList<Copy> copies;
    for (const auto &[to, from] : mapping) {
        if (from.isEmpty() || to.isEmpty())
            continue;
        const auto targetAt = std::find_if(targetFields.cbegin(), targetFields.cend(),
                                           [&](const QString &name) { return name.compare(to, Qt::CaseInsensitive) == 0; });
        const auto sourceAt = std::find_if(sourceFields.cbegin(), sourceFields.cend(),
                                           [&](const QString &name) { return name.compare(from, Qt::CaseInsensitive) == 0; });
        if (targetAt == targetFields.cend() || sourceAt == sourceFields.cend()) {
            closeBoth();
            result.error = targetAt == targetFields.cend()
                               ? QStringLiteral("The address list has no field named \"%1\".").arg(to)
                               : QStringLiteral("The records to import have no field named \"%1\".").arg(from);
            return result;
        }
        if (source.GetFieldType(*sourceAt) != target.GetFieldType(*targetAt)) {
            result.skippedFields << *targetAt + QStringLiteral(" <- ") + *sourceAt;
            continue;
        }
        copies << Copy{*targetAt, *sourceAt};
    }
    if (copies.isEmpty()) {
        closeBoth();
        result.error = QStringLiteral("No field of the records to import goes into a field of the address list.");
        return result;
    }

    source.MoveLast();
    source.MoveFirst();
    const qint64 count = source.RecordCount();
    const qint64 before = target.RecordCount();
    if (!target.BeginChanges()) {
        closeBoth();
        result.error = QStringLiteral("The address list could not be changed.");
        return result;
    }
    for (; !source.Eof(); source.MoveNext()) {
        ++result.read;
        KSTFieldCollection &values = source.Fields();
        QList<QPair<QString, QVariant>> row;
        for (const Copy &copy : copies) {
            const auto field = values.item(copy.source);
            if (!field || field->IsNull())
                continue;
            QVariant value = field->StoredValue();
            if (options.replaceApostrophes && value.typeId() == QMetaType::QString)
                value = ReplaceApostrophes(value.toString());
            if (!IsEmptyFieldValue(value))
                row << qMakePair(copy.target, value);
        }
        // A row with nothing to store would only add an empty record.
        if (!row.isEmpty()) {
            target.AddNew();
            for (const auto &[name, value] : row)
                target.PushData(name, value);
            target.Update();
        }
        if (progress && !progress(result.read, count)) {
            target.RollbackChanges();
            closeBoth();
            result.cancelled = true;
            result.error = QStringLiteral("The import was cancelled; no record was added.");
            return result;
        }
    }
    const qint64 added = target.RecordCount() - before;
    if (!target.CommitChanges()) {
        target.RollbackChanges();
        closeBoth();
        result.error = QStringLiteral("The records could not be stored; no record was added.");
        return result;
    }
    result.added = added;
    result.refused = result.read - added;
    result.ok = true;
    closeBoth();
    return result;
}
