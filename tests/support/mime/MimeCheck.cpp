/*
 * Parses raw message bytes into a ParsedMail through GMime, and builds test messages in the layout
 * ClientParts describes. ParseWithGMime initialises GMime once and builds a GMimeMessage from an
 * in-memory copy of the bytes. It fills the subject, the address texts and lists, and the header
 * names, then walks every part with collect. collect sorts each part into leaves, attachment
 * names, the first attachment's bytes, or the plain and HTML bodies of the same ParsedMail. The
 * ClientParts form of ClientMessage writes the headers and a multipart/related body holding a
 * multipart/alternative as one text, then turns it into bytes with EncodeWindows1252; the short
 * form only fills a ClientParts and calls it.
 */
#include <gmime/gmime.h>

#include "MimeCheck.h"

#include "core/Windows1252.h"

namespace {

// A part with no content gives an empty array. Otherwise the content is written into a memory
// stream, and its bytes are copied into the QByteArray before the stream is released, because the
// GByteArray belongs to the stream.
QByteArray contentOf(GMimePart *part)
{
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GMimeStream *mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    const QByteArray data(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(mem);
    return data;
}

// Callback for g_mime_message_foreach; data is the ParsedMail being filled. Multipart containers
// are skipped, since their children are visited on their own.
void collect(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *mail = static_cast<ParsedMail *>(data);
    if (GMIME_IS_MULTIPART(part))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    // A part counts as a body only if it is a text part of type text/plain or text/html; every
    // other leaf part becomes a ParsedLeaf, which is how inline pictures without a file name are
    // still seen.
    const bool text = GMIME_IS_TEXT_PART(part)
        && (g_mime_content_type_is_type(type, "text", "plain") || g_mime_content_type_is_type(type, "text", "html"));
    if (GMIME_IS_PART(part) && !text) {
        ParsedLeaf leaf;
        char *mimeType = g_mime_content_type_get_mime_type(type);
        leaf.type = QString::fromUtf8(mimeType);
        g_free(mimeType);
        leaf.fileName = QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part)));
        leaf.contentId = QString::fromUtf8(g_mime_object_get_content_id(part));
        leaf.data = contentOf(GMIME_PART(part));
        mail->leaves.append(leaf);
    }
    // Any named part, text or not, is listed in attachmentNames and stops here, so it never
    // becomes a body; only the first named part's content is kept in firstAttachment.
    if (GMIME_IS_PART(part) && g_mime_part_get_filename(GMIME_PART(part))) {
        mail->attachmentNames.append(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))));
        if (mail->firstAttachment.isEmpty())
            mail->firstAttachment = contentOf(GMIME_PART(part));
        return;
    }
    if (!text)
        return;
    char *content = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    // A part that passed the text test and is not text/plain is text/html; a later part of the
    // same type overwrites an earlier one.
    if (g_mime_content_type_is_type(type, "text", "plain"))
        mail->plainText = QString::fromUtf8(content);
    else
        mail->htmlText = QString::fromUtf8(content);
    g_free(content);
}

// Gives one ParsedMailbox per entry, in list order; an entry that is not a single mailbox keeps
// its name and leaves address empty. A null list gives an empty list.
QList<ParsedMailbox> mailboxes(InternetAddressList *list)
{
    QList<ParsedMailbox> out;
    for (int i = 0; list && i < internet_address_list_length(list); ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        ParsedMailbox mailbox;
        mailbox.name = QString::fromUtf8(internet_address_get_name(address));
        if (INTERNET_ADDRESS_IS_MAILBOX(address))
            mailbox.address = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
        out.append(mailbox);
    }
    return out;
}

// Gives the whole list as one display string, formatted by GMime without encoding; a null list or
// a null result gives an empty string.
QString addresses(InternetAddressList *list)
{
    if (!list)
        return {};
    char *text = internet_address_list_to_string(list, nullptr, FALSE);
    const QString out = QString::fromUtf8(text ? text : "");
    g_free(text);
    return out;
}

} // namespace

ParsedMail ParseWithGMime(const QByteArray &raw)
{
    // The lambda runs only on the first call, so g_mime_init is not repeated for each parse.
    static const bool initialised = [] { g_mime_init(); return true; }();
    Q_UNUSED(initialised);
    ParsedMail mail;
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so dropping this one does not free it; the
    // parser is dropped in the same way once the message is built.
    g_object_unref(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    // If GMime cannot build a message, ok stays false and every other field stays empty.
    if (!message)
        return mail;
    mail.ok = true;
    mail.subject = QString::fromUtf8(g_mime_message_get_subject(message));
    mail.from = addresses(g_mime_message_get_from(message));
    mail.to = addresses(g_mime_message_get_to(message));
    mail.cc = addresses(g_mime_message_get_cc(message));
    mail.fromList = mailboxes(g_mime_message_get_from(message));
    mail.toList = mailboxes(g_mime_message_get_to(message));
    mail.ccList = mailboxes(g_mime_message_get_cc(message));
    mail.replyToList = mailboxes(g_mime_message_get_reply_to(message));
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    // Header names are added in the order of the message's header list, duplicates included.
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
        mail.headerNames.append(QString::fromUtf8(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i))));
    g_mime_message_foreach(message, collect, &mail);
    g_object_unref(message);
    return mail;
}

QByteArray ClientMessage(const QString &to, const QString &bcc, const QString &subject, const QString &plain,
                         const QString &html, const QByteArray &attachment)
{
    ClientParts parts;
    parts.to = to;
    parts.bcc = bcc;
    parts.subject = subject;
    parts.plain = plain;
    parts.html = html;
    // An empty attachment adds no file part; a non-empty one becomes a single non-picture file
    // named a.pdf.
    if (!attachment.isEmpty())
        parts.files.append({QStringLiteral("a.pdf"), attachment, false});
    return ClientMessage(parts);
}

QByteArray ClientMessage(const ClientParts &parts)
{
    QString m;
    m += QStringLiteral("Reply-To: ") + parts.replyTo + QStringLiteral("\r\nFrom: ") + parts.from + QStringLiteral("\r\n");
    m += QStringLiteral("To: ") + parts.to + QStringLiteral("\r\n");
    if (!parts.cc.isEmpty())
        m += QStringLiteral("Cc: ") + parts.cc + QStringLiteral("\r\n");
    if (!parts.bcc.isEmpty())
        m += QStringLiteral("Bcc: ") + parts.bcc + QStringLiteral("\r\n");
    m += QStringLiteral("Subject: ") + parts.subject + QStringLiteral("\r\n");
    for (const QString &line : parts.extraHeaders)
        m += line + QStringLiteral("\r\n");
    // The outer boundary is ----=_MSG_PART_1 and the inner one ----=_MSG_PART_2; each delimiter
    // line written below adds the two leading dashes that MIME requires.
    m += QStringLiteral("MIME-Version: 1.0\r\nX-Priority: 3 (Normal)\r\n"
         "X-Mailer: AspQMail 2.0 4.03 (QSM260971F)\r\nImportance: Normal\r\nContent-Type: multipart/related;\r\n"
         "   boundary=\"----=_MSG_PART_1\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n"
         "------=_MSG_PART_1\r\nContent-Type: multipart/alternative;\r\n   boundary=\"----=_MSG_PART_2\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n------=_MSG_PART_2\r\nContent-Type: text/plain\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n");
    m += parts.plain + QStringLiteral("\r\n");
    // The plain alternative is always written; the HTML alternative only when there is HTML.
    if (!parts.html.isEmpty())
        m += QStringLiteral("------=_MSG_PART_2\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
            + parts.html + QStringLiteral("\r\n");
    m += QStringLiteral("------=_MSG_PART_2--\r\n\r\n");
    for (const ClientFile &file : parts.files) {
        m += QStringLiteral("------=_MSG_PART_1\r\n");
        // A picture carries only a Content-ID with its name and no file name, so ParseWithGMime
        // lists it among leaves but not in attachmentNames; any other file is named in both
        // Content-Type and Content-Disposition.
        if (file.picture)
            m += QStringLiteral("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <") + file.name
                + QStringLiteral(">\r\n\r\n");
        else
            m += QStringLiteral("Content-Type: application/octet; name=\"") + file.name
                + QStringLiteral("\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"")
                + file.name + QStringLiteral("\"\r\n\r\n");
        QByteArray lines;
        const QByteArray encoded = file.data.toBase64();
        // Wraps the base64 text at 76 characters a line: 100 bytes give 136 characters, written as
        // one line of 76 and one of 60.
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            lines += encoded.mid(i, 76) + "\r\n";
        m += QString::fromLatin1(lines) + QStringLiteral("\r\n");
    }
    m += QStringLiteral("------=_MSG_PART_1--\r\n");
    // Header values and bodies are put in as text without MIME encoding, so the whole message is
    // turned into bytes here in one step.
    return EncodeWindows1252(m);
}
