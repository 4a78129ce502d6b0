#include "lists/ListExport.h"

#include "config/CampaignStore.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"

namespace {

bool needsQuotes(const QString &value)
{
    return value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n'))
        || value.contains(QLatin1Char('\r')) || value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
}

// Output is gathered into blocks of about this size before it is written.
constexpr qsizetype kWriteBlock = 64 * 1024;

} // namespace

QByteArray CsvLine(const QStringList &values)
{
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        if (needsQuotes(values[i]))
            line += QLatin1Char('"') + QString(values[i]).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        else
            line += values[i];
    }
    line += QStringLiteral("\r\n");
    return line.toUtf8();
}

qint64 WriteListCsv(KSTDataSource &list, QIODevice &out)
{
    QByteArray block;
    block.reserve(kWriteBlock + 4096);
    list.MoveFirst();
    QStringList values;
    for (const auto &field : list.Fields())
        values << field->FieldName;
    block += CsvLine(values);
    qint64 rows = 0;
    for (; !list.Eof(); list.MoveNext()) {
        values.clear();
        for (const auto &field : list.Fields())
            values << field->Text();
        block += CsvLine(values);
        ++rows;
        if (block.size() >= kWriteBlock) {
            out.write(block);
            block.clear();
        }
    }
    out.write(block);
    return rows;
}

int WriteCampaignListCsv(const QString &campaignName, const QString &queryName, QIODevice &out, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return 1;
    };
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    const auto campaign = FindByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign)
        return fail(QStringLiteral("There is no campaign named \"%1\".").arg(campaignName));

    KSTDataSource list;
    list.Location = campaign->DatabaseFile;
    list.Table = campaign->DatabaseTable;
    list.DatabaseType = campaign->DatabaseType;
    list.ExtractQueries(campaign->queries);
    const bool wholeList = queryName.isEmpty() || queryName == kNoQueryName;
    if (!wholeList && !list.DoesQueryNameExist(queryName))
        return fail(QStringLiteral("Campaign \"%1\" has no query named \"%2\".").arg(campaign->ListName, queryName));
    const bool opened = wholeList ? list.OpenDtb(campaign->DatabasePassword, campaign->FollowUpAddress)
                                  : list.OpenQuery(queryName, campaign->DatabasePassword, campaign->FollowUpAddress);
    if (!opened)
        return fail(QStringLiteral("The address list of campaign \"%1\" could not be opened.").arg(campaign->ListName));
    if (list.SavePassword()) {
        campaign->DatabasePassword = list.Password().remove(QStringLiteral("; pwd="));
        campaign->SaveToAccess();
    }
    WriteListCsv(list, out);
    list.CloseDatabase();
    return 0;
}
