/*
 * Builds a plain-text report of one configuration: its path, then each campaign with its list
 * source, key columns, follow-up messages and mailings, then every e-mail account. All output goes
 * through a QTextStream into one QString, which is returned.
 */
#include "config/ConfigurationReport.h"

#include "config/EmailAccounts.h"

#include <QTextStream>

namespace {

// A blank field prints as "(none)", so an empty value still shows in the report.
QString orNone(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("(none)") : text;
}

} // namespace

QString DescribeConfiguration(const QString &path, const CampaignCollection &campaigns)
{
    QString text;
    QTextStream out(&text);
    out << "Configuration: " << path << "\n\n";
    out << "Campaigns: " << campaigns.Count() << "\n";
    for (const auto &campaign : campaigns) {
        out << "  [" << campaign->Identifier << "] " << campaign->ListName << " (" << orNone(campaign->Package) << ")\n";
        out << "      list: " << orNone(campaign->DatabaseFile) << ", table " << orNone(campaign->DatabaseTable)
            << ", type " << orNone(campaign->DatabaseType) << "\n";
        out << "      columns: address " << orNone(campaign->FollowUpAddress) << ", progress "
            << orNone(campaign->FollowUpProgress) << ", next date " << orNone(campaign->NextFollowUp) << "\n";

        // Messages print in the order MessagesByPosition returns them, each prefixed with its own
        // Position value.
        const auto messages = campaign->MessagesByPosition();
        out << "      follow-up messages: " << messages.size() << "\n";
        for (const auto &message : messages)
            out << "        " << message->Position << ". " << message->MsgName << " [" << message->ID << "], interval "
                << message->MsgInterval << " days, weekday delay " << message->WeekdayDelay << "\n";
        out << "      mailings: " << campaign->mMailings.Count() << "\n";
        for (const auto &mailing : campaign->mMailings)
            out << "        " << mailing->MailingName << " [" << mailing->ID << "]: " << orNone(mailing->Status) << "\n";
    }
    // Accounts come from the global AllEmailAccounts, not from the campaigns, so they are listed
    // even when there are no campaigns.
    out << "\nE-mail accounts: " << AllEmailAccounts().Count() << "\n";
    for (const auto &account : AllEmailAccounts()) {
        // Only the default account gets ", default"; the address and user are added only when they
        // are non-empty.
        out << "  [" << account->ID << "] " << account->AccountName << " (" << AccountTypeCaption(account->AccountType)
            << (account->IsDefaultAccount ? ", default" : "") << ")";
        if (!account->EmailAddress.isEmpty())
            out << " " << account->EmailAddress;
        if (!account->User.isEmpty())
            out << ", user " << account->User;
        out << "\n";
    }
    return text;
}
