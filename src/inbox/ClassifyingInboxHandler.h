#pragma once

#include "config/FollowUpList.h"
#include "inbox/FormHandler.h"
#include "inbox/InboxHandler.h"
#include "inbox/MessageClassifier.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The inbox check's handler that maintains the lists: subscription requests become
// records (held for confirmation with double opt-in), removal requests delete records or
// suppress the sender, confirmation replies release the sender, and bounces put the
// failed recipients on the bounced lists and in the invalid-address log.
class ClassifyingInboxHandler : public InboxHandler
{
public:
    explicit ClassifyingInboxHandler(CampaignCollection &campaigns);

    MessageRelevance IsRelevantMessage(const NelMessage &message, int mode) override;
    // Mail from the program's own address (the delivery service's form items) subscribes
    // the first other address its text names, or nobody.
    // True only when every change of the batch was stored: otherwise its messages stay on
    // the server and come again (requests and bounces are safe to apply twice).
    bool ProcessMessages(const QList<NelMessage> &batch) override;

    bool IsMyEmailAddress(const QString &address) const;
    static bool CheckAccountToSubscribe(const FollowUpList &campaign, int accountId, const QString &folder);
    static bool CheckAccountToUnsubscribe(const FollowUpList &campaign, int accountId, const QString &folder);

    // Shown before a batch is processed while the user wants to review; false cancels the
    // batch and the rest of the check.
    std::function<bool(const QList<NelMessage> &batch, const CampaignCollection &campaigns)> review;
    std::function<void(const QString &)> print;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    bool Canceled() const { return m_canceled; }

private:
    // The record a form makes for the campaign; serviceSubscriber is the address of an
    // item the delivery service collected.
    FormRecord formRecordOf(FollowUpList &campaign, const NelMessage &message, const QString &serviceSubscriber) const;
    bool askSubscribe(const FollowUpList &campaign, const QString &address) const;
    void say(const QString &text) const;

    CampaignCollection &m_campaigns;
    MessageClassifier m_classifier;
    bool m_canceled = false;
};
