#pragma once

#include "config/KSTEmailAccount.h"

#include <QDialog>

class QCheckBox;
class QLayout;
class QComboBox;
class QLineEdit;
class QListWidget;

// "Orbelle - Outlook Options": whether the mail store is looked for at start-up, the top
// folder mail is delivered into, the security bypass for contact access, whether processed
// mail is deleted, the contact fields shown for contact lists, where the mail store is and
// where the contact folders are.
class DlgOutlookOptions : public QDialog
{
    Q_OBJECT
public:
    explicit DlgOutlookOptions(QWidget *parent = nullptr);

    void DisplayAccountSettings(const KSTEmailAccount &account);
    KSTEmailAccount RetrieveAccount() const;
    bool GetResult() const { return m_result; }

    void accept() override;

private:
    QLayout *folderRow(QLineEdit *box, const QString &name, const QString &caption);

    KSTEmailAccount m_account;
    bool m_result = false;
    QCheckBox *m_start;
    QComboBox *m_namespace;
    QCheckBox *m_bypassSecurity;
    QCheckBox *m_deleteMessages;
    QListWidget *m_fields;
    QLineEdit *m_mailRoot;
    QLineEdit *m_contactsRoot;
};
