#pragma once

#include "config/KSTEmailAccount.h"
#include "mailclients/MailClientAccounts.h"

#include <QDialog>

class QPushButton;
class QRadioButton;
class QTreeWidget;

// "Orbelle - Retrieve Email Settings": the accounts of the mail programs on this computer
// in two lists, one of which the user picks, and whether only its SMTP settings or also
// its incoming-mail settings are taken over. No password is read.
class DlgImportAccountSettings : public QDialog
{
    Q_OBJECT
public:
    // home: whose mail programs are read; empty: the user's home folder.
    explicit DlgImportAccountSettings(const QString &home = QString(), QWidget *parent = nullptr);

    // True after OK, which is only possible on an account.
    bool GetResult() const { return m_result; }
    // True when "Retrieve SMTP && POP3 settings" is chosen.
    bool RetrieveIncoming() const;
    // The chosen account, or nullptr.
    const MailClientAccount *SelectedAccount() const;
    // The account with the chosen settings taken over; unchanged after Cancel.
    KSTEmailAccount ApplyTo(const KSTEmailAccount &account) const;

    void accept() override;

private:
    void fill(const QString &home);

    QList<MailClientAccount> m_accounts[2];
    bool m_result = false;
    QTreeWidget *m_tree;
    QRadioButton *m_smtpOnly, *m_smtpAndIncoming;
    QPushButton *m_ok;
};
