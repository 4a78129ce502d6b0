#pragma once

#include <QHash>
#include <QString>

#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTEmailAccount;
class KSTEmailMessage;
class KSTMailing;
class KSTRecord;

// A mailing as the template its messages are built from.
std::shared_ptr<FollowUpMail> TemplateFromMailing(const KSTMailing &mailing);

// The message for one recipient whose address passed the check. Only the first
// recipient of a job carries the texts: the job's message text is built from it once,
// and the delivery service merges every later recipient's values into that text.
std::shared_ptr<KSTEmailMessage> BuildMessageForRecipient(const std::shared_ptr<FollowUpList> &campaign,
                                                          const std::shared_ptr<FollowUpMail> &messageTemplate,
                                                          const std::shared_ptr<KSTEmailAccount> &account,
                                                          const std::shared_ptr<KSTRecord> &record,
                                                          const QString &checkedAddress, bool firstOfJob);

// The campaign's default values by column name (compared without regard to case).
class DefaultValueCollection
{
public:
    void Add(const QString &column, const QString &value);
    bool Contains(const QString &column) const { return m_values.contains(column.toLower()); }
    QString Value(const QString &column) const { return m_values.value(column.toLower()); }
    qsizetype Count() const { return m_values.size(); }

private:
    QHash<QString, QString> m_values;
};

DefaultValueCollection InitDefaultValues(const FollowUpList &campaign);
// Empty fields (stored nulls included) take their column's default; the same record.
KSTRecord &FillRecordWithDefaultValues(KSTRecord &record, const DefaultValueCollection &defaults);

// The record fields the message uses, each followed by ";" ("First;Last;Email;"): those
// whose placeholder stands in one of its texts, the campaign's address field, and the
// fields a conditional block tests, whose values the service needs to decide the block.
QString GetUsedEmailFields(const KSTEmailMessage &message);
