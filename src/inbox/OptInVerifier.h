#pragma once

#include "config/FollowUpList.h"

#include <QString>
#include <QStringList>

#include <memory>

// Double opt-in: a new subscriber of a campaign that asks for it is held on the campaign's
// unverified list until a reply to a confirmation request comes back. The requests wait
// in the verification database (one table per campaign: EmailAddress, Date, Status and
// the request's Token), which a companion "verifier" campaign sends through the follow-up
// run. The verifier campaigns are rebuilt from those tables whenever campaigns load, so
// requests still pending survive a restart.
class OptInVerifier
{
public:
    // The column holding each request's token; the request's subject carries it.
    static inline const QString kTokenColumn = QStringLiteral("Token");

    static QString DatabasePath();
    static QString VerifierName(const QString &parentName);

    explicit OptInVerifier(CampaignCollection &campaigns) : m_campaigns(campaigns) {}

    // Records the address for a confirmation request (once: an address already waiting
    // keeps its token and gets no second request) and makes sure the verifier campaign
    // exists. false after a reported error.
    bool AddToVerificationRecipients(const QString &address, const FollowUpList &parent);
    // The address whose confirmation the reply is: the token of a request must stand in the
    // subject or text, and the reply must come from the address that request went to.
    // Empty when it is no valid confirmation.
    QString ConfirmedAddress(const FollowUpList &parent, const QString &sender, const QString &subject, const QString &text);
    // Adds a verifier campaign for every campaign with double opt-in whose table exists.
    void RebuildVerifierCampaigns();

private:
    std::shared_ptr<FollowUpList> ensureVerifier(const FollowUpList &parent);

    CampaignCollection &m_campaigns;
};

// The confirmation request's texts, its reference a placeholder of the token column.
QString ConfirmationRequestSubject(const QString &listName);
QString ConfirmationRequestText(const QString &listName);
