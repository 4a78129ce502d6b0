#pragma once

#include "messages/MessageBuilding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class KSTDataSource;
class KSTField;
class KSTRecord;

// What a job reads of each recipient: the address field, the transmitted fields the first
// recipient decided, and the defaults of empty values. It remembers where it found them,
// so that a million rows of one layout are not searched by name a million times.
class RecipientLayout
{
public:
    // The campaign's setting naming the address column (compared without regard to case).
    void SetAddressSetting(const QString &setting);
    QString AddressName() const { return m_addressName; }

    void SetDefaults(DefaultValueCollection defaults);
    const DefaultValueCollection &Defaults() const { return m_defaults; }

    // The job's transmitted fields, with their places in the record they were chosen from.
    void SetTransmitted(const QStringList &names, const QStringList &recordNames);
    void ClearTransmitted();
    const QStringList &Transmitted() const { return m_transmitted; }
    // Counts the choices of transmitted fields, so that a reader of rows knows when to
    // find their columns again.
    quint64 Choice() const { return m_choice; }
    // Where the i-th transmitted field stood when it was chosen; -1 when it was not there.
    qsizetype NotedPosition(qsizetype i) const { return m_positions.value(i, -1); }

    // The record's address field, found by name once and then where it stood before.
    std::shared_ptr<KSTField> AddressField(const KSTRecord &record);
    // The record's i-th transmitted field: at its noted place when the name there
    // matches exactly, else by name.
    std::shared_ptr<KSTField> TransmittedField(const KSTRecord &record, qsizetype i) const;
    // What FillRecordWithDefaultValues does, with the fields that have a default looked
    // up once per layout of the list rather than once per record.
    void FillDefaults(KSTRecord &record);

private:
    QString m_addressSetting, m_addressName;
    qsizetype m_addressPosition = -1;
    DefaultValueCollection m_defaults;
    // The default values by the position of their field in the last record's layout.
    QList<std::pair<qsizetype, QString>> m_defaultPositions;
    QStringList m_defaultLayout;
    QStringList m_transmitted;
    QList<qsizetype> m_positions;
    quint64 m_choice = 0;
};

// One recipient as the job reads it.
class RecipientRow
{
public:
    virtual ~RecipientRow() = default;
    // The address as the record holds it.
    virtual QString address() = 0;
    virtual QStringList fieldNames() = 0;
    // The text of the job's i-th transmitted field; the empty text where there is none.
    virtual QString transmittedText(qsizetype i) = 0;
    // That text as the transmit file holds it, with its closing ";", appended to a line.
    virtual void appendTransmitted(QByteArray &line, qsizetype i);
    // The whole record, which the message is built from.
    virtual std::shared_ptr<KSTRecord> record() = 0;
};

// A record handed in, as a follow-up run gives them.
class RecordRow final : public RecipientRow
{
public:
    RecordRow(RecipientLayout &layout, std::shared_ptr<KSTRecord> record);

    QString address() override;
    QStringList fieldNames() override;
    QString transmittedText(qsizetype i) override;
    std::shared_ptr<KSTRecord> record() override { return m_record; }

private:
    RecipientLayout &m_layout;
    std::shared_ptr<KSTRecord> m_record;
};

// A list's current row: the mailing's, or a follow-up run's. Most rows are read for
// their address and the few transmitted columns only, found once by name; the whole
// record is made where the message is built. Empty values read as their column's
// default, as a filled record would hold them. The layout's address setting and
// defaults are taken when the reader is made.
class ListRow final : public RecipientRow
{
public:
    ListRow(RecipientLayout &layout, KSTDataSource &list);

    const KSTDataSource &list() const { return m_list; }
    QString address() override { return text(m_addressColumn); }
    QStringList fieldNames() override { return m_names; }
    QString transmittedText(qsizetype i) override { return text(transmittedColumn(i)); }
    void appendTransmitted(QByteArray &line, qsizetype i) override;
    std::shared_ptr<KSTRecord> record() override;

private:
    QString text(qsizetype column);
    qsizetype transmittedColumn(qsizetype i)
    {
        if (m_choice != m_layout.Choice())
            findTransmittedColumns();
        return m_transmittedColumns.at(i);
    }
    void findTransmittedColumns();

    RecipientLayout &m_layout;
    KSTDataSource &m_list;
    const QStringList m_names;
    qsizetype m_addressColumn = -1;
    std::vector<std::optional<QString>> m_defaults;
    quint64 m_choice = 0;
    QList<qsizetype> m_transmittedColumns;
};
