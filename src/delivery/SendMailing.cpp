#include "delivery/SendMailing.h"

#include "config/CampaignStore.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/KSTMailing.h"
#include "delivery/frmEmailDelivery.h"

#include <QEventLoop>
#include <QTimer>

namespace {

template <typename Items, typename NameOf>
auto findByName(const Items &items, const QString &name, NameOf nameOf) -> decltype(items.item(0))
{
    for (qsizetype i = 0; i < items.Count(); ++i) {
        const auto item = items.item(i);
        if (item && nameOf(*item).compare(name, Qt::CaseInsensitive) == 0)
            return item;
    }
    return nullptr;
}

} // namespace

int SendStoredMailing(const QString &campaignName, const QString &mailingName, QTextStream &err)
{
    CampaignCollection campaigns;
    CampaignConfiguration configuration(campaigns);
    LoadConfiguration(configuration);
    if (AllEmailAccounts().isEmpty())
        InitEmailAccounts(campaigns);
    const auto campaign = findByName(campaigns, campaignName, [](const FollowUpList &c) { return c.ListName; });
    if (!campaign) {
        err << "orbelle: no campaign named \"" << campaignName << "\"\n";
        return 1;
    }
    const auto mailing = findByName(campaign->mMailings, mailingName, [](const KSTMailing &m) { return m.MailingName; });
    if (!mailing) {
        err << "orbelle: campaign \"" << campaign->ListName << "\" has no mailing named \"" << mailingName << "\"\n";
        return 1;
    }
    // The delivery choice is stored as the mailing's status by the send dialog.
    if (mailing->DeliveryParameters.isEmpty()
        && (mailing->Status == kImmediateDelivery || mailing->Status == kScheduledDelivery
            || mailing->Status.startsWith(QStringLiteral("Spread delivery over"))))
        mailing->DeliveryParameters = mailing->Status;

    frmEmailDelivery engine;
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
    QTimer::singleShot(0, &engine, [&] { engine.DeliverMailing(mailing, campaign, false); });
    loop.exec();

    const bool accepted = mailing->Status == kStatusSubmitted;
    err << "orbelle: " << engine.RecipientCount() << " recipients, mailing \"" << mailing->MailingName << "\" "
        << mailing->Status << '\n';
    err.flush();
    return accepted ? 0 : 1;
}
