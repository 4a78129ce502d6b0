#pragma once

#include "config/KSTEmailAccount.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>

class QLineEdit;
class frmTidemark;

// "Orbelle - Configure your Skyvern Account": the delivery-service login of an account
// (name, address, user name, password), its usage statistics and the password reminder.
// It works on a copy of the account; the caller takes the edited copy after "&Ok".
class DlgSkyvernSettings : public QDialog
{
    Q_OBJECT
public:
    explicit DlgSkyvernSettings(QWidget *parent = nullptr);
    ~DlgSkyvernSettings() override;

    // Fills the dialog from a copy of the account; nullptr starts a new account.
    void DisplayAccountSettings(const KSTEmailAccount *account);
    // The copy with the boxes' values, as a delivery-service account.
    KSTEmailAccount RetrieveAccount() const;
    bool GetResult() const { return m_result; }

    // "Usage Statistics" and "Retrieve Username and Password": each checks its boxes in
    // turn and sends nothing while one is blank.
    void ShowUsageStatistics();
    void RetrieveUsernameAndPassword();
    // "More Account Settings": the service's account pages in the browser.
    void ShowMoreAccountSettings();

    // For tests: where service clients come from and how a page is opened.
    using ClientFactory = std::function<frmTidemark *()>;
    void SetClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }
    void SetUrlOpener(std::function<void(const QUrl &)> opener) { m_openUrl = std::move(opener); }

Q_SIGNALS:
    // The statistics answer was shown (or the exchange ended without one).
    void StatisticsDone();

private:
    bool checkBoxes(bool needPassword) const;
    frmTidemark *newClient();
    void onStatistics();

    KSTEmailAccount m_account;
    QLineEdit *m_name, *m_address, *m_user, *m_password;
    QPointer<frmTidemark> m_client;
    ClientFactory m_clientFactory;
    std::function<void(const QUrl &)> m_openUrl;
    bool m_result = false;
};

// The text shown for a statistics answer: maximum mails a month, mails delivered this
// month and the largest message in kb.
QString AccountStatisticsText(const QString &maxMails, const QString &emailsSent, const QString &maxSize);
