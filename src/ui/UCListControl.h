#pragma once

#include "config/FollowUpList.h"

#include <QHash>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QLabel;
class QGridLayout;

// The panel of one campaign: its name, its mailings and follow-up messages, its
// address list, and links to the commands on it. It refreshes itself every 2000 ms,
// since processes running meanwhile add mailings and records.
class UCListControl : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshInterval = 2000;

    explicit UCListControl(QWidget *parent = nullptr);
    // Commands of the panel by name ("NewMessage", "SentItems", "FollowUps", "EditContacts",
    // "SignUpForm", "Import", "ListOptions"), given before the first campaign.
    void SetCommands(const QHash<QString, QAction *> &commands);
    void SetCampaigns(CampaignCollection *campaigns) { m_campaigns = campaigns; }
    void SetCampaign(std::shared_ptr<FollowUpList> campaign);
    std::shared_ptr<FollowUpList> Campaign() const { return m_campaign; }
    void Refresh();

    const QTimer &Timer1() const { return m_timer1; }
    QString HeadingText() const;
    QString MailingsText() const;
    QString FollowUpsText() const;
    QString FileText() const;
    QString TableText() const;
    QString RecordsText() const;

private:
    void refreshRecordCount();

    CampaignCollection *m_campaigns = nullptr;
    std::shared_ptr<FollowUpList> m_campaign;
    QTimer m_timer1;
    QLabel *m_heading, *m_mailings, *m_followUps, *m_file, *m_table, *m_records;
    QGridLayout *m_grid;      // messages
    QGridLayout *m_contacts;
    // The list is looked at again only while it opens, or once its place changed: a
    // list that cannot be opened is not retried every two seconds.
    QString m_countedSource;
    std::optional<qint64> m_recordCount;
};
