/*
 * Turns a stored mailing into sendable texts for one message. SetAttachments, ProcessStationary
 * and ProcessImages shape MsgBody and Attachments before CreateEmailCode builds the MIME text.
 * SenderResolved replaces stationery, list and signature placeholders, and CustomizeText then
 * merges the recipient's record values from RecipientValues, which the condition methods use too.
 * Sender lines come from the attached account, with kNoSender when there is none.
 */
#include "messages/KSTEmailMessage.h"

#include "messages/MessageImages.h"
#include "messages/SenderPlaceholders.h"
#include "messages/Signatures.h"
#include "messages/Stationery.h"

#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "core/MimeNames.h"
#include "core/Paths.h"
#include "core/StringTokenizer.h"
#include "lists/KSTField.h"

#include <QDate>
#include <QLocale>

namespace {

const QString kNoSender = QStringLiteral("<No sender specified>");

} // namespace

void KSTEmailMessage::SetAttachments(const QString &list)
{
    // The raw list is kept beside the split entries; reading stops at the first empty entry the
    // tokenizer returns.
    MsgAttachments = list;
    Attachments.clear();
    StringTokenizer tokens;
    tokens.Init(list, QLatin1Char(';'));
    for (QString entry = tokens.GetNext(); !entry.isEmpty(); entry = tokens.GetNext())
        Attachments << entry;
}

QString KSTEmailMessage::FromLine() const
{
    return EmailAccount ? EmailAccount->EmailAddress.trimmed() : kNoSender;
}

QString KSTEmailMessage::ReplyTo() const
{
    if (!EmailAccount)
        return kNoSender;
    // The reply address is used as stored, untrimmed, falling back to the From address when empty.
    return EmailAccount->ReplyAddress.isEmpty() ? FromLine() : EmailAccount->ReplyAddress;
}

bool KSTEmailMessage::IsHTMLTextEmpty() const
{
    QString body = MsgBody;
    body.remove(QLatin1String("&nbsp")).remove(QLatin1String("<P>")).remove(QLatin1String("</P>"));
    // Positions counted from 1, 0 when absent, as the rule was first written.
    const qsizetype begin = body.indexOf(QLatin1String("<body>"), 0, Qt::CaseInsensitive) + 1;
    const qsizetype end = body.indexOf(QLatin1String("</body>"), 0, Qt::CaseInsensitive) + 1;
    // Measures from just after <body> to </body>: <body> at index 10 and </body> at 150 give 151 -
    // 17 = 134, not empty. Under 100 is empty; without </body> the result is negative, so such a
    // body always counts as empty.
    return end - (begin + 6) < 100;
}

void KSTEmailMessage::CustomizeEmail()
{
    // Only the body is merged for HTML. MsgSubject is personalised third, so the address lines
    // after it resolve against the personalised subject.
    MsgBody = CustomizeText(MsgBody, true);
    MsgPlainText = CustomizeText(MsgPlainText, false);
    MsgSubject = CustomizeText(MsgSubject, false);
    MsgToLine = CustomizeText(MsgToLine, false);
    MsgCCLine = CustomizeText(MsgCCLine, false);
    MsgBCCLine = CustomizeText(MsgBCCLine, false);
}

QString KSTEmailMessage::CustomizeText(const QString &text, bool prepareForHtml) const
{
    // What the sender resolves before a job goes out comes first, as it does for delivery.
    return PersonaliseText(SenderResolved(text, MsgSubject, ReadSignatures()), RecipientValues(),
                           prepareForHtml ? MergeTarget::Html : MergeTarget::PlainText);
}

MergeValues KSTEmailMessage::RecipientValues(const QString &addressColumn) const
{
    MergeValues values;
    values.address = EmailAddress;
    // Offered as [DateToday], in the system locale's short format on the day of the call.
    values.named.insert(QStringLiteral("DateToday"), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    if (Record) {
        for (const auto &field : Record->myFields) {
            // The given address column is left out of the named values; the address already
            // travels in values.address.
            if (!addressColumn.isEmpty() && field->FieldName == addressColumn)
                continue;
            values.names << field->FieldName;
            values.values << field->Text();
        }
    }
    return values;
}

QString KSTEmailMessage::ProcessConditionalBlocks(const QString &text) const
{
    return ::ProcessConditionalBlocks(text, RecipientValues());
}

bool KSTEmailMessage::DoesConditionApply(const QString &condition) const
{
    return ::DoesConditionApply(condition, RecipientValues());
}

bool KSTEmailMessage::EvaluateCondition(const KSTField &field, const QString &value, const QString &op)
{
    return ::EvaluateCondition(field.Text(), value, op);
}

void KSTEmailMessage::ProcessStationary()
{
    QString body = MsgBody;
    // Case-insensitive, so a body with <html> in any case is left unprefixed.
    if (!body.toLower().contains(QLatin1String("<html>")))
        body = QStringLiteral("<HTML> ") + body;
    const QString stationeryName = Template ? Template->MsgStationary : QString();
    // A stationery that has gone from the library leaves the body as it would be
    // without one, so the message still goes out complete.
    const std::optional<QString> stationery = NamesStationery(stationeryName) ? ReadStationery(stationeryName)
                                                                              : std::nullopt;
    if (!stationery) {
        MsgBody = ReplaceStationeryPlaceholders(body, mailingList.get(), &MsgSubject);
        return;
    }
    MsgBody = WrapInStationery(*stationery, body, mailingList.get(), MsgSubject);
}

QString KSTEmailMessage::ProcessImages()
{
    // Inline entries left at the front by an earlier build.
    while (!Attachments.isEmpty() && Attachments.first().contains(QLatin1String("cid:")))
        Attachments.removeFirst();
    QString body = MsgBody;
    // References come from MsgBody while replacements go into the copy, so replacing does not
    // change what is iterated.
    for (const QString &reference : CollectPictureReferences(MsgBody)) {
        if (reference.contains(QLatin1String("cid:")))
            continue;
        const std::optional<LocalPicture> picture = LocalPictureOf(reference);
        if (!picture)
            continue;
        body.replace(picture->searchText, QStringLiteral("cid:") + AsciiContentId(FileNameOfPath(picture->path)));
        const QString entry = QStringLiteral("cid:") + picture->path;
        // Added once, whether listed as a plain path or with the cid: prefix that attachmentPart
        // treats as inline.
        if (!Attachments.contains(picture->path) && !Attachments.contains(entry))
            Attachments << entry;
    }
    return body;
}

QString KSTEmailMessage::SenderResolved(const QString &text, const QString &subject, const QList<Signature> &signatures) const
{
    // A record field of the same name wins, as it does in the merge.
    QStringList fieldPlaceholders = {QStringLiteral("[Email]"), QStringLiteral("[DateToday]")};
    if (Record) {
        for (const auto &field : Record->myFields)
            fieldPlaceholders << QLatin1Char('[') + field->FieldName + QLatin1Char(']');
    }
    QString resolved = ReplaceStationeryPlaceholders(text, mailingList.get(), &subject);
    // Replaced only with a campaign attached and no record field named ListEmailAddress.
    if (mailingList && !fieldPlaceholders.contains(QStringLiteral("[ListEmailAddress]")))
        resolved.replace(QLatin1String("[ListEmailAddress]"), mailingList->SmtpEmailAddress);
    return ReplaceSignatures(resolved, signatures, fieldPlaceholders);
}

void KSTEmailMessage::ResolveSenderPlaceholders()
{
    const QList<Signature> signatures = ReadSignatures();
    // Taken before the loop, so every text, including those after MsgSubject, resolves against the
    // subject as it was before this call.
    const QString subject = MsgSubject;
    for (QString *text : {&MsgBody, &MsgPlainText, &MsgSubject, &MsgToLine, &MsgCCLine, &MsgBCCLine})
        *text = SenderResolved(*text, subject, signatures);
}
