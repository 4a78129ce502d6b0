#pragma once

#include "delivery/MailingCreation.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class Tabline;

// "Send Your Mailing": the schedule, tracking, the recipients and the mailing's name.
class DlgSendMailing : public QDialog
{
    Q_OBJECT
public:
    // Without a delivery-service account only immediate delivery is offered.
    // The queries are the campaign's; without any, every recipient is the only choice.
    DlgSendMailing(const QString &mailingName, bool serviceAccount, const QStringList &queries = {},
                   const QString &query = QString(), QWidget *parent = nullptr);
    // The editor's tracking marks; clicks are counted only together with opens.
    void SetTracking(bool opens, bool clicks);
    // Shows a page: 0 schedule, 1 tracking, 2 recipients, 3 other settings.
    void ShowPage(int index);
    DeliveryChoice Choice() const;
    bool GetResponse() const { return m_response; }

private:
    void updateEnabled();
    void showPage(int index);

    Tabline *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;
    QRadioButton *m_immediate = nullptr, *m_onDate = nullptr, *m_spread = nullptr;
    QDateEdit *m_date = nullptr, *m_spreadDate = nullptr;
    QTimeEdit *m_time = nullptr, *m_spreadTime = nullptr;
    QLineEdit *m_days = nullptr, *m_name = nullptr;
    QRadioButton *m_allRecipients = nullptr, *m_queryRecipients = nullptr;
    QComboBox *m_queries = nullptr;
    QCheckBox *m_duplicates = nullptr;
    QCheckBox *m_trackOpens = nullptr, *m_trackClicks = nullptr;
    bool m_response = false;
};
