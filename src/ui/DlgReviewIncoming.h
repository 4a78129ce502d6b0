#pragma once

#include "config/FollowUpList.h"
#include "core/NelMessage.h"

#include <QDialog>

class QCheckBox;
class QTreeWidget;

// Shows what a batch of incoming mail will do before it is processed: per campaign its
// subscription and removal requests, and the bounced addresses. OK proceeds (and with
// "Don't show this dialog again" turns the review off); Cancel ends the inbox check.
class DlgReviewIncoming : public QDialog
{
    Q_OBJECT
public:
    DlgReviewIncoming(const QList<NelMessage> &batch, const CampaignCollection &campaigns, QWidget *parent = nullptr);
    void accept() override;
    QTreeWidget *tree() const { return m_tree; }

private:
    QTreeWidget *m_tree;
    QCheckBox *m_dontShow;
};

// The review as the inbox check's handler asks for it: true to proceed.
bool ReviewIncomingMails(const QList<NelMessage> &batch, const CampaignCollection &campaigns);
