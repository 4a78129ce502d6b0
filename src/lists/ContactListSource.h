#pragma once

#include "lists/DataSourceImplementation.h"
#include "mailclients/ContactStore.h"
#include "mailclients/VCardFields.h"

#include "core/Personalisation.h"

// An address list over a vCard contact store: each contact one row, its named fields the
// row's fields, the follow-up state kept in fields of the contact itself. Every row change
// is written to its card at once (ContactStore keeps what other programs wrote meanwhile).
// KSTOutlookAccess and KSTActAccess choose the store and which of its cards are rows.
class ContactListSource : public DataSourceImplementation
{
public:
    bool OpenQuery(const QStringList &conditionGroups, const QString &password, const QString &orderBy) override;
    void SetQueryString(const QString &conditionText) override;
    void CloseDatabase() override;

    void MoveFirst() override;
    void MoveNext() override;
    void MovePrevious() override;
    void MoveLast() override;
    void MoveTo(qint32 position) override;
    bool GetEOF() override { return Eof(); }
    bool Eof() override;
    qint64 RecordCount() override { return m_rows.size(); }
    qint32 GetCurPosition() override { return m_position + 1; }

    KSTFieldCollection &Fields() override { return m_fields; }
    // The same on every row, and also when no row is current.
    QStringList FieldNames() override;
    KSTRecord GetRecordset() override;
    QString GetFieldType(const QString &) override { return QStringLiteral("String"); }

    void AddNew() override;
    bool Edit() override { return m_open; }
    void Update() override;
    bool PushData(const QString &field, const QVariant &value) override;
    bool CreateField(const QString &name, int type) override;

    void InitFollowUpFields(const QString &progressField, const QString &nextDateField) override;
    QVariant GetOrbelFollowUpProgress(const QString &field) override;
    void SetOrbelFollowUpProgress(const QString &field, qint16 progress) override;
    QVariant GetOrbelNextMailingDate(const QString &field) override;
    void SetOrbelNextMailingDate(const QString &field, const QDateTime &date) override;

    QStringList GetQueryOperators() override;
    bool IsReadOnly() override { return false; }
    void UseAllFields() override;

    // The store, for callers that list its groups or folders.
    const ContactStore &Store() const { return m_store; }

protected:
    explicit ContactListSource(ContactFieldNames names);

    // Opens the store and chooses the rows; the selected field names come from the
    // kind's settings.
    bool openStore(const QString &path, ContactStore::Layout layout, const QStringList &selectedFields);
    // Whether a card is a row of the list, and what makes a new card one.
    virtual bool isRow(const VCard &card) const = 0;
    virtual void makeRow(VCard &card) const = 0;
    // Rebuilds the rows after the store changed under the current one.
    void reloadRows();
    const VCard *currentCard() const;
    qsizetype currentEntry() const;
    void dropCurrentRow();

    ContactStore m_store;

private:
    bool matches(const VCard &card) const;
    void buildFields();
    void setFieldValue(const QString &field, const QString &value);
    QStringList allFieldNames() const;

    ContactFieldNames m_names;
    bool m_open = false;
    bool m_allFields = false;
    QStringList m_selected;
    QStringList m_followUpFields;             // always among the fields once named
    QStringList m_userFields;                 // of every row, so a column is one field on all rows
    QList<QList<ConditionClause>> m_filter;   // every group must hold
    QList<qsizetype> m_rows;                  // indexes into the store's entries
    qsizetype m_position = 0;
    KSTFieldCollection m_fields;
};

// Asks the user to wait for another process holding the store: true to try again.
bool AskContactStoreBusy(const QString &path);
