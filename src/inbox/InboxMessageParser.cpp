/*
 * Turns the raw bytes of one retrieved message into a NelMessage using GMime. ParseIncomingMessage
 * initialises the library once and builds a message from an in-memory stream. It then fills in the
 * sender, subject, To text, date and content type. It takes the text of the first leaf part when
 * that part is a text part, and walks the body's parts for a delivery status report. The small
 * helpers turn GMime's C strings and memory streams into QString and release what they own.
 */
#include "inbox/InboxMessageParser.h"

#include <gmime/gmime.h>

#include <mutex>

namespace {

// Takes ownership of a GMime-allocated string: it is copied as UTF-8, with null giving an empty
// text, and then freed.
QString takeText(char *text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

// The decoded text of a part. ASCII and UTF-8 are taken as they are: converting them
// through iconv cost more than all the rest of reading a large mailbox.
QString textOf(GMimeTextPart *part)
{
    // A declared charset other than us-ascii or utf-8 goes through GMime's own conversion; a part
    // with no charset at all takes the raw-bytes path below.
    const char *charset = g_mime_text_part_get_charset(part);
    if (charset && g_ascii_strcasecmp(charset, "us-ascii") != 0 && g_ascii_strcasecmp(charset, "utf-8") != 0)
        return takeText(g_mime_text_part_get_text(part));
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return {};
    // The data wrapper writes the part's content, decoded from its transfer encoding, into a
    // memory stream; the bytes are read as UTF-8, and unreffing the stream releases them.
    GMimeStream *stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
    g_object_unref(stream);
    return text;
}

// The first leaf of a part tree: a multipart's part 1, recursively.
GMimeObject *firstLeaf(GMimeObject *object)
{
    while (object && GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        // An empty multipart ends the walk with null, so the caller finds no text part and leaves
        // MsgText as it was.
        object = g_mime_multipart_get_count(multipart) > 0 ? g_mime_multipart_get_part(multipart, 0) : nullptr;
    }
    return object;
}

// The content of a delivery status notification's machine-readable part, where a part of
// the tree is one (message/delivery-status, or its RFC 6533 form for UTF-8 addresses).
void findDeliveryReport(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *report = static_cast<QString *>(data);
    // Only the first report found is kept: once the text is set, every later part is skipped.
    if (!report->isEmpty() || !GMIME_IS_PART(part))
        return;
    GMimeContentType *type = g_mime_object_get_content_type(part);
    if (!g_mime_content_type_is_type(type, "message", "delivery-status")
        && !g_mime_content_type_is_type(type, "message", "global-delivery-status"))
        return;
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return;
    GMimeStream *stream = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    *report = QString::fromUtf8(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
    g_object_unref(stream);
}

} // namespace

bool ParseIncomingMessage(const QByteArray &raw, NelMessage &message)
{
    // g_mime_init runs once per process, even when several threads parse at the same time.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });

    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), static_cast<size_t>(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser holds the stream from here on, so the local reference is dropped at once.
    g_object_unref(stream);
    GMimeMessage *parsed = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!parsed)
        return false;

    InternetAddressList *from = g_mime_message_get_from(parsed);
    if (from && internet_address_list_length(from) > 0) {
        InternetAddress *sender = internet_address_list_get_address(from, 0);
        message.MsgOrigName = QString::fromUtf8(internet_address_get_name(sender));
        if (INTERNET_ADDRESS_IS_MAILBOX(sender)) {
            QString address = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(sender)));
            if (address.startsWith(QLatin1Char('<')))
                address.remove(0, 1);
            if (address.endsWith(QLatin1Char('>')))
                address.chop(1);
            message.MsgOrigAddress = address;
        }
    }
    message.MsgSubject = QString::fromUtf8(g_mime_message_get_subject(parsed));
    InternetAddressList *to = g_mime_message_get_addresses(parsed, GMIME_ADDRESS_TYPE_TO);
    // The To list is rendered as one unencoded text (FALSE), and takeText frees the string GMime
    // returns.
    message.MsgTo = to ? takeText(internet_address_list_to_string(to, nullptr, FALSE)) : QString();
    // Only whole seconds since the epoch are kept.
    if (GDateTime *date = g_mime_message_get_date(parsed))
        message.MsgDate = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));

    GMimeObject *body = g_mime_message_get_mime_part(parsed);
    if (body)
        message.MsgType = takeText(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(body)));
    GMimeObject *textPart = firstLeaf(body);
    if (textPart && GMIME_IS_TEXT_PART(textPart))
        message.MsgText = textOf(GMIME_TEXT_PART(textPart));
    // Walks the parts of the message's body tree, so a report sitting beside the human-readable
    // part of a bounce is found.
    g_mime_message_foreach(parsed, findDeliveryReport, &message.DeliveryReport);
    g_object_unref(parsed);
    return true;
}
