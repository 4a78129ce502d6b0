/*
 * Copies the rows of one data source into another inside a single change set. ImportRecords opens
 * both sides and pairs target fields with source fields, taken from the options or preset by
 * PresetFieldMatches. For each source row it converts values of a different kind through the text
 * form ImportedValue reads, adds a record, and compares record counts to learn whether the row was
 * stored. SaveMessages catches the target's prompts during the loop so they become reasons instead
 * of dialogs. Cancelling through progress, or a failed commit, rolls back every added row.
 */
#include "lists/KSTDataImport.h"

#include "core/Prompts.h"
#include "lists/KSTAccess.h"
#include "lists/KSTDataSource.h"

#include <QDateTime>

#include <algorithm>

namespace {

// One mapped pair, with each name spelled as its own list spells it.
struct Copy {
    QString target;
    QString source;
    FieldDef field;         // the target's column, for converting values of another kind
    bool sameKind = true;   // values go in as they are read
};

// The target's column as the table layer describes it; a list kept elsewhere is
// described by its kind only.
FieldDef targetColumn(KSTDataSource &target, const QString &name)
{
    // An open table gives the exact column definition; otherwise only the kind text from
    // GetFieldType is known.
    if (auto *table = dynamic_cast<KSTAccess *>(target.Implementation()); table && table->Rows().IsOpen()) {
        for (const FieldDef &column : table->Rows().Fields())
            if (column.name.compare(name, Qt::CaseInsensitive) == 0)
                return column;
    }
    const QString kind = target.GetFieldType(name);
    FieldDef column;
    column.name = name;
    // Any kind other than these three becomes Memo, so an unrecognised kind takes the value as
    // text.
    column.type = kind == QLatin1String("Date")      ? FieldType::Date
                : kind == QLatin1String("Boolean") ? FieldType::Boolean
                : kind == QLatin1String("Number")  ? FieldType::Double
                                                   : FieldType::Memo;
    return column;
}

// A read value as the text a file would hold for it, for ImportedValue to read.
QString valueText(const QVariant &value, const FieldDef &field)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        // A midnight time is written as the date alone, so a date-only column reads it back as a
        // date.
        return when.time() == QTime(0, 0) ? when.date().toString(Qt::ISODate)
                                          : when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::Bool:
        // A Boolean going into a text column becomes "Yes" or "No"; into any other kind, "1" or
        // "0".
        if (IsTextFieldType(field.type))
            return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

// Keeps what the target says about a row it cannot store, so that the row is refused with
// that reason instead of a message box for every row. Installed for one import.
class SaveMessages final : public UserPrompts
{
public:
    // Installs itself as the active prompts and restores the previous ones on destruction, so it
    // acts only while in scope; copying is deleted because two copies would restore twice.
    SaveMessages() : m_previous(&Prompts()) { SetPrompts(this); }
    ~SaveMessages() override { SetPrompts(m_previous); }
    SaveMessages(const SaveMessages &) = delete;
    SaveMessages &operator=(const SaveMessages &) = delete;

    PromptAnswer ask(const PromptRequest &request) override
    {
        // Each question is recorded and answered with its safe answer without being shown.
        m_texts << request.text;
        return SafeAnswer(request);
    }
    // A save asks for no input; anything else is not for this import to answer.
    std::optional<QString> input(const InputRequest &request) override { return m_previous->input(request); }

    QString take()
    {
        // Joins what was said about one row and clears it, so the next row starts with no
        // messages.
        const QString text = m_texts.join(QStringLiteral("; "));
        m_texts.clear();
        return text;
    }

private:
    UserPrompts *m_previous;
    QStringList m_texts;
};

void note(QList<RefusedRow> &list, qint64 record, const QString &reason)
{
    // Only the first kListedRefusals entries are listed; callers still count every one.
    if (list.size() < kListedRefusals)
        list << RefusedRow{record, reason};
}

} // namespace

QString KSTDataImport::ProgressText(qint64 row, qint64 count)
{
    return QStringLiteral("Importing record %1 of %2").arg(row).arg(count);
}

DataImportResult KSTDataImport::ImportRecords(KSTDataSource &source, KSTDataSource &target,
                                              const DataImportOptions &options, const DataImportProgress &progress)
{
    DataImportResult result;
    // With no source query the whole source is read.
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
    // The presets are read by position, one per target field, an empty entry meaning no source
    // field.
    if (mapping.isEmpty()) {
        const QStringList presets = PresetFieldMatches(targetFields, sourceFields, options.addressField);
        for (qsizetype i = 0; i < targetFields.size(); ++i)
            mapping << qMakePair(targetFields[i], presets[i]);
    }

    QList<Copy> copies;
    for (const auto &[to, from] : mapping) {
        // Pairs with an empty name on either side are skipped.
        if (from.isEmpty() || to.isEmpty())
            continue;
        const auto targetAt = std::find_if(targetFields.cbegin(), targetFields.cend(),
                                           [&](const QString &name) { return name.compare(to, Qt::CaseInsensitive) == 0; });
        const auto sourceAt = std::find_if(sourceFields.cbegin(), sourceFields.cend(),
                                           [&](const QString &name) { return name.compare(from, Qt::CaseInsensitive) == 0; });
        // One unknown name stops the import before anything is written.
        if (targetAt == targetFields.cend() || sourceAt == sourceFields.cend()) {
            closeBoth();
            result.error = targetAt == targetFields.cend()
                               ? QStringLiteral("The address list has no field named \"%1\".").arg(to)
                               : QStringLiteral("The records to import have no field named \"%1\".").arg(from);
            return result;
        }
        // Values are passed through unconverted only when both sides report the same kind text.
        copies << Copy{*targetAt, *sourceAt, targetColumn(target, *targetAt),
                       source.GetFieldType(*sourceAt) == target.GetFieldType(*targetAt)};
    }
    if (copies.isEmpty()) {
        closeBoth();
        result.error = QStringLiteral("No field of the records to import goes into a field of the address list.");
        return result;
    }

    // The source ends on its first row for the loop, and RecordCount is read after both moves.
    source.MoveLast();
    source.MoveFirst();
    const qint64 count = source.RecordCount();
    // Kept to work out how many records were added once the loop ends.
    const qint64 before = target.RecordCount();
    if (!target.BeginChanges()) {
        closeBoth();
        result.error = QStringLiteral("The address list could not be changed.");
        return result;
    }
    SaveMessages messages;
    for (; !source.Eof(); source.MoveNext()) {
        ++result.read;
        KSTFieldCollection &values = source.Fields();
        QList<QPair<QString, QVariant>> row;
        for (const Copy &copy : copies) {
            const auto field = values.item(copy.source);
            // Missing or null source fields are not pushed, leaving the target's field as the new
            // record has it.
            if (!field || field->IsNull())
                continue;
            QVariant value = field->StoredValue();
            if (!copy.sameKind && !IsEmptyFieldValue(value)) {
                QString reason;
                const std::optional<QVariant> converted = ImportedValue(copy.field, valueText(value, copy.field), &reason);
                // A value that cannot be converted is left out, counted and noted with its reason;
                // the rest of the row is still imported.
                if (!converted) {
                    ++result.valuesLeftOut;
                    note(result.leftOutValues, result.read, reason);
                    continue;
                }
                value = *converted;
            }
            // Apostrophes are replaced only in text values, after any conversion.
            if (options.replaceApostrophes && value.typeId() == QMetaType::QString)
                value = ReplaceApostrophes(value.toString());
            // Values that are empty after conversion are not pushed.
            if (!IsEmptyFieldValue(value))
                row << qMakePair(copy.target, value);
        }
        const auto refuse = [&](const QString &reason) {
            ++result.refused;
            note(result.refusedRows, result.read, reason);
        };
        // A row with nothing to store would only add an empty record.
        if (row.isEmpty()) {
            refuse(QStringLiteral("it holds no values"));
        } else {
            // Update reports nothing, so the change in RecordCount shows whether the row was
            // stored.
            const qint64 rowsBefore = target.RecordCount();
            target.AddNew();
            for (const auto &[name, value] : row)
                target.PushData(name, value);
            target.Update();
            const QString said = messages.take();
            // An unstored row is refused with the target's message, or a general reason if it said
            // nothing; a stored row with a message keeps the row and counts one value left out.
            if (target.RecordCount() == rowsBefore)
                refuse(said.isEmpty() ? QStringLiteral("the list did not store it") : said);
            else if (!said.isEmpty()) {
                ++result.valuesLeftOut;
                note(result.leftOutValues, result.read, said);
            }
        }
        // A false return from progress cancels; since the rows were added after BeginChanges, the
        // rollback removes them all.
        if (progress && !progress(result.read, count)) {
            target.RollbackChanges();
            closeBoth();
            result.cancelled = true;
            result.error = QStringLiteral("The import was cancelled; no record was added.");
            return result;
        }
    }
    // Taken before the commit, while the added rows are counted in the target.
    const qint64 added = target.RecordCount() - before;
    if (!target.CommitChanges()) {
        target.RollbackChanges();
        closeBoth();
        result.error = QStringLiteral("The records could not be stored; no record was added.");
        return result;
    }
    result.added = added;
    result.ok = true;
    closeBoth();
    return result;
}
