#pragma once

#include "ui/CampaignManager.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTableWidget;

// "Where are your contacts?": a new list, or data that exists already.
class DlgContactSource : public QDialog
{
    Q_OBJECT
public:
    explicit DlgContactSource(const QString &campaignName, QWidget *parent = nullptr);
    QRadioButton *newListOption() const { return m_newList; }
    QRadioButton *existingOption() const { return m_existing; }

private:
    QRadioButton *m_newList, *m_existing;
};

// Existing data: a table of a list file, an ODBC data source, a SELECT statement, a group
// of a contact database or a contact folder.
class DlgExistingData : public QDialog
{
    Q_OBJECT
public:
    explicit DlgExistingData(QWidget *parent = nullptr);
    void accept() override;
    // Fills the campaign's list properties from the choice; false when nothing usable.
    bool applyTo(FollowUpList &campaign);

private:
    bool applyContactsTo(FollowUpList &campaign);

    QRadioButton *m_fileTable, *m_odbc, *m_select, *m_contactGroup, *m_contactFolder;
    QLineEdit *m_file;
    QComboBox *m_sources;
    QPlainTextEdit *m_statement;
};

// The creation pages as dialogs over the main window.
class GuiCampaignCreation : public CampaignCreationView
{
public:
    explicit GuiCampaignCreation(QWidget *parent) : m_parent(parent) {}
    ContactSource ChooseContactSource(const QString &campaignName) override;
    std::optional<QStringList> EditFields(const QStringList &offered) override;
    bool ChooseExistingData(FollowUpList &campaign) override;
    bool ConfirmCreation(const FollowUpList &campaign) override;

private:
    QWidget *m_parent;
};
