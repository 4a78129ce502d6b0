#include "delivery/SendMailing.h"

#include "config/CampaignStore.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/KSTMailing.h"
#include "core/RunLock.h"
#include "delivery/JobJournal.h"
#include "delivery/frmEmailDelivery.h"

#include <QEventLoop>
#include <QTimer>

namespace {

struct StoredMailing
{
    std::shared_ptr<FollowUpList> campaign;
    std::shared_ptr<KSTMailing> mailing;
};

StoredMailing findMailing(CampaignCollection &campaigns, const QString &campaignName, const QString &mailingName,
                          QTextStream &err)
{
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
    const auto campaign = FindByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign) {
        err << "orbelle: no campaign named \"" << campaignName << "\"\n";
        return {};
    }
    const auto mailing = FindByName(campaign->mMailings, mailingName, [](const KSTMailing &m) { return m.MailingName; });
    if (!mailing)
        err << "orbelle: campaign \"" << campaign->ListName << "\" has no mailing named \"" << mailingName << "\"\n";
    return {campaign, mailing};
}

} // namespace

int SendStoredMailing(const QString &campaignName, const QString &mailingName, QTextStream &err, bool again)
{
    CampaignCollection firstReading;
    StoredMailing found = findMailing(firstReading, campaignName, mailingName, err);
    if (!found.mailing)
        return 1;
    // The mailing's own lock, then its state as it is now: another process may have sent
    // it between the first reading and the lock.
    DataFolderLock lock(QStringLiteral("mailing-%1.lock").arg(found.mailing->ID));
    if (!lock.tryAcquire()) {
        err << "orbelle: the mailing \"" << found.mailing->MailingName << "\" is being sent by another process; "
            << "it was not sent again.\n";
        return kSendNotRepeated;
    }
    CampaignCollection campaigns;
    found = findMailing(campaigns, campaignName, mailingName, err);
    if (!found.mailing)
        return 1;
    const auto campaign = found.campaign;
    const auto mailing = found.mailing;

    JobJournal journal(QStringLiteral("mailing-%1.job").arg(mailing->ID));
    std::optional<PendingJob> pending = journal.read();
    if (mailing->Status == kStatusSubmitted) {
        // A job still recorded was accepted before the last run could forget it.
        if (pending)
            journal.discard();
        pending.reset();
        if (!again) {
            err << "orbelle: the mailing \"" << mailing->MailingName << "\" of \"" << campaign->ListName
                << "\" was submitted already (" << mailing->deliveryDate << ' ' << mailing->deliveryTime
                << "); it was not sent again. Give --again to send it to the whole list once more.\n";
            err.flush();
            return kSendNotRepeated;
        }
    }
    // A job whose recipients were still being written never reached the service.
    if (pending && pending->stage == PendingJob::Stage::Collecting) {
        journal.discard();
        pending.reset();
    }
    // The delivery choice is stored as the mailing's status by the send dialog.
    if (mailing->DeliveryParameters.isEmpty()
        && (mailing->Status == kImmediateDelivery || mailing->Status == kScheduledDelivery
            || mailing->Status.startsWith(QStringLiteral("Spread delivery over"))))
        mailing->DeliveryParameters = mailing->Status;

    frmEmailDelivery engine;
    engine.SetJobRecorder([&journal, &err](const PendingJob &job) {
        QString error;
        if (journal.write(job, &error))
            return true;
        err << "orbelle: " << error << '\n';
        return false;
    });
    QString lastStatus;
    int lastPercent = -1;
    QObject::connect(&engine, &frmEmailDelivery::ViewChanged, [&] {
        const DeliveryView &view = engine.View();
        if (view.status == lastStatus)
            return;
        // One progress line per percent, not one per eleven records.
        const bool progressLine = view.status.startsWith(QStringLiteral("Processing message "));
        if (progressLine && view.progress == lastPercent)
            return;
        lastStatus = view.status;
        if (progressLine)
            lastPercent = view.progress;
        err << view.status << (progressLine ? QStringLiteral(" (%1%)").arg(view.progress) : QString()) << '\n';
        err.flush();
    });
    QEventLoop loop;
    QObject::connect(&engine, &frmEmailDelivery::Closed, &loop, &QEventLoop::quit);
    if (pending) {
        err << "orbelle: the last run of this mailing ended before the service's answer; its job goes again\n";
        QTimer::singleShot(0, &engine, [&] {
            engine.SetMailingList(campaign);
            engine.SetMailing(mailing);
            engine.ResubmitJob(*pending);
        });
    } else {
        QTimer::singleShot(0, &engine, [&] { engine.DeliverMailing(mailing, campaign, false); });
    }
    loop.exec();

    // An answer known either way ends the job's record; without one it stays for the
    // next run. A job that never reached the point of its upload leaves nothing.
    if (engine.JobAccepted() || engine.JobRefused())
        journal.remove();
    else if (const auto left = journal.read(); left && left->stage == PendingJob::Stage::Collecting)
        journal.discard();

    const bool accepted = mailing->Status == kStatusSubmitted;
    err << "orbelle: " << engine.RecipientCount() << " recipients, mailing \"" << mailing->MailingName << "\" "
        << mailing->Status << '\n';
    err.flush();
    return accepted ? 0 : 1;
}
