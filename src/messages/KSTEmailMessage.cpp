#include "messages/KSTEmailMessage.h"

#include "messages/MessageImages.h"
#include "messages/SenderPlaceholders.h"
#include "messages/Signatures.h"
#include "messages/Stationery.h"

#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "core/Paths.h"
#include "core/StringTokenizer.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"
#include "tabledb/FieldTypes.h"

#include <QDate>
#include <QLocale>

namespace {

const QString kNoSender = QStringLiteral("<No sender specified>");
const QString kConditionStart = QStringLiteral("<!CONDITION:");
const QString kConditionContent = QStringLiteral("&>");
const QString kConditionStop = QStringLiteral("<!END OF CONDITION>");

// An HTML editor may have written the condition's separators as character references.
QString withPlainSeparators(QString condition)
{
    return condition.replace(QLatin1String("&plusmn;"), QString(kConditionPartSeparator))
        .replace(QLatin1String("&#177;"), QString(kConditionPartSeparator))
        .replace(QLatin1String("&sup2;"), QString(kConditionEnd))
        .replace(QLatin1String("&#178;"), QString(kConditionEnd));
}

// The text a field's value is compared as, or nothing for a type that is never compared.
std::optional<QString> comparableText(const KSTField &field)
{
    if (field.IsNull())
        return QString();   // a stored null reads as the empty text
    const QVariant &value = field.StoredValue();
    switch (field.FieldType) {
    case FieldType::Text:
    case FieldType::Memo:
        return value.toString();
    case FieldType::Integer:
    case FieldType::Double:
        return FieldValueText(value);
    case 0:   // a record made without column types: judge by the value
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        if (value.typeId() == QMetaType::Short || value.typeId() == QMetaType::Double)
            return FieldValueText(value);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The query editor stores "begins with", "contains" and "ends with" as LIKE with "*" at
// the value's end, both ends or start; the delivery service reads them the same way.
bool likeApplies(const QString &field, const QString &value)
{
    const bool leading = value.startsWith(QLatin1Char('*'));
    const bool trailing = value.endsWith(QLatin1Char('*'));
    const QString core = QString(value).remove(QLatin1Char('*'));
    if (leading && trailing)
        return field.contains(core);
    if (trailing)
        return field.startsWith(core);
    if (leading)
        return field.endsWith(core);
    return field == core;
}

} // namespace

void KSTEmailMessage::SetAttachments(const QString &list)
{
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
    return EmailAccount->ReplyAddress.isEmpty() ? FromLine() : EmailAccount->ReplyAddress;
}

bool KSTEmailMessage::IsHTMLTextEmpty() const
{
    QString body = MsgBody;
    body.remove(QLatin1String("&nbsp")).remove(QLatin1String("<P>")).remove(QLatin1String("</P>"));
    // Positions counted from 1, 0 when absent, as the rule was first written.
    const qsizetype begin = body.indexOf(QLatin1String("<body>"), 0, Qt::CaseInsensitive) + 1;
    const qsizetype end = body.indexOf(QLatin1String("</body>"), 0, Qt::CaseInsensitive) + 1;
    return end - (begin + 6) < 100;
}

void KSTEmailMessage::CustomizeEmail()
{
    MsgBody = CustomizeText(MsgBody, true);
    MsgPlainText = CustomizeText(MsgPlainText, false);
    MsgSubject = CustomizeText(MsgSubject, false);
    MsgToLine = CustomizeText(MsgToLine, false);
    MsgCCLine = CustomizeText(MsgCCLine, false);
    MsgBCCLine = CustomizeText(MsgBCCLine, false);
}

QString KSTEmailMessage::CustomizeText(const QString &text, bool prepareForHtml) const
{
    QString result = text;
    if (Record) {
        for (const auto &field : Record->myFields) {
            QString value = field->Text();
            if (prepareForHtml && value.contains(QLatin1Char('\n')))
                value = QStringLiteral("<p>") + value.replace(QLatin1Char('\n'), QStringLiteral("</p><p>")) + QStringLiteral("</p>");
            result.replace(QLatin1Char('[') + field->FieldName + QLatin1Char(']'), value);
        }
    }
    result = ProcessConditionalBlocks(result);
    result = ReplaceStationeryPlaceholders(result, mailingList.get(), &MsgSubject);
    result.replace(QLatin1String("[DateToday]"), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    if (mailingList)
        result.replace(QLatin1String("[ListEmailAddress]"), mailingList->SmtpEmailAddress);
    return ReplaceSignatures(result, ReadSignatures());
}

QString KSTEmailMessage::ProcessConditionalBlocks(const QString &text) const
{
    QString current = text;
    for (;;) {
        const auto [blockStart, beginEnd] = FindConditionalMarker(current, true);
        if (blockStart < 0)
            break;
        const auto [endStart, blockEnd] = FindConditionalMarker(current, false, beginEnd);
        if (endStart < 0)
            break;
        const QString head = current.left(blockStart);
        const QString tail = current.mid(blockEnd);
        const QString block = current.mid(blockStart, blockEnd - blockStart);
        const qsizetype condition = block.indexOf(kConditionStart);
        const qsizetype content = condition < 0 ? -1 : block.indexOf(kConditionContent, condition);
        if (content < 0)
            return text;
        const qsizetype conditionEnd = condition + kConditionStart.size();
        if (DoesConditionApply(block.mid(conditionEnd, content - conditionEnd))) {
            const qsizetype contentStart = content + kConditionContent.size();
            const qsizetype stop = block.indexOf(kConditionStop, contentStart);
            if (stop < 0)
                break;
            current = head + block.mid(contentStart, stop - contentStart) + tail;
        } else {
            current = head + tail;
        }
    }
    return current;
}

bool KSTEmailMessage::DoesConditionApply(const QString &condition) const
{
    bool result = false;
    if (!Record)
        return result;
    for (const QueryCondition &clause : ParseConditionText(withPlainSeparators(condition))) {
        for (const auto &field : Record->myFields) {
            if (field->FieldName != clause.field)
                continue;
            const bool holds = EvaluateCondition(*field, clause.value, clause.op);
            // No precedence: each clause folds into the result so far.
            if (clause.conjunction == QLatin1String("AND"))
                result = result && holds;
            else if (clause.conjunction == QLatin1String("OR"))
                result = result || holds;
            else
                result = holds;
        }
    }
    return result;
}

bool KSTEmailMessage::EvaluateCondition(const KSTField &field, const QString &value, const QString &op)
{
    const std::optional<QString> text = comparableText(field);
    if (!text)
        return false;
    const QString fieldText = text->toLower();
    const QString wanted = value.toLower();
    if (op == QLatin1String("="))
        return fieldText == wanted;
    if (op == QLatin1String("<"))
        return fieldText < wanted;
    if (op == QLatin1String(">"))
        return fieldText > wanted;
    if (op == QLatin1String("NOT"))
        return fieldText != wanted;
    if (op == QLatin1String("CONTAINS"))
        return fieldText.contains(wanted);
    if (op == QLatin1String("BEGINS WITH"))
        return fieldText.startsWith(wanted);
    if (op == QLatin1String("ENDS WITH"))
        return fieldText.endsWith(wanted);
    if (op.compare(QLatin1String("LIKE"), Qt::CaseInsensitive) == 0)
        return likeApplies(fieldText, wanted);
    return false;
}

void KSTEmailMessage::ProcessStationary()
{
    QString body = MsgBody;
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
    for (const QString &reference : CollectPictureReferences(MsgBody)) {
        if (reference.contains(QLatin1String("cid:")))
            continue;
        const std::optional<LocalPicture> picture = LocalPictureOf(reference);
        if (!picture)
            continue;
        body.replace(picture->searchText, QStringLiteral("cid:") + FileNameOfPath(picture->path));
        const QString entry = QStringLiteral("cid:") + picture->path;
        if (!Attachments.contains(picture->path) && !Attachments.contains(entry))
            Attachments << entry;
    }
    return body;
}

void KSTEmailMessage::ResolveSenderPlaceholders()
{
    // A record field of the same name wins, as it does in the local merge.
    QStringList fieldPlaceholders = {QStringLiteral("[Email]"), QStringLiteral("[DateToday]")};
    if (Record) {
        for (const auto &field : Record->myFields)
            fieldPlaceholders << QLatin1Char('[') + field->FieldName + QLatin1Char(']');
    }
    const QList<Signature> signatures = ReadSignatures();
    const QString subject = MsgSubject;
    for (QString *text : {&MsgBody, &MsgPlainText, &MsgSubject, &MsgToLine, &MsgCCLine, &MsgBCCLine}) {
        *text = ReplaceStationeryPlaceholders(*text, mailingList.get(), &subject);
        if (mailingList && !fieldPlaceholders.contains(QStringLiteral("[ListEmailAddress]")))
            text->replace(QLatin1String("[ListEmailAddress]"), mailingList->SmtpEmailAddress);
        *text = ReplaceSignatures(*text, signatures, fieldPlaceholders);
    }
}

QStringList ConditionTexts(const QString &text)
{
    QStringList conditions;
    for (qsizetype at = text.indexOf(kConditionStart); at >= 0; at = text.indexOf(kConditionStart, at + 1)) {
        const qsizetype start = at + kConditionStart.size();
        const qsizetype end = text.indexOf(kConditionContent, start);
        if (end < 0)
            break;
        conditions << text.mid(start, end - start);
    }
    return conditions;
}

QStringList ConditionFieldNames(const QString &condition)
{
    QStringList names;
    for (const QueryCondition &clause : ParseConditionText(withPlainSeparators(condition)))
        names << clause.field;
    return names;
}
