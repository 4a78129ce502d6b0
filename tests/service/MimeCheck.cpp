/*
 * Turns raw message bytes into a ParsedMail through GMime, and builds client-style messages for
 * tests to feed the merge service. ParseWithGMime reads the top-level headers and address lists,
 * then walks each part with collect, which sorts the leaves into plain text, HTML, and attachments
 * identified by a filename. ClientMessage lays out a multipart/related message with an inner
 * multipart/alternative, then encodes the result in code page 1252.
 */
#include <gmime/gmime.h>

#include "MimeCheck.h"

#include "core/Windows1252.h"

namespace {

void collect(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *mail = static_cast<ParsedMail *>(data);
    // Containers have no content of their own; only their leaves are recorded.
    if (GMIME_IS_MULTIPART(part))
        return;
    // Any part with a filename counts as an attachment, even a text part, and is never also taken
    // as plain or HTML text.
    if (GMIME_IS_PART(part) && g_mime_part_get_filename(GMIME_PART(part))) {
        mail->attachmentNames.append(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))));
        if (mail->firstAttachment.isEmpty()) {
            GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
            GMimeStream *mem = g_mime_stream_mem_new();
            // The data wrapper writes the content with its transfer encoding undone, so
            // firstAttachment holds the original bytes, not base64.
            g_mime_data_wrapper_write_to_stream(content, mem);
            GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
            // Copied out before the unref, because the byte array belongs to the memory stream.
            mail->firstAttachment = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
            g_object_unref(mem);
        }
        return;
    }
    if (!GMIME_IS_TEXT_PART(part))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    // If several parts share a type, the last one visited replaces the earlier text.
    if (g_mime_content_type_is_type(type, "text", "plain"))
        mail->plainText = QString::fromUtf8(text);
    else if (g_mime_content_type_is_type(type, "text", "html"))
        mail->htmlText = QString::fromUtf8(text);
    g_free(text);
}

QString addresses(InternetAddressList *list)
{
    if (!list)
        return {};
    // FALSE asks for display form rather than encoded words, so non-ASCII names compare directly
    // as Unicode.
    char *text = internet_address_list_to_string(list, nullptr, FALSE);
    const QString out = QString::fromUtf8(text ? text : "");
    g_free(text);
    return out;
}

} // namespace

ParsedMail ParseWithGMime(const QByteArray &raw)
{
    // A function-local static runs g_mime_init once, on the first call only.
    static const bool initialised = [] { g_mime_init(); return true; }();
    Q_UNUSED(initialised);
    ParsedMail mail;
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser holds its own reference to the stream, so this reference can be dropped right
    // away.
    g_object_unref(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!message)
        return mail;
    mail.ok = true;
    mail.subject = QString::fromUtf8(g_mime_message_get_subject(message));
    mail.from = addresses(g_mime_message_get_from(message));
    mail.to = addresses(g_mime_message_get_to(message));
    mail.cc = addresses(g_mime_message_get_cc(message));
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    // Names are collected in header order, duplicates included, so tests can check both presence
    // and absence.
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i)
        mail.headerNames.append(QString::fromUtf8(g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i))));
    g_mime_message_foreach(message, collect, &mail);
    g_object_unref(message);
    return mail;
}

QByteArray ClientMessage(const QString &to, const QString &bcc, const QString &subject, const QString &plain,
                         const QString &html, const QByteArray &attachment)
{
    QString m;
    m += QStringLiteral("Reply-To: Shop <shop@example.org>\r\nFrom: Caf&eacute; Shop <shop@example.org>\r\n");
    m += QStringLiteral("To: ") + to + QStringLiteral("\r\n");
    // The Bcc line is written only when a value is given, so an empty bcc leaves no Bcc header.
    if (!bcc.isEmpty())
        m += QStringLiteral("Bcc: ") + bcc + QStringLiteral("\r\n");
    // Parts declare 8bit transfer encoding with raw text in them, and the boundary parameter is
    // folded onto a continuation line.
    m += QStringLiteral("Subject: ") + subject + QStringLiteral("\r\nMIME-Version: 1.0\r\nX-Priority: 3 (Normal)\r\n"
         "X-Mailer: AspQMail 2.0 4.03 (QSM260971F)\r\nImportance: Normal\r\nContent-Type: multipart/related;\r\n"
         "   boundary=\"----=_MSG_PART_1\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n"
         "------=_MSG_PART_1\r\nContent-Type: multipart/alternative;\r\n   boundary=\"----=_MSG_PART_2\"\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n\r\n------=_MSG_PART_2\r\nContent-Type: text/plain\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n");
    m += plain + QStringLiteral("\r\n");
    if (!html.isEmpty())
        m += QStringLiteral("------=_MSG_PART_2\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
            + html + QStringLiteral("\r\n");
    m += QStringLiteral("------=_MSG_PART_2--\r\n\r\n");
    // The attachment is base64 under the fixed name a.pdf.
    if (!attachment.isEmpty())
        m += QStringLiteral("------=_MSG_PART_1\r\nContent-Type: application/octet; name=\"a.pdf\"\r\n"
                            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n")
            + QString::fromLatin1(attachment.toBase64()) + QStringLiteral("\r\n\r\n");
    m += QStringLiteral("------=_MSG_PART_1--\r\n");
    // Characters are turned into code page 1252 bytes, so non-ASCII text like the plain body's
    // letter becomes single bytes.
    return EncodeWindows1252(m);
}
