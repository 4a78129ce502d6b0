/*
 * Builds the raw MIME text of a message: headers, then a multipart/related body holding a
 * multipart/alternative part (plain text, plus HTML when there is enough of it), then one base64
 * part per attachment or inline picture. CreateEmailCode drives the build and calls attachmentPart
 * for each entry of the message's Attachments. attachmentPart reads files through attachmentData;
 * when a file is gone, attachmentData falls back to LocateFile and the file chooser held in a
 * function-local static. CreateJobMessageText and CalculateEMailSize prepare a message first and
 * then hand it to CreateEmailCode.
 */
#include "messages/EmailCode.h"

#include "messages/KSTEmailMessage.h"
#include "messages/MessageBuilding.h"
#include "messages/MessageFiles.h"

#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "core/HtmlEncoding.h"
#include "core/MessageDate.h"
#include "core/MimeNames.h"
#include "core/Personalisation.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

FileChooser &fileChooser()
{
    // The static exists from first use. SetFileChooser assigns into it and LocateFile calls it;
    // until one is set, the empty std::function makes LocateFile return empty.
    static FileChooser chooser;
    return chooser;
}

const QString kCrLf = QStringLiteral("\r\n");
// A MIME delimiter line is two hyphens plus the boundary parameter, so these match the boundaries
// ----=_MSG_PART_1 and ----=_MSG_PART_2 declared in the headers; the closing delimiters add two
// more hyphens.
const QString kOuterBoundary = QStringLiteral("------=_MSG_PART_1");
const QString kInnerBoundary = QStringLiteral("------=_MSG_PART_2");

// Every lone line feed made CR LF; CR LF and lone carriage returns stay.
QString withCrLf(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Checking the previous character keeps an existing CR LF from becoming CR CR LF:
        // "a\nb\r\nc" becomes "a\r\nb\r\nc".
        if (text[i] == QLatin1Char('\n') && (i == 0 || text[i - 1] != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += text[i];
    }
    return out;
}

// A file name placed inside a quoted header parameter cannot end the quotes or the line.
QString headerFileName(QString name)
{
    return name.remove(QLatin1Char('"')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

// The type comes from the first extension in this order found anywhere in the lowercased name, so
// "x.png.gif" counts as GIF; anything else is application/octet-stream.
QString inlineContentType(const QString &name)
{
    const QString lower = name.toLower();
    if (lower.contains(QLatin1String(".gif")))
        return QStringLiteral("image/gif");
    if (lower.contains(QLatin1String(".jpg")) || lower.contains(QLatin1String(".jpeg")))
        return QStringLiteral("image/jpg");
    if (lower.contains(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (lower.contains(QLatin1String(".bmp")))
        return QStringLiteral("image/bmp");
    return QStringLiteral("application/octet-stream");
}

// The file's data as base64 lines, or nothing when neither the path nor a file the user
// locates in its place can be read.
std::optional<QByteArray> attachmentData(QString path)
{
    // Repeats until a file opens, the user declines, or LocateFile returns empty; each located
    // path goes through the same checks again.
    for (;;) {
        QFile file(LocalFilePath(path));
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly))
            return WrappedBase64(file.readAll());
        const PromptAnswer answer = ShowMessage(QStringLiteral("Attached file '") + path
                                                    + QStringLiteral("' not found. Would you like to locate the file now?"),
                                                PromptIcon::Warning, PromptButtons::YesNo);
        if (answer != PromptAnswer::Yes)
            return std::nullopt;
        path = LocateFile(FileNameOfPath(path));
        if (path.isEmpty())
            return std::nullopt;
    }
}

// An entry is inline when it carries the cid: prefix or when the lowercased body refers to its
// content id; inline parts get a Content-ID and no disposition, others a named attachment. When no
// data can be read, the headers still go out with an empty body.
QString attachmentPart(const QString &entry, const QString &lowerBody)
{
    QString part = kOuterBoundary + kCrLf;
    QString path = entry;
    const QString name = headerFileName(FileNameOfPath(entry));
    const bool isInline = entry.startsWith(QLatin1String("cid:"))
        || lowerBody.contains(QStringLiteral("cid:") + AsciiContentId(FileNameOfPath(entry)).toLower());
    if (isInline) {
        if (path.startsWith(QLatin1String("cid:")))
            path.remove(0, 4);
        const QString pictureName = headerFileName(FileNameOfPath(path));
        part += QStringLiteral("Content-Type: ") + inlineContentType(pictureName) + kCrLf
            + QStringLiteral("Content-Transfer-Encoding: base64") + kCrLf
            + QStringLiteral("Content-ID: <") + AsciiContentId(FileNameOfPath(path)) + QLatin1Char('>') + kCrLf + kCrLf;
        // A path written as a file link is cut to a plain path, with %20 turned back into spaces,
        // before it is read.
        if (path.startsWith(QLatin1String("file:\\\\")))
            path = path.mid(8).replace(QLatin1String("%20"), QLatin1String(" "));
    } else {
        part += QStringLiteral("Content-Type: application/octet; name=\"") + name + QLatin1Char('"') + kCrLf
            + QStringLiteral("Content-Transfer-Encoding: base64") + kCrLf
            + QStringLiteral("Content-Disposition: attachment; filename=\"") + name + QLatin1Char('"') + kCrLf + kCrLf;
    }
    if (const std::optional<QByteArray> data = attachmentData(path))
        part += QString::fromLatin1(*data) + kCrLf + kCrLf;
    return part;
}

} // namespace

QByteArray WrappedBase64(const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray lines;
    lines.reserve(encoded.size() + encoded.size() / 38);
    // 100 bytes give 136 base64 characters, written as 76, CR LF, then 60; the reserve allows two
    // bytes per 76 characters for the breaks.
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            lines += "\r\n";
        lines += encoded.mid(i, 76);
    }
    return lines;
}

QString OneClickUnsubscribeLine(const FollowUpList *campaign)
{
    if (!campaign)
        return {};
    const QString address = campaign->SmtpEmailAddress.trimmed();
    const QString subject = campaign->SubjectToUnsubscribe.trimmed();
    // A '>' would close the angle brackets early and an address without '@' cannot be a mailto
    // target, so either drops the header entirely.
    if (address.isEmpty() || subject.isEmpty() || address.contains(QLatin1Char('>')) || !address.contains(QLatin1Char('@')))
        return {};
    // The address keeps its '@' unescaped while the subject is fully percent-encoded, so "Remove
    // me" becomes subject=Remove%20me.
    return QStringLiteral("List-Unsubscribe: <") + kOneClickUnsubscribePlaceholder + QStringLiteral(">, <mailto:")
        + QString::fromLatin1(QUrl::toPercentEncoding(address, "@")) + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QLatin1Char('>');
}

QString CreateEmailCode(KSTEmailMessage &message)
{
    // Removed from the message itself, so later readers of MsgSubject also see the subject without
    // breaks.
    message.MsgSubject.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    const bool high = message.Importance == 1;
    // The campaign sets the transfer encoding named on the outer part and both text parts; without
    // a campaign it is 8bit.
    const QString encoding = message.mailingList ? message.mailingList->GetEncoding() : QStringLiteral("8bit");

    QString text;
    // Every line gets CR LF here, and the lambda keeps appending into text after text is replaced
    // by its normalised copy below.
    const auto line = [&text](const QString &content) { text += content + kCrLf; };
    line(QStringLiteral("Reply-To: ") + ConvertASCIIToHTMLEncoding(message.ReplyTo()));
    line(QStringLiteral("From: ") + ConvertASCIIToHTMLEncoding(message.FromLine()));
    line(QStringLiteral("To: ") + ConvertASCIIToHTMLEncoding(message.MsgToLine));
    if (!message.MsgCCLine.isEmpty())
        line(QStringLiteral("Cc: ") + message.MsgCCLine);
    if (!message.MsgBCCLine.isEmpty())
        line(QStringLiteral("Bcc: ") + message.MsgBCCLine);
    line(QStringLiteral("Subject: ") + ConvertASCIIToHTMLEncoding(message.MsgSubject));
    // The delivery service dates each message itself when it sends it.
    if (!message.EmailAccount || message.EmailAccount->AccountType != kAccountTypeSkyvern)
        line(QStringLiteral("Date: ") + MessageDateHeader());
    else if (const QString unsubscribe = OneClickUnsubscribeLine(message.mailingList.get()); !unsubscribe.isEmpty()) {
        // Mailbox providers offer their own unsubscribe button from these; the service puts
        // each recipient's own address in place of the placeholder.
        line(unsubscribe);
        line(QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click"));
    }
    line(QStringLiteral("MIME-Version: 1.0"));
    line(high ? QStringLiteral("X-Priority: 1 (Highest)") : QStringLiteral("X-Priority: 3 (Normal)"));
    line(QStringLiteral("X-Mailer: AspQMail 2.0 4.03 (QSM260971F)"));
    line(high ? QStringLiteral("Importance: High") : QStringLiteral("Importance: Normal"));
    line(QStringLiteral("Content-Type: multipart/related;"));
    line(QStringLiteral("   boundary=\"----=_MSG_PART_1\""));
    line(QString());
    line(QStringLiteral("This is a multi-part message in MIME format."));
    line(QString());

    line(kOuterBoundary);
    line(QStringLiteral("Content-Type: multipart/alternative;"));
    line(QStringLiteral("   boundary=\"----=_MSG_PART_2\""));
    line(QStringLiteral("Content-Transfer-Encoding: ") + encoding);
    line(QString());
    line(QString());

    line(kInnerBoundary);
    line(QStringLiteral("Content-Type: text/plain"));
    line(QStringLiteral("Content-Transfer-Encoding: ") + encoding);
    line(QString());
    line(ConvertASCIIToHTMLEncoding(message.MsgPlainText));
    // Bodies that IsHTMLTextEmpty judges too short leave the message with only the plain-text
    // alternative.
    if (!message.IsHTMLTextEmpty()) {
        line(kInnerBoundary);
        line(QStringLiteral("Content-Type: text/html"));
        line(QStringLiteral("Content-Transfer-Encoding: ") + encoding);
        line(QString());
        line(ConvertASCIIToHTMLEncoding(message.MsgBody.trimmed()));
    }
    line(kInnerBoundary + QStringLiteral("--"));
    line(QString());
    // Only headers and text parts are normalised; the attachment parts and the final delimiter
    // appended afterwards already end lines with CR LF.
    text = withCrLf(text);

    // Lowercased once so each attachment's content-id lookup ignores case.
    const QString lowerBody = message.MsgBody.toLower();
    for (const QString &entry : std::as_const(message.Attachments))
        text += attachmentPart(entry, lowerBody);
    line(kOuterBoundary + QStringLiteral("--"));
    return text;
}

void UseServiceAddressName(KSTEmailMessage &message, const QString &addressColumn)
{
    const QString email = QStringLiteral("Email");
    // No column, or one already named Email, needs no renaming.
    if (addressColumn.isEmpty() || addressColumn == email)
        return;
    const QString placeholder = QLatin1Char('[') + addressColumn + QLatin1Char(']');
    for (QString *text : {&message.MsgBody, &message.MsgPlainText, &message.MsgSubject, &message.MsgToLine,
                          &message.MsgCCLine, &message.MsgBCCLine}) {
        // Conditions on the column are rewritten to test Email, then plain placeholders follow:
        // for column Mail, [Mail] becomes [Email].
        for (const QString &condition : ConditionTexts(*text))
            text->replace(condition, RenameConditionField(condition, addressColumn, email));
        text->replace(placeholder, QStringLiteral("[Email]"));
    }
}

QString CreateJobMessageText(const KSTEmailMessage &message, const QString &addressColumn)
{
    // A copy, so the recipient's message keeps its own texts.
    KSTEmailMessage copy = message;
    UseServiceAddressName(copy, addressColumn);
    QString text = CreateEmailCode(copy);
    // The sender's own lines (From, Reply-To) come from the account, not the texts above.
    if (!addressColumn.isEmpty())
        text.replace(QLatin1Char('[') + ConvertASCIIToHTMLEncoding(addressColumn) + QLatin1Char(']'), QStringLiteral("[Email]"));
    return text;
}

int CalculateEMailSize(const KSTMailing &mailing, const std::shared_ptr<FollowUpList> &campaign,
                       const std::shared_ptr<KSTEmailAccount> &account)
{
    KSTEmailMessage message;
    message.mailingList = campaign;
    message.Template = TemplateFromMailing(mailing);
    message.SetEmailAccount(account);
    message.MsgBody = mailing.MsgBody;
    message.MsgPlainText = mailing.MsgPlainText;
    message.MsgSubject = mailing.MsgSubject;
    // To, Cc and Bcc each get 130 characters so long address lines are counted in the size.
    const QString longAddressLine(130, QLatin1Char('2'));
    message.MsgToLine = message.MsgCCLine = message.MsgBCCLine = longAddressLine;
    message.SetAttachments(mailing.MsgAttachments);
    // Same preparation as a real message, in this order, so the size includes stationery, inline
    // pictures added to Attachments and resolved sender placeholders.
    message.ProcessStationary();
    message.MsgBody = message.ProcessImages();
    message.ResolveSenderPlaceholders();
    // Counts QString characters; reading attachments here may also raise the locate-file prompt
    // for a missing file.
    return int(CreateEmailCode(message).size());
}

void SetFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

QString LocateFile(const QString &fileName)
{
    const QString defaultFolder = GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("DefDir"));
    // The remembered folder is used only while it exists; otherwise the chooser opens in the
    // installation folder.
    const QString folder = !defaultFolder.isEmpty() && QFileInfo::exists(LocalFilePath(defaultFolder))
        ? LocalFilePath(defaultFolder) : GetInstallationPath();
    for (;;) {
        const QString chosen = fileChooser() ? fileChooser()(folder, fileName) : QString();
        // Empty means cancelled, and a name with '*' is a filter pattern, not a file, so both end
        // the search empty.
        if (chosen.isEmpty() || chosen.contains(QLatin1Char('*')))
            return QString();
        if (QFileInfo(chosen).isFile()) {
            SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("DefDir"), FolderOfPath(chosen));
            return chosen;
        }
        // A choice that is not an existing file shows this notice and reopens the chooser.
        ShowMessage(QStringLiteral("The file does not exist."), PromptIcon::Information);
    }
}
