#pragma once

#include "config/FollowUpList.h"
#include "core/NelMessage.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The entries of a concerned-campaign text: each campaign's name with its marker ("|2|",
// "|3|" or "|6|"). A name is read up to its marker, so one campaign's name inside another's
// ("News" in "Garden News") never counts for both.
QList<QPair<QString, QString>> RelevantEntries(const QString &relevantFor);

// What the review before a batch shows: per concerned campaign its subscription and
// removal requests, and the bounced addresses, each line "FROM: address SUBJ: subject".
struct IncomingReview {
    struct Campaign {
        QString name;
        QString subscriptionHeading;   // says when a confirmation request will follow
        QStringList subscriptions;
        QStringList removals;
    };
    QList<Campaign> campaigns;
    QStringList bounces;
};

IncomingReview BuildIncomingReview(const QList<NelMessage> &batch, const CampaignCollection &campaigns);
