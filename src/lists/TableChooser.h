#pragma once

#include <QString>
#include <QStringList>

// Answers of the table chooser.
inline const QString kTableChosen = QStringLiteral("1");
inline const QString kTableCancelled = QStringLiteral("2");
inline const QString kTableBack = QString(QChar(0x0008));
inline const QString kNewTableName = QStringLiteral("MailingList");

struct TableChoice {
    QString table;
    QString result;
};

// What the chooser shows for a list file and type, decided before any window opens.
struct TableChooserState {
    QString database;         // the file, or the folder of dBase and text tables
    QString type;             // "MSAccess" counts as empty
    bool serverDatabase = false;   // ODBC: a SELECT statement in place of a new name
    QStringList tables;       // tables and stored queries that can hold a list
    bool useExisting = false; // preselected: the first table; else a new one
    QString newTableName = kNewTableName;
    // Answered without the dialog (dBase files, formats that cannot be opened yet).
    bool answered = false;
    TableChoice answer;
};

// The data sources configured for unixODBC, which a server list can name.
QStringList ServerDataSources();

// Opens the database and lists its tables (not "MSys..."), and its stored queries
// (neither "MSys..." nor holding "sq_"); errors are shown as "Error 20.n: ".
TableChooserState PrepareTableChooser(const QString &file, const QString &type);
