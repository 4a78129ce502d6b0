#pragma once

#include "config/AccountManager.h"
#include "config/PopAccountForm.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

// "Orbelle - Configure your POP3 Account": edits a POP3 mailbox.
class DlgPopAccount : public QDialog
{
    Q_OBJECT
public:
    explicit DlgPopAccount(const KSTEmailAccount &account, QWidget *parent = nullptr);
    PopAccountForm form() const;
    // The incoming-mail fields: protocol, security, port, CA file and IMAP folder.
    void applyMailSettings(KSTEmailAccount &account) const;
    void accept() override;

private:
    void mailFieldsChanged();

    QLineEdit *m_name, *m_address, *m_popServer, *m_user, *m_password;
    QLabel *m_addressLabel, *m_popServerLabel;
    QCheckBox *m_leaveOnServer;
    QComboBox *m_protocol, *m_security;
    QSpinBox *m_port;
    QLineEdit *m_caFile, *m_folder;
    QLabel *m_plainWarning;
};

// "Orbelle - Create a new Email Account...": the kind of account to add.
class DlgNewAccountType : public QDialog
{
    Q_OBJECT
public:
    explicit DlgNewAccountType(QWidget *parent = nullptr);
    QString accountType() const;

private:
    QRadioButton *m_pop, *m_skyvern;
};

// "Orbelle - Set Default Email Account".
class DlgSetDefaultAccount : public QDialog
{
    Q_OBJECT
public:
    explicit DlgSetDefaultAccount(const KSTEmailAccount &account, QWidget *parent = nullptr);
    DefaultAccountUses uses() const;

private:
    QCheckBox *m_followUps, *m_subscriptions, *m_removals;
};

// Opens the settings dialog of the account's type on a copy; on OK copies the changes
// back and saves. True when saved, or when the type has no dialog.
bool EditAccountSettings(KSTEmailAccount &account, QWidget *parent = nullptr);

// "Manage Email Accounts".
class frmManageEmailAccounts : public QDialog
{
    Q_OBJECT
public:
    frmManageEmailAccounts(CampaignCollection &campaigns, bool outlookAvailable, bool eudoraAvailable,
                           QWidget *parent = nullptr);

private:
    void refresh();
    std::shared_ptr<KSTEmailAccount> selectedAccount() const;
    void addAccount();
    void changeAccount();
    void removeAccount();
    void setAsDefault();

    CampaignCollection &m_campaigns;
    bool m_outlookAvailable, m_eudoraAvailable;
    QTreeWidget *m_list;
    QPushButton *m_remove;
};
