/*
 * Builds a deliberately awkward recipient list and message, then checks that every delivered
 * message reads, through two independent MIME readers, exactly like the merged preview of its row.
 * GMime parses raw bytes and a Python script parses the file; both print headers and bodies in the
 * preview's layout, and the preview text is normalised the same way. ExpectDeliveredAsPreviewed
 * ties the parts together: it previews every row, keys each preview by the To address, then
 * matches each delivered file to one preview and removes it, so extra, missing or duplicate
 * deliveries fail. WriteInternationalList and FillInternationalMessage must have produced the list
 * and message that were sent.
 */
#include "PreviewComparison.h"

#include "core/Personalisation.h"
#include "messages/MailingPreview.h"
#include "messages/SenderPlaceholders.h"
#include "tabledb/TableDatabase.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTextStream>
#include <QUrl>

namespace {


// kPart separates the field, operator and value inside a clause, and kEnd closes the clause.
const QChar kPart(0x00B1);
const QChar kEnd(0x00B2);

// For example, clause("Score", ">", "5") gives "|nonex|", then "Score", ">" and "5" each preceded
// by kPart, then kEnd.
QString clause(const QString &field, const QString &op, const QString &value)
{
    return QStringLiteral("|nonex|") + kPart + field + kPart + op + kPart + value + kEnd;
}

// Wraps content in the conditional markers so the merge keeps it only when the condition holds for
// the row.
QString block(const QString &condition, const QString &content)
{
    return ConditionalBeginMarker() + QStringLiteral("<!CONDITION:") + condition + QStringLiteral("&>") + content
        + QStringLiteral("<!END OF CONDITION>") + ConditionalEndMarker();
}

// One list row as UTF-8 literals, in the column order that WriteInternationalList inserts.
struct Recipient {
    const char *address;
    const char *firstName;
    const char *city;
    int score;
    const char *note;
    const char *extra;   // tested by a condition only
};

// Five rows carrying quotes, commas, semicolons, LF and CRLF breaks, an empty note, non-Latin
// scripts, characters beyond the BMP, HTML markup and entity-like text. Only the first row's Extra
// holds a literal "é"; the others only look like entities. The last address carries a "mailto:"
// prefix that the expected keys strip.
const Recipient kRecipients[] = {
    {"ann@example.org", "Ren\u00e9e O'Brien; \u20ac", "Z\u00fcrich", 7, "Line1\nLine2", "Caf\u00e9"},
    {"bob@example.org", "Smith, Bob", "K\u00f6ln", 3, "", "AT&T"},
    {"ivan@example.org", "\u0418\u0432\u0430\u043d", "Wien \u2013 S\u00fcd", 10, "\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F44B",
     "R&D"},
    {"eve@example.org", "<a href=\"http://evil.example/\">click</a>", "\u20acuro", 5, ":semicolon :crlf &eacute; x",
     "caf&eacute"},
    {"mailto:fay@example.org", "Fay \U0001F600", "Krak\u00f3w", 12, "x;y\r\nz", "&#38"},
};

QString fromUtf8(const char *text)
{
    return QString::fromUtf8(text);
}

// "=XX" bytes back to the file name an ASCII Content-ID stands for.
QString nameOfContentId(const QString &id)
{
    QByteArray bytes;
    const QByteArray ascii = id.toLatin1();
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        // An "=" with at least two characters after it becomes the byte of those two hex digits,
        // and i then skips them. For example "Bild =C3=A4.gif" gives the bytes C3 A4, which read
        // back as "ä". An "=" among the last two characters is copied unchanged.
        if (ascii[i] == '=' && i + 2 < ascii.size()) {
            bytes.append(char(ascii.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(ascii[i]);
        }
    }
    return QString::fromUtf8(bytes);
}

// Turns CRLF into LF, then drops every trailing LF. For example "a\r\n\r\n" becomes "a", so final
// line ends from either side never cause a mismatch.
QString withLineFeeds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// A null list gives an empty string. Group addresses are skipped, and each mailbox is printed by
// FormatMailbox, the same formatter the preview side is compared against.
QString mailboxesOf(InternetAddressList *list)
{
    QStringList mailboxes;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        mailboxes << FormatMailbox(QString::fromUtf8(internet_address_get_name(address)),
                                   QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    }
    return mailboxes.join(QStringLiteral(", "));
}

// Filled by collectPart while GMime walks the message tree, then printed by printedByGMimeImpl.
struct DeliveredParts {
    QString plain, html;
    QStringList attachments, pictures;
};

// Containers are skipped; only leaf parts count. A text part with neither a file name nor a
// Content-ID is a body, and a later body of the same type replaces an earlier one. Any part with a
// Content-ID is listed as a picture, named by decoding the ID. Everything else is an attachment,
// listed by its file name or an empty name.
void collectPart(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *parts = static_cast<DeliveredParts *>(data);
    if (!GMIME_IS_PART(part))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    const char *contentId = g_mime_object_get_content_id(part);
    const char *fileName = g_mime_part_get_filename(GMIME_PART(part));
    if (GMIME_IS_TEXT_PART(part) && !fileName && !contentId) {
        // The returned text is allocated for the caller, hence the g_free after it is copied into
        // a QString.
        char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        (g_mime_content_type_is_type(type, "text", "html") ? parts->html : parts->plain) = QString::fromUtf8(text);
        g_free(text);
    } else if (contentId) {
        parts->pictures << nameOfContentId(QString::fromUtf8(contentId));
    } else {
        parts->attachments << QString::fromUtf8(fileName ? fileName : "");
    }
}

// A delivered message printed the way the merged preview prints a row.
QString printedByGMimeImpl(const QByteArray &raw)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    // The parser and stream are released once the message is built; the message is released at the
    // end.
    g_object_unref(parser);
    g_object_unref(stream);
    // Unparseable bytes print a marker instead of failing, so the comparison shows a readable
    // mismatch.
    if (!message)
        return QStringLiteral("(not a message)");
    QString out;
    QTextStream print(&out);
    // The address headers are printed in a fixed order, and a header with no mailboxes is left out
    // entirely.
    const std::pair<const char *, InternetAddressList *> addressLines[] = {
        {"From: ", g_mime_message_get_from(message)},
        {"Reply-To: ", g_mime_message_get_reply_to(message)},
        {"To: ", g_mime_message_get_to(message)},
        {"Cc: ", g_mime_message_get_cc(message)}};
    for (const auto &[header, list] : addressLines) {
        if (const QString mailboxes = mailboxesOf(list); !mailboxes.isEmpty())
            print << header << mailboxes << "\n";
    }
    // The subject line is always printed; a missing subject comes out as an empty string from
    // QString::fromUtf8.
    print << "Subject: " << QString::fromUtf8(g_mime_message_get_subject(message)) << "\n";
    DeliveredParts parts;
    g_mime_message_foreach(message, collectPart, &parts);
    if (!parts.attachments.isEmpty())
        print << "Attachments: " << parts.attachments.join(QStringLiteral("; ")) << "\n";
    if (!parts.pictures.isEmpty())
        print << "Pictures: " << parts.pictures.join(QStringLiteral("; ")) << "\n";
    // The plain section is always printed, even when empty; the HTML section is printed only when
    // present. This matches the sections that previewOfRow splits on.
    print << "\n--- Plain text ---\n" << withLineFeeds(parts.plain) << "\n";
    if (!parts.html.isEmpty())
        print << "\n--- HTML ---\n" << withLineFeeds(parts.html) << "\n";
    print.flush();
    g_object_unref(message);
    return out;
}

// The same by Python's email package with its default policy, a second reader.
QString printedByPythonImpl(const QString &file)
{
    QProcess python;
    // Runs the reader script on the file. A timeout of 30 seconds or a nonzero exit returns stderr
    // wrapped in "(python: …)", so the failure text shows up in the mismatch.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PREVIEW_READER_PATH), file});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("(python: ") + QString::fromUtf8(python.readAllStandardError()) + QLatin1Char(')');
    return QString::fromUtf8(python.readAllStandardOutput());
}

QString previewOfRow(const QString &campaign, const QString &message, int row)
{
    QString printed, errors;
    QTextStream out(&printed), err(&errors);
    // A nonzero result from PreviewMailing becomes a marker string holding its error output, which
    // can never equal a delivered message.
    if (PreviewMailing(campaign, message, row, true, out, err) != 0)
        return QStringLiteral("(preview failed: ") + errors + QLatin1Char(')');
    printed.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Each part's own trailing line ends are the transfer's, not the recipient's.
    const QStringList sections = printed.split(QStringLiteral("\n\n--- "));
    QStringList tidy;
    for (const QString &section : sections)
        tidy << withLineFeeds(section);
    return tidy.join(QStringLiteral("\n\n--- ")) + QLatin1Char('\n');
}

} // namespace

void WriteInternationalList(const QString &listFile, bool followUp)
{
    TableDatabase db;
    // Create and CreateTable report success with a false result. The ASSERT macros return from
    // this void function on failure.
    ASSERT_FALSE(db.Create(listFile));
    TableDef table{QStringLiteral("Address List"), {}, {}};
    table.fields << MakeAutoIncrementField(QStringLiteral("ID")) << MakeField(QStringLiteral("EmailAddress"), FieldType::Text, 80)
                 << MakeField(QStringLiteral("FirstName"), FieldType::Text, 80) << MakeField(QStringLiteral("City"), FieldType::Text, 40)
                 << MakeField(QStringLiteral("Score"), FieldType::Long) << MakeField(QStringLiteral("Note"), FieldType::Memo)
                 << MakeField(QStringLiteral("Extra"), FieldType::Text, 40);
    // The follow-up columns are never named in the INSERT, so they stay null in every row.
    if (followUp)
        table.fields << MakeField(QStringLiteral("FollowUpStatus"), FieldType::Long)
                     << MakeField(QStringLiteral("NextMailingDate"), FieldType::Date);
    ASSERT_FALSE(db.CreateTable(table));
    for (const Recipient &r : kRecipients) {
        // Doubles single quotes to form an SQL literal. For example "it's" becomes 'it''s'.
        const auto quoted = [](const char *text) {
            return QLatin1Char('\'') + fromUtf8(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        };
        // Each arg call fills the lowest remaining placeholders. The first call fills %1 to %3,
        // arg(score) fills %4, and the last call fills %5 and %6.
        ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO [Address List] (EmailAddress, FirstName, City, Score, Note, Extra) "
                                              "VALUES (%1, %2, %3, %4, %5, %6)")
                                   .arg(quoted(r.address), quoted(r.firstName), quoted(r.city))
                                   .arg(r.score)
                                   .arg(quoted(r.note), quoted(r.extra)))
                        .ok());
    }
}

int InternationalRecipientCount()
{
    return int(std::size(kRecipients));
}

void FillInternationalMessage(FollowUpMail &message, const QString &folder)
{
    const QString pictures = folder + QStringLiteral("/pics");
    // The image file name contains a space and a non-ASCII letter, so the inline picture's
    // Content-ID and URL both need encoding.
    QDir().mkpath(pictures);
    QFile picture(pictures + QStringLiteral("/Bild \u00e4.gif"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    // Writes a tiny image from fixed bytes.
    picture.write(QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
    picture.close();
    QFile attachment(folder + QStringLiteral("/\u00dcbersicht Q1.pdf"));
    ASSERT_TRUE(attachment.open(QIODevice::WriteOnly));
    attachment.write("%PDF-1.4 \xe2\x82\xac summary");
    attachment.close();

    QStringList words;
    // As long as a stored subject may be: a header that must be folded.
    for (int i = 0; i < 30; ++i)
        words << (i % 5 == 0 ? QStringLiteral("Gr\u00fc\u00dfe") : QStringLiteral("word%1").arg(i));
    message.MsgSubject = QStringLiteral("[FirstName] \u2013 ") + words.join(QLatin1Char(' '));
    message.MsgToLine = QStringLiteral("[FirstName] <[EmailAddress]>");
    message.MsgPlainText = QStringLiteral("Dear [FirstName] from [City]; score [Score]\n[Note]\n\u2014 \u041a\u043e\u043c\u0430\u043d\u0434\u0430 \U0001F33B");
    // The conditions cover text equality on City, a number comparison on Score, a suffix test on
    // the address and a contains test on Extra, which appears in no placeholder. The picture is
    // referenced by a fully encoded file URL.
    message.MsgBody = QStringLiteral("<html><body><p>Hallo [FirstName] aus [City]!</p>")
        + block(clause(QStringLiteral("City"), QStringLiteral("="), QStringLiteral("K\u00f6ln")), QStringLiteral("<p>K\u00f6lsch f\u00fcr dich</p>"))
        + block(clause(QStringLiteral("Score"), QStringLiteral(">"), QStringLiteral("5")), QStringLiteral("<p>High score [Score]</p>"))
        + block(clause(QStringLiteral("EmailAddress"), QStringLiteral("ENDS WITH"), QStringLiteral("@example.org")),
                QStringLiteral("<p>Your address: [EmailAddress]</p>"))
        + block(clause(QStringLiteral("Extra"), QStringLiteral("CONTAINS"), QStringLiteral("\u00e9")), QStringLiteral("<p>Accent extra</p>"))
        + QStringLiteral("<p>Note: [Note]</p><img src=\"") + QUrl::fromLocalFile(picture.fileName()).toString(QUrl::FullyEncoded)
        + QStringLiteral("\"><p>\u00c0 bient\u00f4t, \u0434\u043e \u0441\u0432\u0438\u0434\u0430\u043d\u0438\u044f \U0001F44B "
                         "\u2014 the Garden News team, with seeds, bulbs and roses.</p></body></html>");
    message.MsgAttachments = attachment.fileName();
}

QString PrintedByGMime(const QByteArray &raw)
{
    return printedByGMimeImpl(raw);
}

QString PrintedByPython(const QString &file)
{
    return printedByPythonImpl(file);
}

QString MergedPreviewOfRow(const QString &campaign, const QString &message, int row)
{
    return previewOfRow(campaign, message, row);
}

// Files are listed sorted by name. Their order does not matter, because each one is matched by
// address.
void ExpectDeliveredAsPreviewed(const QString &messageFolder, const QString &campaign, const QString &message)
{
    const int count = InternationalRecipientCount();
    QDir dir(messageFolder);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), count) << "every recipient gets exactly one message";

    // Rows and messages meet by the address of their To line.
    const auto toAddress = [](const QString &printed) {
        const QString to = printed.section(QStringLiteral("\nTo: "), 1).section(QLatin1Char('\n'), 0, 0);
        return to.contains(QLatin1Char('<')) ? to.section(QLatin1Char('<'), -1).chopped(1) : to;
    };
    QHash<QString, QString> previewByAddress;
    for (int row = 1; row <= count; ++row) {
        const QString preview = previewOfRow(campaign, message, row);
        // A duplicate address would overwrite an earlier preview and leave fewer keys, which the
        // comparison below catches.
        previewByAddress.insert(toAddress(preview), preview);
    }
    QStringList expectedAddresses;
    for (const Recipient &r : kRecipients)
        expectedAddresses << fromUtf8(r.address).remove(QStringLiteral("mailto:"));
    QStringList previewAddresses = previewByAddress.keys();
    previewAddresses.sort();
    expectedAddresses.sort();
    EXPECT_EQ(previewAddresses, expectedAddresses);

    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // Splitting on LF alone means a CRLF line counts its CR toward the limit.
        for (const QByteArray &line : raw.split('\n'))
            EXPECT_LE(line.size(), 999) << "no line is longer than a mail line may be";
        const QString byGMime = printedByGMimeImpl(raw);
        const QString address = toAddress(byGMime);
        // Stops here when a delivered message names an address with no preview, and prints the
        // GMime rendering.
        ASSERT_TRUE(previewByAddress.contains(address)) << byGMime.toStdString();
        EXPECT_EQ(byGMime, previewByAddress.value(address)) << "GMime, " << address.toStdString();
        EXPECT_EQ(printedByPythonImpl(file.fileName()), previewByAddress.value(address)) << "Python, " << address.toStdString();
        // Removing each matched preview makes a second message to the same address fail the
        // contains check. An empty map at the end shows every row was delivered.
        previewByAddress.remove(address);
    }
    EXPECT_TRUE(previewByAddress.isEmpty());
}
