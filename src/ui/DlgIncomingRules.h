#pragma once

#include "config/FollowUpList.h"
#include "inbox/FormHandler.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

// Which incoming mail a campaign takes as a request: every message, or one whose subject,
// text or To line holds one of the words. A campaign keeps exactly one rule of a kind.
enum class RuleKind { AllMail = 0, SubjectWords = 1, TextWords = 2, ToText = 3 };

struct IncomingRule {
    RuleKind kind = RuleKind::SubjectWords;
    QStringList words;
    bool operator==(const IncomingRule &) const = default;
};

// The subscription (removal = false) or removal rule the campaign holds.
IncomingRule RuleOf(const FollowUpList &campaign, bool removal);
// Stores the rule and clears the other two of its kind; each word is followed by "|".
void StoreRule(FollowUpList &campaign, bool removal, const IncomingRule &rule);
// Stores the account requests arrive at: the folder only for mail-program stores; for
// removals a MAPI profile counts as no account.
void StoreRuleAccount(FollowUpList &campaign, bool removal, int accountId, const QString &folder);
// The duplicate mode a campaign can keep: replacing or updating needs the form's fields.
int AllowedDuplicateMode(bool parseForm, int mode);

// Shared part of the two rule dialogs: the account and the rule.
class DlgIncomingRules : public QDialog
{
    Q_OBJECT
public:
    IncomingRule rule() const;
    void setRule(const IncomingRule &rule);
    int accountId() const;
    void setAccountId(int id);
    QString folder() const;

protected:
    DlgIncomingRules(FollowUpList &campaign, bool removal, QWidget *parent);
    void storeCommon();

    FollowUpList &m_campaign;
    bool m_removal;
    QComboBox *m_account;
    QLineEdit *m_folder;
    QButtonGroup *m_ruleGroup;
    QPlainTextEdit *m_words;
};

// Which incoming mail subscribes to the campaign and what the new record holds.
class DlgSubscriptionRules : public DlgIncomingRules
{
    Q_OBJECT
public:
    DlgSubscriptionRules(FollowUpList &campaign, const QStringList &columns, QWidget *parent = nullptr);

    bool parseForm() const;
    void setParseForm(bool parse);
    int duplicateMode() const;
    void setDuplicateMode(int mode);
    QList<FormHandlerItem> items() const;
    void setItems(const QList<FormHandlerItem> &items);
    QString formDelimiter() const;
    // Builds the items from a sample receipt (the dialog, or a given sample in tests).
    void analyzeReceipt();
    void applySample(const QString &sample, const QString &delimiter);
    void accept() override;

private:
    void updateDuplicateChoices();

    QStringList m_columns;
    QComboBox *m_addressField;
    QComboBox *m_nameField;
    QButtonGroup *m_dataGroup;
    QTableWidget *m_grid;
    QLineEdit *m_delimiter;
    QButtonGroup *m_duplicateGroup;
    QComboBox *m_duplicateField;
};

// Which incoming mail asks to leave the campaign and what happens to the record.
class DlgRemovalRules : public DlgIncomingRules
{
    Q_OBJECT
public:
    DlgRemovalRules(FollowUpList &campaign, QWidget *parent = nullptr);
    bool useNegativeList() const;
    void setUseNegativeList(bool negative);
    void accept() override;

private:
    QButtonGroup *m_actionGroup;
};
