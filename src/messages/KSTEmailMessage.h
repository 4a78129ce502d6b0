#pragma once

#include "core/Personalisation.h"

#include <QString>
#include <QStringList>

#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTEmailAccount;
class KSTField;
class KSTRecord;
struct Signature;

// One message built from a template for a recipient: the texts as they are sent, the
// files that go with them, and the objects it was built from (shared, not copied).
class KSTEmailMessage
{
public:
    QString MsgBody;          // HTML; the final HTML after stationery and pictures
    QString MsgSubject;
    QString MsgAttachments;   // as entered: paths separated by ";"
    QString MsgPlainText;
    QString MsgToLine;
    QString MsgCCLine;
    QString MsgBCCLine;
    std::shared_ptr<FollowUpMail> Template;
    // One entry per file: a path is an attachment, "cid:" + path an inline picture.
    QStringList Attachments;
    std::shared_ptr<KSTRecord> Record;
    QString EmailAddress;     // the recipient's checked address
    std::shared_ptr<FollowUpList> mailingList;
    qint16 Importance = 0;    // 1 = high, anything else normal
    std::shared_ptr<KSTEmailAccount> EmailAccount;

    void SetEmailAccount(std::shared_ptr<KSTEmailAccount> account) { EmailAccount = std::move(account); }
    void SetAttachments(const QString &list);
    QString FromLine() const;
    QString ReplyTo() const;

    // Fewer than 100 characters between "<body>" and "</body>": no HTML part is sent.
    bool IsHTMLTextEmpty() const;

    // The local merge of the editor's preview: every text with the record's values, read
    // as the delivery service reads them (core/Personalisation.h).
    void CustomizeEmail();
    QString CustomizeText(const QString &text, bool prepareForHtml) const;
    // The values a merge for this recipient reads: the checked address as "[Email]" and
    // the record's fields as their texts, all but the column named (the list's address
    // column, which travels as the address).
    MergeValues RecipientValues(const QString &addressColumn = QString()) const;

    QString ProcessConditionalBlocks(const QString &text) const;
    bool DoesConditionApply(const QString &condition) const;
    // A field's value compares as the text it travels as: numbers as numbers, other
    // texts in lower case.
    static bool EvaluateCondition(const KSTField &field, const QString &value, const QString &op);

    // Puts the body into the message's stationery, or fills the sender's placeholders
    // of a body without one.
    void ProcessStationary();
    // Local pictures of the body become inline parts: their references turn into
    // "cid:" + file name and "cid:" + path joins Attachments. The rewritten body.
    QString ProcessImages();

    // Resolves in every text what only the sender knows and the delivery service could
    // never fill: signatures, "[ListEmailAddress]" and the company and campaign
    // placeholders outside the HTML body. Field placeholders, "[DateToday]" and
    // conditional blocks stay for the service.
    void ResolveSenderPlaceholders();

private:
    QString SenderResolved(const QString &text, const QString &subject, const QList<Signature> &signatures) const;
};
