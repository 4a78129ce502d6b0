/*
 * Builds a read-only tree from BuildIncomingReview's result for a batch of incoming mail and asks
 * whether to go on. Under a "Messages Related to Campaigns" root, each campaign gets a
 * subscription heading and an "Unsubscribe Requests" heading, each holding its entries. Bounces
 * sit under a second root. ReviewIncomingMails returns true only for OK, which also stores the
 * opt-out when the box is ticked.
 */
#include "ui/DlgReviewIncoming.h"

#include "core/Settings.h"
#include "inbox/IncomingReview.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Child items start expanded, so a heading's entries show without a click.
QTreeWidgetItem *addNode(QTreeWidgetItem *parent, const QString &text)
{
    auto *item = new QTreeWidgetItem(parent, QStringList{text});
    item->setExpanded(true);
    return item;
}

} // namespace

DlgReviewIncoming::DlgReviewIncoming(const QList<NelMessage> &batch, const CampaignCollection &campaigns, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Orbelle - Process Incoming Emails"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Orbelle will process the following incoming emails:")));
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    layout->addWidget(m_tree, 1);
    m_dontShow = new QCheckBox(QStringLiteral("Don't show this dialog again"));
    layout->addWidget(m_dontShow);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const IncomingReview review = BuildIncomingReview(batch, campaigns);
    auto *related = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("Messages Related to Campaigns")});
    for (const IncomingReview::Campaign &campaign : review.campaigns) {
        QTreeWidgetItem *node = addNode(related, campaign.name);
        // Both headings are added even when their lists are empty, so every campaign node has the
        // same two children.
        QTreeWidgetItem *subscriptions = addNode(node, campaign.subscriptionHeading);
        for (const QString &text : campaign.subscriptions)
            addNode(subscriptions, text);
        QTreeWidgetItem *removals = addNode(node, QStringLiteral("Unsubscribe Requests"));
        for (const QString &text : campaign.removals)
            addNode(removals, text);
    }
    auto *bounced = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("Bounced Emails")});
    for (const QString &text : review.bounces)
        addNode(bounced, text);
    m_tree->expandAll();
    resize(560, 420);
}

void DlgReviewIncoming::accept()
{
    // The opt-out is saved only on OK; ticking the box and then pressing Cancel leaves the setting
    // as it was.
    if (m_dontShow->isChecked())
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ReviewIncomingMails"), QStringLiteral("0"));
    QDialog::accept();
}

bool ReviewIncomingMails(const QList<NelMessage> &batch, const CampaignCollection &campaigns)
{
    DlgReviewIncoming dialog(batch, campaigns);
    return dialog.exec() == QDialog::Accepted;
}
