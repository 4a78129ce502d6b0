/*
 * Shows each incoming-mail dialog in turn, grabs it into a PNG in the folder and writes the
 * picture's name and window title to out. The rule dialogs get a copy holding only the campaign's
 * name and address plus sample subject words, so they never see the campaign's own rules. shoot
 * does the show, settle, grab, log and hide for every picture.
 */
#include "ui/IncomingRuleScreenshots.h"

#include "config/FollowUpList.h"
#include "ui/DlgAnalyzeReceipt.h"
#include "ui/DlgBadmail.h"
#include "ui/DlgIncomingRules.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

namespace {

// Several event-loop passes so the just-shown dialog is laid out and painted before it is grabbed.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

const QString kSample = QStringLiteral("New sign-up from your web site\n\nFirst Name: Ada\nLast Name: Lovelace\n"
                                       "Email Address: ada@example.org\nComments: please send the catalogue\n");

bool shoot(QWidget &dialog, const QString &folder, const char *name, QTextStream &out)
{
    dialog.show();
    settle();
    const bool ok = dialog.grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    out << name << ": " << dialog.windowTitle() << '\n';
    dialog.hide();
    return ok;
}

} // namespace

bool WriteIncomingRuleScreenshots(const FollowUpList &campaign, QWidget *parent, const QString &folder, QTextStream &out)
{
    FollowUpList copy;
    copy.ListName = campaign.ListName;
    copy.FollowUpAddress = campaign.FollowUpAddress;
    copy.SubjectToSubscribe = QStringLiteral("subscribe|join|");
    copy.SubjectToUnsubscribe = QStringLiteral("unsubscribe|remove|");
    copy.UseNegativeList = true;
    // A campaign listing no fields gets three sample column names, so the subscription rules still
    // have columns.
    const QStringList columns = campaign.DatabaseTableList.isEmpty()
        ? QStringList({QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("LastName")})
        : campaign.DatabaseTableList;
    // Combined with &= so one failed save makes the result false while the remaining pictures are
    // still taken.
    bool ok = true;
    {
        // Each dialog lives in its own block, so it is destroyed before the next one is shown.
        DlgAnalyzeReceipt analyze(QStringLiteral(":"), parent);
        analyze.setSample(kSample);
        ok &= shoot(analyze, folder, "rules-analyze-receipt.png", out);
    }
    {
        DlgSubscriptionRules rules(copy, columns, parent);
        rules.applySample(kSample, QStringLiteral(":"));
        rules.setDuplicateMode(3);
        ok &= shoot(rules, folder, "rules-subscription.png", out);
    }
    {
        DlgRemovalRules rules(copy, parent);
        ok &= shoot(rules, folder, "rules-removal.png", out);
    }
    {
        DlgBadmail badmail(parent);
        ok &= shoot(badmail, folder, "rules-badmail.png", out);
    }
    return ok;
}
