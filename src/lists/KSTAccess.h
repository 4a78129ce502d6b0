#pragma once

#include "lists/DataSourceImplementation.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

// An address list kept in a table database: the program's own list files (SQLite files
// that keep their ".mdb" names), and the formats the table layer reads. Positions are
// counted here, 1-based, as the list code has always counted them; the field cache lives
// from the first Fields after a move or open until the next one.
class KSTAccess : public DataSourceImplementation
{
public:
    KSTAccess();
    ~KSTAccess() override;

    bool OpenDtb(const QString &location, const QString &type) override;
    bool OpenTable(const QString &tableText) override;
    bool UseTable(const QString &tableText) override;
    bool OpenQuery(const QStringList &conditionGroups, const QString &password, const QString &orderBy) override;
    void CloseDatabase() override;

    void MoveFirst() override;
    void MoveNext() override;
    void MovePrevious() override;
    void MoveLast() override;
    void MoveTo(qint32 position) override;
    bool GetEOF() override;
    bool Eof() override;
    qint64 RecordCount() override;
    qint32 GetCurPosition() override { return m_position; }

    KSTFieldCollection &Fields() override;
    KSTRecord GetRecordset() override;
    QStringList FieldNames() override;
    QVariant FieldValue(qsizetype column) override;
    const QVariant *FieldValueInRow(qsizetype column) override;
    QString GetFieldType(const QString &field) override;

    void AddNew() override;
    bool Edit() override;
    void Update() override;
    void DeleteEntry() override;
    bool DeleteEntries(std::vector<qint64> positions) override;
    bool PushData(const QString &field, const QVariant &value) override;
    bool SaveEntryIfUnchanged(const QString &field, const QVariant &readValue) override;
    qint64 SaveEntriesIfUnchanged(const QStringList &fields, const QString &guardField,
                                  const std::vector<EntryChange> &changes) override;
    bool BeginChanges() override;
    bool CommitChanges() override;
    bool RollbackChanges() override;
    bool CreateField(const QString &name, int type) override;
    bool DoesTableExist(const QString &table) override;
    // A new table with the one column "ID1", opened.
    bool CreateTable(const QString &name);

    QVariant GetOrbelFollowUpProgress(const QString &field) override;
    void SetOrbelFollowUpProgress(const QString &field, qint16 progress) override;
    QVariant GetOrbelNextMailingDate(const QString &field) override;
    void SetOrbelNextMailingDate(const QString &field, const QDateTime &date) override;

    QStringList GetQueryOperators() override;
    bool IsReadOnly() override;

    // The statement that opens the current table text restricted by a condition text.
    // An error (unknown column, a value that is not of its column's type) gives nothing.
    std::optional<QString> BuildWhereClause(const QString &conditionText);

    // The connect text of a list type: the type itself ("MSAccess" is the native
    // format, ""), or for no type the file's extension decides.
    static QString CorrectDBType(const QString &type, const QString &file);

    QString TableText() const { return m_tableText; }
    // Set once a server refused square brackets: later table texts go without them.
    bool StripBrackets() const { return m_stripBrackets; }
    QString ConnectText() const { return m_connect; }
    QString DatabaseFile() const { return m_databaseFile; }
    // The SELECT the rows were last opened with (the table text, or a filtered one).
    QString RowSource() const { return m_rows.Source(); }
    TableDatabase &Database() { return m_db; }
    Recordset &Rows() { return m_rows; }

protected:
    // Where the database file is opened; tests put a password check in front of it.
    virtual DbStatus openDatabaseFile(const QString &path, const OpenOptions &options);

private:
    bool openDatabase();
    // Update, or with a condition SaveEntryIfUnchanged; false only on a write conflict.
    bool save(const std::optional<std::pair<QString, QVariant>> &unchanged);
    std::optional<QVariant> placeholderFor(const FieldDef &column);
    // The place of a field among FieldNames(), case-blind; -1 for none.
    qsizetype columnOf(const QString &field);
    void showSaveError(const ErrorInfo &error);
    bool isOdbc() const { return m_connect.toLower().contains(QLatin1String("odbc")); }
    bool openOdbcTable(const QString &tableText);
    // The server's messages behind the last failure, each as "number description".
    QList<ErrorInfo> serverErrors(const ErrorInfo &error) const;
    void invalidateCache() { m_cacheValid = false; }
    // The columns a row's fields come from: all but a repeated name.
    const std::vector<int> &keptColumns();
    QString openableText(const QString &tableText) const;
    DbResult<QList<FieldDef>> columnsOf(const QString &tableText);
    bool finishOpen(const QString &prefix, const QString &shownText);
    void reportOpenError(const QString &prefix, const ErrorInfo &error, const QString &tableText);

    TableDatabase m_db;
    Recordset m_rows;
    QString m_tableText;
    QString m_databaseFile;
    QString m_connect;
    QString m_typedPassword;   // typed into the prompt without "Remember": this object only
    KSTFieldCollection m_fieldCache;
    bool m_cacheValid = false;
    QList<FieldDef> m_layoutColumns;
    std::vector<int> m_keptColumns;
    struct FoundColumn {
        QList<FieldDef> layout;
        QString name;
        qsizetype column = -1;
    };
    FoundColumn m_foundColumn;   // columnOf's last answer
    qint32 m_position = 0;
    bool m_stripBrackets = false;
    // ODBC: the connection failed in OpenDtb; OpenTable reports it.
    std::optional<QList<ErrorInfo>> m_connectFailure;
};
