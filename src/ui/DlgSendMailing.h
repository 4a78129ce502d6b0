#pragma once

#include <QDateTime>
#include <QDialog>
#include <QTimeZone>

class KSTMailing;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTimeEdit;
class Tabline;

// When and under which name a new mailing goes out.
struct DeliveryChoice {
    enum class Kind { Immediate, OnDate, Spread };
    Kind kind = Kind::Immediate;
    QDate date;        // local date and time as picked
    QTime time;
    int spreadDays = 1;
    QString mailingName;
    QString query;     // empty: every recipient of the list
};

// Sets the mailing's delivery fields for the choice; a later delivery is stored in the
// service's clock. An empty or blank name leaves the mailing's name alone.
void ApplyDeliveryChoice(KSTMailing &mailing, const DeliveryChoice &choice, const QDateTime &now,
                         const QTimeZone &zone = QTimeZone::systemTimeZone());

// "Send Your Mailing": the schedule and the mailing's name.
class DlgSendMailing : public QDialog
{
    Q_OBJECT
public:
    // Without a delivery-service account only immediate delivery is offered.
    // The queries are the campaign's; without any, every recipient is the only choice.
    DlgSendMailing(const QString &mailingName, bool serviceAccount, const QStringList &queries = {},
                   const QString &query = QString(), QWidget *parent = nullptr);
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
    bool m_response = false;
};
