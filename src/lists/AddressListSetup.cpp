/*
 * Builds a campaign's own address list and edits how a campaign points at its list.
 * CreateDefaultAddressList makes a new list file whose table holds the user's typed fields plus
 * two follow-up columns, and only then rewrites the campaign's list settings to name it.
 * AddressListOptions copies a campaign's settings when it is constructed, lets Choose change the
 * three field roles while keeping them distinct, and writes back only through Accept.
 * StoreDefaultValues saves the campaign right after writing the defaults.
 */
#include "lists/AddressListSetup.h"

#include "core/ErrorReport.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/KSTAccess.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "lists/SuppressionLists.h"
#include "tabledb/JetFile.h"
#include "tabledb/TableDatabase.h"

#include <QDir>

namespace {

QString errorPrefix(int step)
{
    return QStringLiteral("Error %1 in GeneralStuff.CreateDefaultAddressList: ").arg(step);
}

// The column a user field becomes; false for a type the list does not keep.
bool userColumn(const QString &definition, FieldDef &column)
{
    // The text before the separator is the column name and the text after it the type word; a
    // definition without a separator has an empty type, so it matches nothing and is dropped.
    const QString name = definition.section(kConditionPartSeparator, 0, 0).trimmed();
    const QString type = definition.section(kConditionPartSeparator, 1, 1).trimmed();
    static const QList<std::pair<QString, int>> types = {
        {QStringLiteral("Text"), FieldType::Text},       {QStringLiteral("Number"), FieldType::Integer},
        {QStringLiteral("Date"), FieldType::Date},       {QStringLiteral("Yes/No"), FieldType::Boolean},
        {QStringLiteral("Currency"), FieldType::Currency},
    };
    if (name.isEmpty())
        return false;
    // Type words must match one of the five exactly, case included: a field "Age" typed "number"
    // is left out.
    for (const auto &[typeName, code] : types) {
        if (type != typeName)
            continue;
        column = MakeField(name, code);
        // The program's own follow-up columns keep their names; column names are
        // case-blind, so any spelling of them is renamed.
        for (const char *own : {"NextMailingDate", "FollowUpStatus"}) {
            // A user field "followupstatus" becomes "followupstatus1", so it cannot clash with the
            // FollowUpStatus column appended later.
            if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0)
                column.name = name + QLatin1Char('1');
        }
        return true;
    }
    return false;
}

} // namespace

bool CreateDefaultAddressList(FollowUpList &campaign, const QStringList &fieldDefinitions)
{
    const QString file = UniqueFileName(GetInstallationPath() + QDir::separator() + CampaignFilePart(campaign.ListName),
                                        QStringLiteral("mdb"));

    TableDatabase db;
    // A non-empty status means failure: the user sees its description, and it is reported before
    // the campaign changes.
    if (DbStatus status = db.Create(file)) {
        ShowMessage(status->description);
        ReportError(errorPrefix(3), *status);
        return false;
    }
    campaign.DatabaseTable = kNewListTable;

    TableDef table{kNewListTable, {}, {}};
    for (const QString &definition : fieldDefinitions) {
        FieldDef column;
        if (userColumn(definition, column))
            table.fields << column;
    }
    // The follow-up columns come after every user column, so they are the last two names in
    // DatabaseTableList.
    table.fields << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date)
                 << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Single);
    // The two columns added here are the follow-up ones, so the indexed EmailAddress column has to
    // come from the user's fields.
    table.indexes << IndexDef{QStringLiteral("EmailAddress"), {QStringLiteral("EmailAddress")}, false, false, false, true};
    if (DbStatus status = db.CreateTable(table)) {
        ReportError(errorPrefix(2), *status);
        return false;
    }
    db.Close();

    campaign.DatabaseTableList = table.fieldNames();
    campaign.FollowUpAddress = QStringLiteral("EmailAddress");
    campaign.NextFollowUp = QStringLiteral("NextMailingDate");
    campaign.FollowUpProgress = QStringLiteral("FollowUpStatus");
    campaign.DatabaseType.clear();
    campaign.DatabaseFile = file;
    return true;
}

AddressListOptions::AddressListOptions(const FollowUpList &campaign)
    : AllowDuplicates(campaign.AllowDuplicates), UseNegativeList(campaign.UseNegativeList)
{
    m_outlook = ChooseListSourceKind(campaign.DatabaseType, campaign.DatabaseFile) == ListSourceKind::Outlook;
    m_shownFile = campaign.DatabaseFile;
    m_shownTable = campaign.DatabaseTable;
    // Contact-folder texts join folder names with U+0001; the dialog shows them with "/", so
    // "Friends" U+0001 "Work" shows as "Friends/Work".
    if (m_outlook) {
        m_shownFile.replace(QChar(0x0001), QLatin1Char('/'));
        m_shownTable.replace(QChar(0x0001), QLatin1Char('/'));
    }
    const QString connect = KSTAccess::CorrectDBType(campaign.DatabaseType, campaign.DatabaseFile).toLower();
    // An Access file a user brings is read, never written, like text and spreadsheet lists.
    m_readOnlyList = !m_outlook && !campaign.DatabaseFile.isEmpty()
        && (connect.startsWith(QLatin1String("text")) || connect.startsWith(QLatin1String("excel"))
            || (connect.isEmpty() && JetFile::LooksLikeJet(campaign.DatabaseFile)));
    // A read-only list starts with the negative list on, and Accept keeps it on whatever the
    // public flag says later.
    if (m_readOnlyList)
        UseNegativeList = true;
    m_columns = campaign.DatabaseTableList;
    m_fields[int(FieldList::Address)] = campaign.FollowUpAddress;
    m_fields[int(FieldList::Progress)] = m_outlook ? kAutomaticField : campaign.FollowUpProgress;
    m_fields[int(FieldList::NextDate)] = m_outlook ? kAutomaticField : campaign.NextFollowUp;
}

QString AddressListOptions::Field(FieldList list) const
{
    return m_fields[int(list)];
}

bool AddressListOptions::Choose(FieldList list, const QString &column)
{
    if (m_outlook && list != FieldList::Address)
        return false;
    // An empty column never clashes, so a role can always be cleared. With FollowUpStatus as
    // progress, choosing it for the address shows the first message and leaves the address as it
    // was.
    for (int other = 0; other < 3; ++other) {
        if (other == int(list) || column.isEmpty() || m_fields[other] != column)
            continue;
        static const QString messages[3] = {
            QStringLiteral("The mailing adress field must be different from the follow-up progress and the next schedule field!"),
            QStringLiteral("The follow-up progress field must be different from the next schedule and the mailing address field!"),
            QStringLiteral("The next schedule field must be different from the follow-up progress and the mailing address field!"),
        };
        ShowMessage(messages[int(list)]);
        return false;
    }
    m_fields[int(list)] = column;
    return true;
}

bool AddressListOptions::Accept(FollowUpList &campaign) const
{
    const auto refuse = [](const QString &text) {
        Prompts().ask({text, PromptIcon::Warning, PromptButtons::Ok, kProductName, std::nullopt});
        return false;
    };
    if (m_shownFile.isEmpty() || (m_shownTable.isEmpty() && !m_outlook))
        return refuse(QStringLiteral("You have not selected a data source. Please click on 'Select' to select a datasource."));
    if (m_fields[int(FieldList::Address)].isEmpty())
        return refuse(QStringLiteral("Please select the field that contains the recipient's email address."));
    // Nothing in the campaign changes until both checks pass; for contact folders the follow-up
    // roles written are the automatic markers set in the constructor.
    campaign.FollowUpAddress = m_fields[int(FieldList::Address)];
    campaign.FollowUpProgress = m_fields[int(FieldList::Progress)];
    campaign.NextFollowUp = m_fields[int(FieldList::NextDate)];
    campaign.AllowDuplicates = AllowDuplicates;
    campaign.UseNegativeList = m_readOnlyList || UseNegativeList;
    return true;
}

QList<DefaultValueRow> DefaultValueRows(const FollowUpList &campaign, const QStringList &columns)
{
    const QMap<QString, QString> defaults = campaign.RetrieveDefaultValues();
    QList<DefaultValueRow> rows;
    for (const QString &column : columns)
        rows << DefaultValueRow{column, defaults.value(column)};
    return rows;
}

void StoreDefaultValues(FollowUpList &campaign, const QList<DefaultValueRow> &rows)
{
    QStringList columns;
    QList<QString> values;
    for (const DefaultValueRow &row : rows) {
        columns << row.column;
        values << row.value;
    }
    // Columns and values stay paired by position, and the stored defaults are replaced outright,
    // so a column missing from rows loses its default.
    campaign.DefaultValues = SerializeDefaultValues(columns, values);
    campaign.SaveToAccess();
}
