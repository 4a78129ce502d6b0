#pragma once

#include "lists/TableChooser.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Select Address List": one of the database's tables, a new table's name, or for a
// server database a SELECT statement.
class DlgSelectTable : public QDialog
{
    Q_OBJECT
public:
    explicit DlgSelectTable(const TableChooserState &state, QWidget *parent = nullptr);
    TableChoice choice() const { return m_choice; }

    // The table of a list file and type: at once for dBase files, else through the dialog.
    static TableChoice GetTable(const QString &file, const QString &type, QWidget *parent = nullptr);

    QRadioButton *existingOption() const { return m_existing; }
    QRadioButton *newOption() const { return m_new; }
    QListWidget *tableList() const { return m_tables; }
    QLineEdit *nameBox() const { return m_name; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *backButton() const { return m_back; }

private:
    void updateOk();
    void finish(const TableChoice &choice, int code);

    bool m_serverDatabase;
    QRadioButton *m_existing;
    QRadioButton *m_new;
    QListWidget *m_tables;
    QLineEdit *m_name;
    QPlainTextEdit *m_statement;
    QPushButton *m_ok;
    QPushButton *m_back;
    TableChoice m_choice{QString(), kTableCancelled};
};
