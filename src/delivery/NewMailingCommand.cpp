/*
 * Creates a mailing from the command line: the options are checked, turned into a DeliveryChoice
 * and a message, and handed to CreateMailing. The cheap checks run first (name, subject, text,
 * delivery options), then files are read from disk, and only then are campaigns, queries and
 * accounts loaded. A command line that cannot describe a whole mailing returns 2 before anything
 * is loaded. Problems with files, campaign, query, account or storage return 1. Every failure
 * writes one reason to err.
 */
#include "delivery/NewMailingCommand.h"

#include "config/CampaignStore.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/KSTMailing.h"
#include "delivery/MailingCreation.h"
#include "lists/KSTDataSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Shared by --at and --start. The format has neither seconds nor a zone, so a parsed value is read
// as local time.
const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// The sender the editor would choose: the default account among the delivery-service
// accounts, else the last of them.
std::shared_ptr<KSTEmailAccount> senderAccount()
{
    // Only delivery-service accounts count. A default one is returned at once; otherwise the loop
    // ends holding the last such account, or nullptr when there is none.
    std::shared_ptr<KSTEmailAccount> chosen;
    for (const auto &account : AllEmailAccounts()) {
        if (account->AccountType != kAccountTypeSkyvern)
            continue;
        if (account->IsDefaultAccount)
            return account;
        chosen = account;
    }
    return chosen;
}

bool readText(const QString &path, QString &text, QTextStream &err)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "orbelle: cannot read \"" << path << "\": " << file.errorString() << '\n';
        return false;
    }
    // The file's bytes are read as UTF-8, whatever their own encoding.
    text = QString::fromUtf8(file.readAll());
    return true;
}

bool localTime(const QString &option, const QString &text, QDateTime &when, QTextStream &err)
{
    // Surrounding spaces are dropped before parsing. A text that does not match the format gives
    // an invalid QDateTime, which is the failure case.
    when = QDateTime::fromString(text.trimmed(), kDateTimeFormat);
    if (when.isValid())
        return true;
    err << "orbelle: " << option << " takes a local date and time as \"yyyy-MM-dd HH:mm\", not \"" << text << "\"\n";
    return false;
}

// The delivery choice the options describe; false with the reason on err.
bool deliveryChoiceOf(const NewMailingOptions &options, DeliveryChoice &choice, QTextStream &err)
{
    // --spread counts as given only when its value is nonempty.
    const bool spread = !options.spreadDays.isEmpty();
    // --at excludes both spread options, so --at together with --start alone is refused here,
    // before the pairing check below.
    if (!options.at.isEmpty() && (spread || !options.start.isEmpty())) {
        err << "orbelle: give either --at or --spread with --start, not both\n";
        return false;
    }
    // Spread and start must be both present or both absent; comparing the two truth values catches
    // either half given alone.
    if (spread != !options.start.isEmpty()) {
        err << "orbelle: --spread and --start go together\n";
        return false;
    }
    QDateTime when;
    if (!options.at.isEmpty()) {
        if (!localTime(QStringLiteral("--at"), options.at, when, err))
            return false;
        choice.kind = DeliveryChoice::Kind::OnDate;
    } else if (spread) {
        bool ok = false;
        const int days = options.spreadDays.trimmed().toInt(&ok);
        // toInt reports non-numbers and overflow through ok, and the range bounds the spread: "0"
        // or "400" fail, while " 7 " passes after trimming.
        if (!ok || days < 1 || days > 365) {
            err << "orbelle: --spread takes a number of days from 1 to 365, not \"" << options.spreadDays << "\"\n";
            return false;
        }
        if (!localTime(QStringLiteral("--start"), options.start, when, err))
            return false;
        choice.kind = DeliveryChoice::Kind::Spread;
        choice.spreadDays = days;
    }
    // With neither option, when stays a null QDateTime, so date and time are null and the kind
    // stays Immediate, which does not use them.
    choice.date = when.date();
    choice.time = when.time();
    // Clicks need opens because CreateMailing rewrites links only when opens are tracked.
    if (options.trackClicks && !options.trackOpens) {
        err << "orbelle: --track-clicks counts clicks through the open tracking: give --track-opens too\n";
        return false;
    }
    choice.trackOpens = options.trackOpens;
    choice.trackClicks = options.trackClicks;
    return true;
}

} // namespace

int CreateMailingFromCommandLine(const NewMailingOptions &options, QTextStream &out, QTextStream &err)
{
    // Every failure goes through this helper, so the message carries the common prefix and err is
    // flushed before the exit code is returned.
    auto fail = [&err](const QString &reason, int code) {
        err << "orbelle: " << reason << '\n';
        err.flush();
        return code;
    };
    if (options.name.trimmed().isEmpty())
        return fail(QStringLiteral("the mailing needs a name"), 2);
    // subjectGiven separates an omitted --subject from one given empty; both are refused.
    if (!options.subjectGiven || options.subject.trimmed().isEmpty())
        return fail(QStringLiteral("the mailing needs a subject (--subject)"), 2);
    if (options.htmlFile.isEmpty() && options.textFile.isEmpty())
        return fail(QStringLiteral("the mailing needs a text: --html FILE, --text FILE or both"), 2);
    DeliveryChoice choice;
    // deliveryChoiceOf has already written its reason, so only a flush is needed here.
    if (!deliveryChoiceOf(options, choice, err)) {
        err.flush();
        return 2;
    }
    choice.mailingName = options.name.trimmed();

    KSTMailing message;
    message.MsgSubject = options.subject;
    // readText writes its own reason to err when the file cannot be opened.
    if (!options.htmlFile.isEmpty() && !readText(options.htmlFile, message.MsgBody, err))
        return 1;
    if (!options.textFile.isEmpty() && !readText(options.textFile, message.MsgPlainText, err))
        return 1;
    for (const QString &attachment : options.attachments) {
        const QFileInfo file(attachment);
        // Each attachment must be an existing regular file; a folder or a missing path stops the
        // command before anything is stored.
        if (!file.isFile())
            return fail(QStringLiteral("the attachment \"") + attachment + QStringLiteral("\" is not a file"), 1);
        // The stored list ends each entry with ";".
        if (attachment.contains(QLatin1Char(';')))
            return fail(QStringLiteral("the attachment \"") + attachment + QStringLiteral("\" has a \";\" in its path"), 1);
        // Paths are stored absolute with native separators, each ended by ";": two files give
        // "/tmp/a.pdf;/tmp/b.pdf;".
        message.MsgAttachments += QDir::toNativeSeparators(file.absoluteFilePath()) + QLatin1Char(';');
    }

    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    // Accounts are initialised from the campaigns only when none are loaded, so senderAccount
    // below has a list to search.
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
    const auto campaign = FindByName(campaigns, options.campaign, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign)
        return fail(QStringLiteral("no campaign named \"") + options.campaign + QLatin1Char('"'), 1);
    // A second mailing with the same name in the campaign is refused before anything is created.
    if (FindByName(campaign->mMailings, choice.mailingName, [](const KSTMailing &m) { return m.MailingName; }))
        return fail(QStringLiteral("campaign \"") + campaign->ListName + QStringLiteral("\" has a mailing named \"")
                        + choice.mailingName + QStringLiteral("\" already"), 1);
    if (!options.query.isEmpty()) {
        KSTDataSource queries;
        queries.ExtractQueries(campaign->queries);
        const QStringList names = queries.QueryNames();
        // The query must match a stored name as indexOf compares it, and the matched entry becomes
        // the choice's query.
        const qsizetype found = names.indexOf(options.query);
        if (found < 0)
            return fail(QStringLiteral("campaign \"") + campaign->ListName + QStringLiteral("\" has no query named \"")
                            + options.query + QLatin1Char('"'), 1);
        choice.query = names.at(found);
    }
    const auto account = senderAccount();
    if (!account)
        return fail(QStringLiteral("there is no delivery-service account to send the mailing with"), 1);
    message.EmailAccount = account->ID;
    // The To line wraps the campaign's follow-up address in "<[" and "]>": X becomes "<[X]>".
    message.MsgToLine = QStringLiteral("<[") + campaign->FollowUpAddress + QStringLiteral("]>");
    message.Importance = 3;

    const auto mailing = CreateMailing(campaign, message, choice);
    if (!mailing)
        return fail(QStringLiteral("the mailing could not be stored"), 1);
    out << "mailing \"" << mailing->MailingName << "\" of \"" << campaign->ListName << "\": " << mailing->Status;
    // Later deliveries print the stored date and time, which are in the service's clock (UTC) and
    // not in the local time the user gave.
    if (choice.kind != DeliveryChoice::Kind::Immediate)
        out << " (" << mailing->deliveryDate << ' ' << mailing->deliveryTime << " service time)";
    out << '\n';
    out.flush();
    return 0;
}
