// Saving, deleting and loading campaigns with their messages, mailings and accounts.
#include "config/CampaignStore.h"

#include "config/ConfigRow.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/MessageStore.h"
#include "config/TextConfigurationFile.h"

#include "core/Secrets.h"
#include "tabledb/OdbcEngine.h"
#include "core/Settings.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Table the campaign rows are saved to; LoadListsFromAccess selects from the same name.
const QString kCampaignTable = QStringLiteral("Campaigns");
// DatabaseType value for which a campaign's column list comes from the program settings instead of
// its own row.
const QString kActDatabase = QStringLiteral("ACT! Database");

// Stored list forms: every item followed by ";" (column names) or a line feed (form keys).
QString joinedWithEnds(const QStringList &items, QChar end)
{
    // Each item gets a terminator, not a separator: {"A","B"} with ';' gives "A;B;", and an empty
    // list gives an empty text. The two readers below expect this form.
    QString text;
    for (const QString &item : items)
        text += item + end;
    return text;
}

QStringList columnsFromStored(const QString &text)
{
    QStringList columns;
    // Reading stops at the first empty piece: "A;B;" gives {A,B}, "A;;B;" gives only {A}, and an
    // empty text gives no columns.
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        if (piece.isEmpty())
            break;
        columns.append(piece);
    }
    return columns;
}

QStringList linesFromStored(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // Only the one empty item left by the last line feed is dropped: "k1\nk2\n" gives {k1,k2}, an
    // empty text gives an empty list, and empty lines in the middle stay.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void reportLoadError(const ErrorInfo &error)
{
    // Every load error is reported under the name LoadListsFromAccess, also when it comes from a
    // nested row loop.
    ReportError(ErrorInPrefix(QStringLiteral("GeneralStuff"), QStringLiteral("LoadListsFromAccess")), error);
}

} // namespace

std::shared_ptr<FollowUpList> CampaignFromRow(const ConfigRowReader &row)
{
    // Reads one Campaigns row into a new campaign. Its messages and mailings are not read here;
    // LoadListsFromAccess adds them afterwards.
    auto c = std::make_shared<FollowUpList>();
    c->ListName = row.text(QStringLiteral("ListName"));
    c->DatabaseFile = row.text(QStringLiteral("DatabaseFile"));
    c->DatabaseTable = row.text(QStringLiteral("DatabaseTable"));
    c->FollowUpProgress = row.text(QStringLiteral("FollowUpProgress"));
    c->FollowUpAddress = row.text(QStringLiteral("FollowUpAddress"));
    c->NextFollowUp = row.text(QStringLiteral("NextFollowUp"));
    c->DatabaseType = row.text(QStringLiteral("DatabaseType"));
    c->SubjectToSubscribe = row.text(QStringLiteral("SubjectToSubscribe"));
    c->SubjectToUnsubscribe = row.text(QStringLiteral("SubjectToUnsubscribe"));
    c->Package = row.text(QStringLiteral("Package"));
    c->UseNegativeList = row.flag(QStringLiteral("UseNegativeList"));
    c->UseDefaultEmail = row.flag(QStringLiteral("UseDefaultEmail"));
    c->UsePop3 = row.flag(QStringLiteral("UsePop3"));
    c->usesmtp = row.flag(QStringLiteral("usesmtp"));
    c->pop3Server = row.text(QStringLiteral("pop3Server"));
    c->pop3User = row.text(QStringLiteral("pop3User"));
    // Password columns are read through RevealSecret, the counterpart of the ProtectSecret that
    // SaveToAccess writes them with.
    c->pop3Pwd = RevealSecret(row.text(QStringLiteral("pop3Pwd")));
    c->SmtpUser = row.text(QStringLiteral("SmtpUser"));
    c->SMTPServer = row.text(QStringLiteral("SmtpServer"));
    c->SmtpPwd = RevealSecret(row.text(QStringLiteral("SmtpPwd")));
    c->POP3Timeout = row.number(QStringLiteral("POP3Timeout"));
    c->DeleteEmails = row.flag(QStringLiteral("DeleteEmails"));
    c->ReceiveMAPI = row.flag(QStringLiteral("ReceiveMAPI"));
    c->MAPIProfile = row.text(QStringLiteral("MAPIProfile"));
    c->SendMAPI = row.flag(QStringLiteral("SendMAPI"));
    c->SendOutlook = row.flag(QStringLiteral("SendOutlook"));
    c->SmtpEncoding = row.text(QStringLiteral("SmtpEncoding"));
    c->SmtpReplyAddress = row.text(QStringLiteral("SmtpReplyAddress"));
    c->SendOutlookFolder = row.text(QStringLiteral("SendOutlookFolder"));
    c->DefaultValues = row.text(QStringLiteral("DefaultValues"));
    c->UseDefaultEmailDelivery = row.flag(QStringLiteral("UseDefaultEmailDelivery"));
    c->SubscribeToLine = row.text(QStringLiteral("SubscribeToLine"));
    c->SubscribeMessageKeywords = row.text(QStringLiteral("SubscribeMessageKeywords"));
    c->UnsubscribeToLine = row.text(QStringLiteral("UnsubscribeToLine"));
    c->UnsubscribeMessageKeywords = row.text(QStringLiteral("UnsubscribeMessageKeywords"));
    c->SmtpEmailAddress = row.text(QStringLiteral("SmtpEmailAddress"));
    c->DatabasePassword = RevealSecret(row.text(QStringLiteral("DatabasePassword")), OlderSecretForm::Plain);
    c->queries = row.text(QStringLiteral("queries"));
    c->useOutlook = row.flag(QStringLiteral("useOutlook"));
    c->OutlookInboxFolder = row.text(QStringLiteral("OutlookInboxFolder"));
    c->VerifyPop = row.flag(QStringLiteral("VerifyPOP"));
    c->RepeatFUSequence = row.flag(QStringLiteral("RepeatFU"));
    c->UseDirectDelivery = row.flag(QStringLiteral("UseDirectDelivery"));
    c->UseDoubleOptIn = row.flag(QStringLiteral("UseDoubleOptIn"));
    c->RSSTitle = row.text(QStringLiteral("RSSTitle"));
    c->RSSDescription = row.text(QStringLiteral("RSSDescription"));
    c->RSSURL = row.text(QStringLiteral("RSSURL"));
    c->RSSCategory = row.text(QStringLiteral("RSSCategory"));
    c->RSSHomepage = row.text(QStringLiteral("RSSHomepage"));
    c->AllowDuplicates = row.flag(QStringLiteral("AllowDuplicates"));
    c->SmtpPopServer = row.text(QStringLiteral("SmtpPOPServer"));
    c->SmtpPopUser = row.text(QStringLiteral("SmtpPOPUser"));
    c->SmtpPopPassword = RevealSecret(row.text(QStringLiteral("SmtpPOPPwd")));
    c->SkyvernUser = row.text(QStringLiteral("SkyvernUser"));
    c->SkyvernPwd = RevealSecret(row.text(QStringLiteral("SkyvernPwd")), OlderSecretForm::Plain);
    c->useSkyvern = row.flag(QStringLiteral("useSkyvern"));
    c->useEudora = row.flag(QStringLiteral("useEudora"));
    c->SendEudora = row.flag(QStringLiteral("SendEudora"));
    c->EudoraInboxFolder = row.text(QStringLiteral("EudoraInboxFolder"));
    c->SkyvernEmail = row.text(QStringLiteral("SkyvernEmail"));
    // The row's ID becomes Identifier, the value the campaign's messages and mailings carry as
    // their Owner.
    c->Identifier = row.number(QStringLiteral("ID"));
    c->EmailAccountForRemovals = row.number(QStringLiteral("EmailAccountForRemovals"));
    c->EmailAccountForSubscriptions = row.number(QStringLiteral("EmailAccountForSubscriptions"));
    c->EmailFolderForSubscriptions = row.text(QStringLiteral("EmailFolderForSubscriptions"));
    c->EmailFolderForRemovals = row.text(QStringLiteral("EmailFolderForRemovals"));
    c->HandleDuplicateMode = row.number(QStringLiteral("HandleDuplicateMode"));
    c->HandleDuplicateField = row.text(QStringLiteral("HandleDuplicateField"));
    c->ExtractEmailAddressField = row.text(QStringLiteral("ExtractEmailAddressField"));
    c->ExtractSenderNameField = row.text(QStringLiteral("ExtractSenderNameField"));

    // For an ACT! database the chosen columns come from a program setting shared by all such
    // campaigns, with EmailAddress, FirstName and LastName when none is saved. For any other type
    // they come from the row. Both are read as ";"-terminated lists.
    c->DatabaseTableList = c->DatabaseType == kActDatabase
        ? columnsFromStored(GetSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("SelectedFields"),
                                       QStringLiteral("EmailAddress;FirstName;LastName;")))
        : columnsFromStored(row.text(QStringLiteral("DatabaseTableList")));
    c->FormHandler.Delimiter = row.text(QStringLiteral("FormHandlerDelimiter"));
    c->FormHandler.isActivated = row.flag(QStringLiteral("FormHandlerActivated"));
    // Form keys and variables are stored one per line; see linesFromStored.
    c->FormHandler.theKeys = linesFromStored(row.text(QStringLiteral("FormHandlerKeys")));
    c->FormHandler.theVariables = linesFromStored(row.text(QStringLiteral("FormHandlerVars")));
    return c;
}

namespace {

// The rows of a SELECT, one callback per row; false after a reported error.
template <typename OnRow>
bool forEachRow(TableDatabase &database, const QString &select, OnRow onRow)
{
    Recordset rows;
    // A failed open is reported here and no row callback runs, so callers only learn false.
    if (DbStatus status = database.OpenRecordset(select, rows, true)) {
        reportLoadError(*status);
        return false;
    }
    // The EOF test before each step leaves MoveNext nothing to fail on.
    for (; !rows.IsEOF(); (void)rows.MoveNext())
        onRow(rows);
    return true;
}

} // namespace

bool FollowUpList::SaveToAccess()
{
    // A server list's password never stays in its connect text: it moves to the
    // list password, which is stored encrypted.
    if (DatabaseType.startsWith(QLatin1String("ODBC"), Qt::CaseInsensitive)) {
        // When the connect text carries a password, DatabaseType is replaced by the text without
        // it. That password fills DatabasePassword only when it is empty, so an existing list
        // password wins.
        const OdbcConnectText split = SplitOdbcPassword(DatabaseType);
        if (!split.password.isEmpty()) {
            DatabaseType = split.connect;
            if (DatabasePassword.isEmpty())
                DatabasePassword = split.password;
        }
    }
    // SaveConfigRow takes the ID by reference. With 0, or with an ID that has no row, it adds a
    // row and gives back the engine's new key. On failure id keeps its old value, so Identifier is
    // unchanged.
    qint32 id = Identifier;
    const DbStatus status = SaveConfigRow(kCampaignTable, id, [this](Recordset &row) {
        // A non-empty status() makes SaveConfigRow roll back, so the row is not saved.
        return ConfigRowWriter(row)
            (QStringLiteral("ListName"), ListName)(QStringLiteral("Package"), Package)
            (QStringLiteral("DatabaseFile"), DatabaseFile)(QStringLiteral("DatabaseTable"), DatabaseTable)
            (QStringLiteral("DatabasePassword"), ProtectSecret(DatabasePassword))
            (QStringLiteral("DatabaseType"), DatabaseType)(QStringLiteral("queries"), queries)
            (QStringLiteral("FollowUpAddress"), FollowUpAddress)(QStringLiteral("FollowUpProgress"), FollowUpProgress)
            (QStringLiteral("NextFollowUp"), NextFollowUp)(QStringLiteral("UseNegativeList"), UseNegativeList)
            (QStringLiteral("SubjectToSubscribe"), SubjectToSubscribe)
            (QStringLiteral("SubjectToUnsubscribe"), SubjectToUnsubscribe)
            (QStringLiteral("SubscribeMessageKeywords"), SubscribeMessageKeywords)
            (QStringLiteral("SubscribeToLine"), SubscribeToLine)
            (QStringLiteral("UnsubscribeMessageKeywords"), UnsubscribeMessageKeywords)
            (QStringLiteral("UnsubscribeToLine"), UnsubscribeToLine)(QStringLiteral("UseDoubleOptIn"), UseDoubleOptIn)
            (QStringLiteral("DeleteEmails"), DeleteEmails)(QStringLiteral("RepeatFU"), RepeatFUSequence)
            (QStringLiteral("DefaultValues"), DefaultValues)(QStringLiteral("AllowDuplicates"), AllowDuplicates)
            (QStringLiteral("DatabaseTableList"), joinedWithEnds(DatabaseTableList, QLatin1Char(';')))
            (QStringLiteral("FormHandlerDelimiter"), FormHandler.Delimiter)
            (QStringLiteral("FormHandlerActivated"), FormHandler.isActivated)
            (QStringLiteral("FormHandlerKeys"), joinedWithEnds(FormHandler.theKeys, QLatin1Char('\n')))
            (QStringLiteral("FormHandlerVars"), joinedWithEnds(FormHandler.theVariables, QLatin1Char('\n')))
            (QStringLiteral("UsePop3"), UsePop3)(QStringLiteral("useOutlook"), useOutlook)
            (QStringLiteral("useEudora"), useEudora)(QStringLiteral("ReceiveMAPI"), ReceiveMAPI)
            (QStringLiteral("OutlookInboxFolder"), OutlookInboxFolder)
            (QStringLiteral("pop3Pwd"), ProtectSecret(pop3Pwd))(QStringLiteral("pop3Server"), pop3Server)
            (QStringLiteral("pop3User"), pop3User)(QStringLiteral("POP3Timeout"), POP3Timeout)
            (QStringLiteral("EmailAccountForRemovals"), EmailAccountForRemovals)
            (QStringLiteral("EmailAccountForSubscriptions"), EmailAccountForSubscriptions)
            (QStringLiteral("EmailFolderForRemovals"), EmailFolderForRemovals)
            (QStringLiteral("EmailFolderForSubscriptions"), EmailFolderForSubscriptions)
            (QStringLiteral("HandleDuplicateMode"), HandleDuplicateMode)
            (QStringLiteral("HandleDuplicateField"), HandleDuplicateField)
            (QStringLiteral("ExtractEmailAddressField"), ExtractEmailAddressField)
            (QStringLiteral("ExtractSenderNameField"), ExtractSenderNameField)
            (QStringLiteral("SmtpPOPServer"), SmtpPopServer)(QStringLiteral("SmtpPOPUser"), SmtpPopUser)
            (QStringLiteral("SmtpPOPPwd"), ProtectSecret(SmtpPopPassword))
            .status();
    });
    Identifier = id;
    if (status)
        ReportError(ErrorInPrefix(QStringLiteral("FollowUpList"), QStringLiteral("SaveToAccess")), *status);
    // True on success; a failure has already been reported to the user.
    return !status;
}

bool FollowUpList::DeleteFromAccess()
{
    // A campaign without a positive ID was never saved, so there is nothing to delete and this
    // counts as success.
    if (Identifier <= 0)
        return true;
    // The campaign goes with its mailings and messages, or nothing goes.
    const QString id = QString::number(Identifier);
    const DbStatus status = RunConfigTransaction([&id](TableDatabase &database) -> DbStatus {
        // Owner is the campaign ID in both child tables. The first statement that fails ends the
        // loop, and its error is the result.
        for (const QString &statement : {QStringLiteral("DELETE FROM [Campaigns] WHERE [ID] = ") + id,
                                         QStringLiteral("DELETE FROM [Mailings] WHERE [Owner] = ") + id,
                                         QStringLiteral("DELETE FROM [FollowUpMessages] WHERE [Owner] = ") + id}) {
            if (DbStatus s = database.Execute(statement).error)
                return s;
        }
        return std::nullopt;
    });
    if (status)
        ReportError(ErrorInPrefix(QStringLiteral("FollowUpList"), QStringLiteral("DeleteFromAccess")), *status);
    return !status;
}

void LoadListsFromAccess(CampaignCollection &campaigns, const QString &databasePath)
{
    // Nothing is loaded unless the schema could be checked and completed; on failure campaigns
    // stays as it was.
    if (!InitializeConfigDatabase(databasePath))
        return;
    TableDatabase database;
    if (DbStatus status = database.Open(databasePath, ConfigOpenOptions())) {
        reportLoadError(*status);
        return;
    }
    // Each campaign's messages and mailings are read by Owner before the campaign is added. A
    // child SELECT that fails is reported and leaves that campaign without those rows, but loading
    // goes on.
    forEachRow(database, QStringLiteral("SELECT * FROM [Campaigns]"), [&](const Recordset &row) {
        auto campaign = CampaignFromRow(row);
        const QString owner = QString::number(campaign->Identifier);
        forEachRow(database, QStringLiteral("SELECT * FROM [FollowUpMessages] WHERE [Owner] = ") + owner,
                   [&](const Recordset &messageRow) {
                       auto message = FollowUpMailFromRow(messageRow, campaign->Identifier);
                       // Messages are keyed by FollowUpKey of their ID, the same form
                       // rekeyByIdentity gives a text configuration once it is saved.
                       campaign->mCol.Add(message, FollowUpKey(message->ID));
                   });
        forEachRow(database, QStringLiteral("SELECT * FROM [Mailings] WHERE [Owner] = ") + owner,
                   [&](const Recordset &mailingRow) { campaign->AddMailing(MailingFromRow(mailingRow, campaign->Identifier)); });
        // Parent is set to the caller's collection, which each campaign is then added to under
        // CampaignKey of its ID.
        campaign->Parent = &campaigns;
        campaigns.Add(campaign, CampaignKey(campaign->Identifier));
    });

    // Accounts are gathered in a local collection first. AllEmailAccounts is replaced in one step,
    // and only when at least one account joined.
    EmailAccountCollection accounts;
    QStringList mailProgramTypesSeen;
    std::vector<std::shared_ptr<KSTEmailAccount>> inClear;
    forEachRow(database, QStringLiteral("SELECT * FROM [EmailAccounts]"), [&](const Recordset &row) {
        auto account = EmailAccountFromRow(row);
        // A password counts as in clear when the stored text is not empty and not in the protected
        // form; an empty password needs no new save.
        const auto clear = [&row](const char *column) {
            const QString stored = ConfigRowReader(row).text(QLatin1String(column));
            return !stored.isEmpty() && !IsProtectedSecret(stored);
        };
        if (clear("Pwd") || clear("pop3Pwd"))
            inClear.push_back(account);
        // JoinsLoadedAccounts decides on each account, with mailProgramTypesSeen kept across rows
        // for it. An account with a password in clear is queued for saving even when it does not
        // join.
        if (JoinsLoadedAccounts(*account, mailProgramTypesSeen))
            accounts.Add(account, AccountKey(account->ID));
    });
    // Passwords an older version stored in clear are stored encrypted from now on.
    // (Not when nothing can be encrypted here: saving would lose the password.)
    if (IsProtectedSecret(ProtectSecret(QStringLiteral("probe")))) {
        for (const auto &account : inClear)
            account->SaveToAccess();
    }
    if (!accounts.isEmpty())
        AllEmailAccounts() = accounts;
}

std::optional<ErrorInfo> CampaignConfiguration::LoadFromDatabase(const QString &path)
{
    // LoadListsFromAccess reports its own errors, so this always returns no error.
    LoadListsFromAccess(m_campaigns, path);
    return std::nullopt;
}

std::optional<ErrorInfo> CampaignConfiguration::LoadTextConfiguration(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives error 53 when it does not exist and 75 when it exists;
    // nothing is added to the collection then.
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(path))
            return ErrorInfo{53, QStringLiteral("File not found")};
        return ErrorInfo{75, QStringLiteral("Path/File access error")};
    }
    const TextConfigurationRead read = ReadTextConfiguration(file.readAll(), path);
    // A configuration that reads only in part is not taken: converting it would make the
    // lost part's absence permanent.
    if (read.error)
        return read.error;
    // Campaigns keep the keys the text reader gave them, and each one's Parent is set to this
    // configuration's collection.
    for (qsizetype i = 0; i < read.campaigns.Count(); ++i) {
        const auto campaign = read.campaigns.item(i);
        campaign->Parent = &m_campaigns;
        m_campaigns.Add(campaign, read.campaigns.KeyAt(i));
    }
    // Until SaveToDatabase runs, this marks that the keys are not yet built from IDs.
    m_keyedByText = true;
    return std::nullopt;
}

void CampaignConfiguration::InitEmailAccounts()
{
    ::InitEmailAccounts(m_campaigns);
}

std::optional<ErrorInfo> CampaignConfiguration::SaveToDatabase()
{
    // Each campaign is saved before its children, because saving gives a new campaign its
    // Identifier, which each message and mailing then takes as Owner.
    for (const auto &campaign : m_campaigns) {
        campaign->SaveToAccess();
        for (const auto &message : campaign->mCol) {
            message->Owner = campaign->Identifier;
            message->SaveToAccess();
        }
        for (const auto &mailing : campaign->mMailings) {
            mailing->Owner = campaign->Identifier;
            mailing->SaveToAccess();
        }
    }
    // Every account is saved too. The results of the saves are not looked at, and this returns no
    // error whatever they give back.
    for (const auto &account : AllEmailAccounts())
        account->SaveToAccess();
    // Rekeying comes after every save, once all the IDs that the new keys are built from are set.
    if (m_keyedByText)
        rekeyByIdentity();
    return std::nullopt;
}

// Campaigns read from a text configuration are keyed by name or running number; once
// saved they are found by their IDs like every loaded campaign.
void CampaignConfiguration::rekeyByIdentity()
{
    // Builds a copy of a collection keyed by keyOf. If Add refuses any key, the original
    // collection is returned unchanged, so each collection is rekeyed wholly or not at all.
    const auto rekeyed = [](const auto &collection, auto keyOf) {
        std::remove_cvref_t<decltype(collection)> copy;
        for (const auto &item : collection) {
            if (!copy.Add(item, keyOf(*item)))
                return collection;
        }
        return copy;
    };
    // Each campaign's message and mailing collections are replaced through the shared pointer
    // before the campaign collection itself is rekeyed.
    for (const auto &campaign : m_campaigns) {
        campaign->mCol = rekeyed(campaign->mCol, [](const FollowUpMail &m) { return FollowUpKey(m.ID); });
        campaign->mMailings = rekeyed(campaign->mMailings, [](const KSTMailing &m) { return MailingKey(m.ID); });
    }
    // Example: a campaign keyed by its name "News" with Identifier 7 ends up under CampaignKey(7).
    m_campaigns = rekeyed(m_campaigns, [](const FollowUpList &c) { return CampaignKey(c.Identifier); });
    // Cleared even when a collection kept its old keys because its rekeying was refused.
    m_keyedByText = false;
}
