#include <gmime/gmime.h>

#include "MessageMerge.h"

#include "core/AddressParts.h"
#include "core/HtmlEncoding.h"
#include "core/MimeNames.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace {

using HeaderTemplate = MessageTemplate::HeaderTemplate;
using Segment = MessageTemplate::Segment;

// GMime is set up once; every delivery thread shares these format options, which are only read.
GMimeFormatOptions *mimeFormat()
{
    static std::once_flag once;
    static GMimeFormatOptions *format = nullptr;
    std::call_once(once, [] {
        g_mime_init();
        format = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    });
    return format;
}

template<typename T>
struct Unref
{
    void operator()(T *object) const { g_object_unref(object); }
};
template<typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct GFree
{
    void operator()(char *text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// GMime's folding ends lines with a bare line feed; the message is CRLF throughout.
QByteArray withCrLf(const char *text)
{
    QByteArray out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            out.append('\r');
        out.append(*p);
    }
    if (!out.endsWith("\r\n"))
        out.append("\r\n");
    return out;
}

QString withoutLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// An unstructured header line: RFC 2047 words for what is not ASCII, folded to 78.
QByteArray textLine(const QByteArray &name, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    if (isAscii(value) && !utf8.contains("=?") && name.size() + 2 + utf8.size() <= 78)
        return name + ": " + utf8 + "\r\n";
    const GText encoded(g_mime_utils_header_encode_text(mimeFormat(), utf8.constData(), "utf-8"));
    const QByteArray line = name + ": " + QByteArray(encoded.get());
    const GText folded(g_mime_utils_unstructured_header_fold(nullptr, mimeFormat(), line.constData()));
    return withCrLf(folded.get());
}

// An address header: each display name quoted or encoded as it needs, folded to 78.
QByteArray addressLine(const QByteArray &name, const QList<AddressTemplate> &mailboxes)
{
    GPtr<InternetAddressList> list(internet_address_list_new());
    for (const AddressTemplate &mailbox : mailboxes) {
        GPtr<InternetAddress> address(internet_address_mailbox_new(mailbox.name.toUtf8().constData(),
                                                                   mailbox.address.toLatin1().constData()));
        internet_address_set_charset(address.get(), "utf-8");
        internet_address_list_add(list.get(), address.get());
    }
    GString *text = g_string_new(nullptr);
    g_string_append_len(text, name.constData(), name.size());
    g_string_append(text, ": ");
    internet_address_list_encode(list.get(), mimeFormat(), text);
    const QByteArray line = withCrLf(text->str);
    g_string_free(text, TRUE);
    return line;
}

bool couldVary(const QString &text)
{
    return text.contains(QLatin1Char('[')) || text.contains(QLatin1String("conditional"), Qt::CaseInsensitive);
}

// Bytes that quoted-printable writes as they are wherever they stand: printable ASCII
// but "=". Blanks depend on what follows them, line ends and a leading dot on the column.
struct PlainBytes
{
    bool plain[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 33; c <= 126; ++c)
            plain[c] = c != '=';
    }
};
constexpr PlainBytes kPlainBytes;

// UTF-8 quoted-printable with CRLF line ends, written straight into the message.
void appendQuotedPrintable(QByteArray &out, const char *data, qsizetype size)
{
    const qsizetype from = out.size();
    // At worst every byte takes three, plus a soft break every 25 bytes and the last CRLF.
    out.resize(from + size * 3 + size / 8 + 8);
    char *const begin = out.data() + from;
    char *p = begin;
    static const char hex[] = "0123456789ABCDEF";
    int column = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    const auto *const end = s + size;
    while (s != end) {
        const unsigned char c = *s;
        if (c == '\r' || c == '\n') {
            if (c == '\r' && s + 1 != end && s[1] == '\n')
                ++s;
            ++s;
            *p++ = '\r';
            *p++ = '\n';
            column = 0;
            continue;
        }
        const bool lineEndFollows = s + 1 == end || s[1] == '\r' || s[1] == '\n';
        const bool plain = kPlainBytes.plain[c] || ((c == ' ' || c == '\t') && !lineEndFollows);
        // A leading dot is escaped so that no line can end an SMTP transfer early.
        const int width = plain && !(c == '.' && column == 0) ? 1 : 3;
        if (column + width > 75) {
            *p++ = '=';
            *p++ = '\r';
            *p++ = '\n';
            column = 0;
        }
        ++s;
        if (width == 3) {
            *p++ = '=';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 15];
            column += 3;
            continue;
        }
        *p++ = char(c);
        ++column;
        // The bytes after it that are written as they are, up to the soft break: plain
        // ones, and blanks with more of the line after them.
        const auto *const from = s;
        const auto *const stop = s + std::min<qsizetype>(end - s, 75 - column);
        while (s != stop) {
            const unsigned char d = *s;
            if (!kPlainBytes.plain[d]
                && ((d != ' ' && d != '\t') || s + 1 == end || s[1] == '\r' || s[1] == '\n'))
                break;
            *p++ = char(d);
            ++s;
        }
        column += int(s - from);
    }
    if (p == begin || p[-1] != '\n') {
        *p++ = '\r';
        *p++ = '\n';
    }
    out.resize(from + (p - begin));
}

void appendQuotedPrintable(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendQuotedPrintable(out, utf8.constData(), utf8.size());
}

// A text split at its placeholders the way the merge reads them, so that a recipient's
// merge converts only the values: "[" opens one when a "]" closes it before the next "[".
// Texts with conditional blocks are merged whole, as their blocks may span placeholders.
QList<MessageTemplate::Piece> placeholderPieces(const QString &text)
{
    QList<MessageTemplate::Piece> pieces;
    if (text.contains(QLatin1String("beginconditional"), Qt::CaseInsensitive))
        return pieces;
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty())
            pieces.append({literal.toUtf8(), QString(), false});
        literal.clear();
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            literal.append(QStringView(text).mid(i));
            break;
        }
        literal.append(QStringView(text).mid(i, open - i));
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        const qsizetype nextOpen = text.indexOf(QLatin1Char('['), open + 1);
        if (close >= 0 && (nextOpen < 0 || nextOpen > close)) {
            flush();
            // The bracketed text itself stays when the name turns out to be no field.
            pieces.append({text.mid(open, close - open + 1).toUtf8(), text.mid(open + 1, close - open - 1), true});
            i = close + 1;
        } else {
            literal.append(QLatin1Char('['));
            i = open + 1;
        }
    }
    flush();
    return pieces;
}

// The references of an HTML text turned into characters, except the ones that would
// change the markup: "&#60;" written by the author is text and stays a reference.
QString decodeHtmlReferences(const QString &html)
{
    if (!html.contains(QLatin1Char('&')))
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype i = 0;
    while (i < html.size()) {
        const qsizetype amp = html.indexOf(QLatin1Char('&'), i);
        if (amp < 0) {
            out.append(QStringView(html).mid(i));
            break;
        }
        out.append(QStringView(html).mid(i, amp - i));
        const qsizetype semi = html.indexOf(QLatin1Char(';'), amp + 1);
        if (semi < 0 || semi - amp > 10) {
            out.append(QLatin1Char('&'));
            i = amp + 1;
            continue;
        }
        const QString reference = html.mid(amp, semi - amp + 1);
        const QString character = DecodeCharacterReferences(reference);
        static const QString significant = QStringLiteral("&<>\"'");
        if (character.size() == 1 && significant.contains(character.at(0)))
            out.append(reference);
        else
            out.append(character);
        i = semi + 1;
    }
    return out;
}

struct Header
{
    QString name, value;
};

struct Part
{
    QList<Header> headers;
    QString type;        // lower case, e.g. "text/plain"
    QString boundary;    // multipart only
    QString body;        // leaf parts
    QList<Part> children;
};

QString headerParameter(const QString &value, const QString &parameter)
{
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1\\s*=\\s*(\"([^\"]*)\"|[^;\\s]+)").arg(parameter),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(value);
    if (!m.hasMatch())
        return {};
    return m.captured(2).isNull() ? m.captured(1) : m.captured(2);
}

QString headerValue(const QList<Header> &headers, const QString &name)
{
    for (const auto &h : headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    return {};
}

// Header block and body of one entity; continuation lines are unfolded.
void splitEntity(const QString &text, QList<Header> &headers, QString &body)
{
    qsizetype end = text.indexOf(QLatin1String("\r\n\r\n"));
    qsizetype bodyStart = end + 4;
    const qsizetype lfEnd = text.indexOf(QLatin1String("\n\n"));
    if (end < 0 || (lfEnd >= 0 && lfEnd < end)) {
        end = lfEnd;
        bodyStart = end + 2;
    }
    if (text.startsWith(QLatin1String("\r\n")) || text.startsWith(QLatin1Char('\n'))) {
        end = 0;
        bodyStart = text.startsWith(QLatin1Char('\n')) ? 1 : 2;
    }
    const QString block = end < 0 ? text : text.left(end);
    body = end < 0 ? QString() : text.mid(bodyStart);
    const QStringList lines = block.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if ((line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) && !headers.isEmpty()) {
            headers.last().value += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
}

bool parsePart(const QString &text, Part &part, int depth, QString *error)
{
    QString body;
    splitEntity(text, part.headers, body);
    const QString contentType = headerValue(part.headers, QStringLiteral("Content-Type"));
    part.type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (part.type.isEmpty())
        part.type = QStringLiteral("text/plain");
    if (!part.type.startsWith(QLatin1String("multipart/"))) {
        part.body = body;
        return true;
    }
    if (depth > 8) {
        if (error)
            *error = QStringLiteral("The message nests its parts too deeply.");
        return false;
    }
    part.boundary = headerParameter(contentType, QStringLiteral("boundary"));
    if (part.boundary.isEmpty()) {
        if (error)
            *error = QStringLiteral("A multipart section of the message has no boundary.");
        return false;
    }
    const QString delimiter = QStringLiteral("--") + part.boundary;
    const QStringList lines = body.split(QLatin1Char('\n'));
    QString current;
    bool inPart = false;
    auto finish = [&]() -> bool {
        if (!inPart)
            return true;
        if (current.endsWith(QLatin1String("\r\n")))
            current.chop(2);
        else if (current.endsWith(QLatin1Char('\n')))
            current.chop(1);
        Part child;
        if (!parsePart(current, child, depth + 1, error))
            return false;
        part.children.append(std::move(child));
        current.clear();
        return true;
    };
    for (const QString &rawLine : lines) {
        const QString line = rawLine.endsWith(QLatin1Char('\r')) ? rawLine.chopped(1) : rawLine;
        if (line.trimmed() == delimiter + QStringLiteral("--")) {
            if (!finish())
                return false;
            inPart = false;
            break;
        }
        if (line.trimmed() == delimiter) {
            if (!finish())
                return false;
            inPart = true;
            continue;
        }
        if (inPart)
            current += rawLine + QLatin1Char('\n');
    }
    if (inPart && !finish())
        return false;
    if (part.children.isEmpty()) {
        if (error)
            *error = QStringLiteral("A multipart section of the message holds no part.");
        return false;
    }
    return true;
}

bool isMergedText(const Part &part)
{
    return part.type == QLatin1String("text/plain") || part.type == QLatin1String("text/html");
}

QString contentIdOf(const Part &part)
{
    QString id = DecodeCharacterReferences(headerValue(part.headers, QStringLiteral("Content-ID"))).trimmed();
    if (id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2).trimmed();
    return id;
}

// Content-IDs that are not ASCII, and the ASCII ones they are sent as.
void collectContentIds(const Part &part, QList<std::pair<QString, QString>> &renamed)
{
    for (const Part &child : part.children)
        collectContentIds(child, renamed);
    if (!part.children.isEmpty() || isMergedText(part))
        return;
    const QString id = contentIdOf(part);
    if (!id.isEmpty() && !isAscii(id))
        renamed.append({id, AsciiContentId(id)});
}

// The HTML's "cid:" references follow the pictures' new Content-IDs, whether the
// reference holds the name as it is or percent-encoded.
QString withRenamedContentIds(QString html, QList<std::pair<QString, QString>> renamed)
{
    // The longest first, so that "a.gif" cannot rename the start of "a.gifx".
    std::sort(renamed.begin(), renamed.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[from, to] : renamed) {
        html.replace(QStringLiteral("cid:") + from, QStringLiteral("cid:") + to, Qt::CaseInsensitive);
        html.replace(QStringLiteral("cid:") + QString::fromLatin1(QUrl::toPercentEncoding(from)), QStringLiteral("cid:") + to,
                     Qt::CaseInsensitive);
    }
    return html;
}

void useUtf8Parameters(GMimeParamList *parameters)
{
    for (int i = 0; i < g_mime_param_list_length(parameters); ++i)
        g_mime_param_set_charset(g_mime_param_list_get_parameter_at(parameters, i), "utf-8");
}

// An attachment or picture, written once per job: parameters in RFC 2231 form where
// they are not ASCII, an ASCII Content-ID, the data in base64 lines.
QByteArray leafPart(const Part &part)
{
    const QString typeText = DecodeCharacterReferences(headerValue(part.headers, QStringLiteral("Content-Type")));
    GPtr<GMimeContentType> type(typeText.isEmpty() ? g_mime_content_type_new("application", "octet-stream")
                                                   : g_mime_content_type_parse(nullptr, typeText.toUtf8().constData()));
    const QByteArray subtype = QByteArray(g_mime_content_type_get_media_subtype(type.get())).toLower();
    // The program's own short forms, written as their registered names.
    if (subtype == "octet")
        g_mime_content_type_set_media_subtype(type.get(), "octet-stream");
    else if (subtype == "jpg")
        g_mime_content_type_set_media_subtype(type.get(), "jpeg");
    useUtf8Parameters(g_mime_content_type_get_parameters(type.get()));
    const bool base64 = headerValue(part.headers, QStringLiteral("Content-Transfer-Encoding")).trimmed()
                            .compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
    // Text that was not base64 is written from the decoded message, so it is UTF-8 now.
    if (!base64 && g_mime_content_type_is_type(type.get(), "text", "*"))
        g_mime_content_type_set_parameter(type.get(), "charset", "utf-8");

    GPtr<GMimePart> mime(g_mime_part_new_with_type(g_mime_content_type_get_media_type(type.get()),
                                                   g_mime_content_type_get_media_subtype(type.get())));
    GMimeObject *object = GMIME_OBJECT(mime.get());
    g_mime_object_set_content_type(object, type.get());

    for (const Header &h : part.headers) {
        const QString value = DecodeCharacterReferences(h.value);
        const QByteArray name = h.name.toLatin1();
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0
            || name.compare("Content-Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            continue;
        } else if (name.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
            GPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_parse(nullptr, value.toUtf8().constData()));
            if (!disposition)
                continue;
            useUtf8Parameters(g_mime_content_disposition_get_parameters(disposition.get()));
            g_mime_object_set_content_disposition(object, disposition.get());
        } else if (name.compare("Content-ID", Qt::CaseInsensitive) == 0) {
            const QString id = contentIdOf(part);
            if (!id.isEmpty())
                g_mime_object_set_content_id(object, (isAscii(id) ? id : AsciiContentId(id)).toLatin1().constData());
        } else {
            g_mime_object_append_header(object, name.constData(), withoutLineBreaks(value).toUtf8().constData(), "utf-8");
        }
    }

    const QByteArray data = base64 ? QByteArray::fromBase64(part.body.toLatin1())
                                   : DecodeCharacterReferences(part.body).toUtf8();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), size_t(data.size())));
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(mime.get(), content.get());
    g_mime_part_set_content_encoding(mime.get(), base64 ? GMIME_CONTENT_ENCODING_BASE64
                                                        : g_mime_part_get_best_content_encoding(mime.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    const GText written(g_mime_object_to_string(object, mimeFormat()));
    return QByteArray(written.get());
}

// The body as fixed pieces and text parts. Boundaries begin with "=_", which neither
// quoted-printable nor base64 text can hold, so no part can end another early.
class BodyWriter
{
public:
    BodyWriter(QList<Segment> &segments, const QByteArray &seed, const QList<std::pair<QString, QString>> &renamed)
        : m_segments(segments), m_seed(seed), m_renamed(renamed) {}

    void write(const Part &part, int depth)
    {
        if (!part.children.isEmpty()) {
            const QByteArray boundary = "=_" + m_seed + '_' + QByteArray::number(m_boundaries++);
            m_fixed += "Content-Type: " + part.type.toLatin1() + ";\r\n boundary=\"" + boundary + "\"\r\n\r\n";
            if (depth == 0)
                m_fixed += "This is a multi-part message in MIME format.\r\n";
            for (const Part &child : part.children) {
                m_fixed += "\r\n--" + boundary + "\r\n";
                write(child, depth + 1);
            }
            m_fixed += "\r\n--" + boundary + "--\r\n";
            return;
        }
        if (!isMergedText(part)) {
            m_fixed += leafPart(part);
            return;
        }
        const bool html = part.type == QLatin1String("text/html");
        m_fixed += "Content-Type: " + part.type.toLatin1() + "; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
        flush();
        Segment text;
        text.merged = true;
        text.target = html ? MergeTarget::Html : MergeTarget::PlainText;
        text.text = html ? withRenamedContentIds(decodeHtmlReferences(part.body), m_renamed) : DecodeCharacterReferences(part.body);
        text.pieces = placeholderPieces(text.text);
        m_segments.append(text);
    }

    void flush()
    {
        if (m_fixed.isEmpty())
            return;
        Segment fixed;
        fixed.bytes = m_fixed;
        m_segments.append(fixed);
        m_fixed.clear();
    }

private:
    QList<Segment> &m_segments;
    QByteArray m_seed;
    const QList<std::pair<QString, QString>> &m_renamed;
    QByteArray m_fixed;
    int m_boundaries = 0;
};

HeaderTemplate headerTemplate(const Header &header)
{
    HeaderTemplate t;
    t.name = header.name.toLatin1();
    // Decoded once per job; a line break or control character cannot reach the header.
    t.text = MergedValueText(DecodeCharacterReferences(header.value), MergeTarget::Header).trimmed();
    const QString lower = header.name.toLower();
    if (lower == QLatin1String("bcc")) {
        t.kind = HeaderTemplate::Kind::Envelope;
    } else if (lower == QLatin1String("from") || lower == QLatin1String("to") || lower == QLatin1String("cc")
               || lower == QLatin1String("reply-to") || lower == QLatin1String("sender")) {
        t.kind = HeaderTemplate::Kind::Addresses;
        t.alsoEnvelope = lower == QLatin1String("cc");
    }
    if (t.kind == HeaderTemplate::Kind::Text)
        t.pieces = placeholderPieces(t.text);
    if (!couldVary(t.text)) {
        const MergeValues none;
        if (t.kind == HeaderTemplate::Kind::Addresses) {
            const QList<AddressTemplate> mailboxes = MergeMailboxes(t.text, none);
            if (!mailboxes.isEmpty())
                t.fixed = addressLine(t.name, mailboxes);
        } else if (t.kind == HeaderTemplate::Kind::Text && (!t.text.isEmpty() || lower == QLatin1String("subject"))) {
            t.fixed = textLine(t.name, t.text);
        }
    }
    return t;
}

const QString &todayText(const QDate &today)
{
    // The system's short date, formatted once a day per thread rather than per message.
    thread_local QDate formattedDay;
    thread_local QString formatted;
    if (today != formattedDay) {
        formattedDay = today;
        formatted = QLocale::system().toString(today, QLocale::ShortFormat);
    }
    return formatted;
}

// The Date line, formatted once a second per thread: reading the local time zone costs
// a look at the system's zone file each time.
const QByteArray &dateLine()
{
    thread_local qint64 formattedSecond = -1;
    thread_local QByteArray line;
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    if (second != formattedSecond) {
        formattedSecond = second;
        line = "Date: " + QDateTime::fromSecsSinceEpoch(second).toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    }
    return line;
}

// A placeholder's value as the shared merge finds it: a field (exact case), else the
// address as [Email], else one the service fills; nothing when it names none of them.
const QString *placeholderValue(const QString &name, const MergeRecord &record, const QString &today)
{
    static const QString none;
    const qsizetype index = record.names.indexOf(name);
    if (index >= 0)
        return index < record.values.size() ? &record.values.at(index) : &none;
    if (name == QLatin1String("Email"))
        return &record.address;
    if (name == QLatin1String("DateToday"))
        return &today;
    if (name == QLatin1String("LTRACKINGID"))
        return &record.trackingId;
    if (name == kOneClickUnsubscribeName)
        return &record.unsubscribeUrl;
    return nullptr;
}

// A value as it goes into a text of the target; most values need no change at all.
void appendValue(QByteArray &out, const QString &value, MergeTarget target)
{
    const auto changes = [target](QChar c) {
        const char16_t u = c.unicode();
        if (target == MergeTarget::Html)
            return u == '&' || u == '<' || u == '>' || u == '"' || u == '\r' || u == '\n';
        return target == MergeTarget::Header && (u < 0x20 || u == 0x7F);
    };
    if (std::none_of(value.begin(), value.end(), changes))
        out += value.toUtf8();
    else
        out += MergedValueText(value, target).toUtf8();
}

// A split text merged for one recipient, as UTF-8 in a buffer of the thread's that the
// next call reuses.
const QByteArray &mergedPieces(const QList<MessageTemplate::Piece> &pieces, const MergeRecord &record, const QString &today,
                               MergeTarget target)
{
    thread_local QByteArray gathered;
    gathered.resize(0);
    for (const MessageTemplate::Piece &piece : pieces) {
        const QString *value = piece.placeholder ? placeholderValue(piece.name, record, today) : nullptr;
        if (value)
            appendValue(gathered, *value, target);
        else
            gathered += piece.literal;
    }
    return gathered;
}

bool isPlainWord(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '\'';
}

// "Name: Ann Lee <ann@example.org>" for the common one mailbox whose name is plain words
// and which fits one line, byte for byte what GMime writes for it (without the cost of
// its international domain lookup); empty for every other line.
QByteArray plainMailboxLine(const QByteArray &name, const QList<AddressTemplate> &mailboxes)
{
    if (mailboxes.size() != 1)
        return {};
    const AddressTemplate &mailbox = mailboxes.first();
    const QString &display = mailbox.name;
    if (display.isEmpty() || display.startsWith(QLatin1Char(' ')) || display.endsWith(QLatin1Char(' '))
        || display.contains(QLatin1String("  ")) || name.size() + display.size() + mailbox.address.size() + 5 > 76)
        return {};
    for (const QChar c : display)
        if (!isPlainWord(c) && c != QLatin1Char(' '))
            return {};
    // The address passed the mailbox check: ASCII atoms around one "@", which GMime
    // writes as they are (dots anywhere in them too).
    QByteArray line;
    line.reserve(name.size() + display.size() + mailbox.address.size() + 8);
    line += name;
    line += ": ";
    line += display.toLatin1();
    line += " <";
    line += mailbox.address.toLatin1();
    line += ">\r\n";
    return line;
}

// "<>, <mailto:...>" once a placeholder address came out empty: the empty one goes.
QString withoutEmptyUris(const QString &value)
{
    if (!value.contains(QLatin1String("<>")))
        return value;
    static const QRegularExpression empty(QStringLiteral("<\\s*>\\s*,?\\s*"));
    QString cleaned = value;
    cleaned.remove(empty);
    cleaned = cleaned.trimmed();
    while (cleaned.endsWith(QLatin1Char(',')))
        cleaned.chop(1);
    return cleaned.trimmed();
}

} // namespace

QString RemovalSubjectOf(const QString &message)
{
    QList<Header> headers;
    QString body;
    splitEntity(message, headers, body);
    const QString line = DecodeCharacterReferences(headerValue(headers, QStringLiteral("List-Unsubscribe")));
    static const QRegularExpression mailto(QStringLiteral("<\\s*mailto:([^>]*)>"), QRegularExpression::CaseInsensitiveOption);
    const auto m = mailto.match(line);
    if (!m.hasMatch())
        return {};
    const QUrlQuery query(QUrl(QStringLiteral("mailto:") + m.captured(1).trimmed()));
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        if (item.first.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0)
            return withoutLineBreaks(item.second).trimmed();
    return {};
}

bool IsUsableAddress(const QString &address)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s<>()\\[\\],;:\"\\\\]+@[^@\\s<>()\\[\\],;:\"\\\\]+\\.[^@\\s<>()\\[\\],;:\"\\\\.]+$"));
    return address.size() <= 254 && re.match(address).hasMatch();
}

std::shared_ptr<const MessageTemplate> MessageTemplate::parse(const QString &message, QString *error)
{
    mimeFormat();
    auto tpl = std::make_shared<MessageTemplate>();
    QList<Header> topHeaders;
    QString body;
    splitEntity(message, topHeaders, body);
    if (topHeaders.isEmpty()) {
        if (error)
            *error = QStringLiteral("The message has no header lines.");
        return nullptr;
    }
    // The root part is the body with the content headers of the message itself.
    QString rootText;
    static const QStringList replaced = {QStringLiteral("date"), QStringLiteral("message-id"),
                                         QStringLiteral("mime-version")};
    for (const Header &h : std::as_const(topHeaders)) {
        if (h.name.startsWith(QLatin1String("Content-"), Qt::CaseInsensitive))
            rootText += h.name + QStringLiteral(": ") + h.value + QStringLiteral("\r\n");
        else if (!replaced.contains(h.name.toLower()))
            tpl->m_headers.append(headerTemplate(h));
    }
    rootText += QStringLiteral("\r\n") + body;
    Part root;
    if (!parsePart(rootText, root, 0, error))
        return nullptr;

    QList<std::pair<QString, QString>> renamed;
    collectContentIds(root, renamed);
    const QByteArray seed = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    BodyWriter writer(tpl->m_body, seed, renamed);
    writer.write(root, 0);
    writer.flush();
    for (const Segment &s : std::as_const(tpl->m_body))
        tpl->m_sizeHint += s.bytes.size() + s.text.size() + s.text.size() / 8;
    return tpl;
}

MergedMessage MessageTemplate::merge(const MergeRecord &record, const QString &messageId) const
{
    MergedMessage merged;
    const QString recipient = record.address.trimmed();
    if (!IsUsableAddress(recipient)) {
        merged.error = QStringLiteral("553 5.1.3 The recipient address \"%1\" is not valid").arg(withoutLineBreaks(recipient));
        return merged;
    }
    merged.envelopeTo.append(recipient);

    const QString &today = todayText(record.today);
    MergeValues values;
    bool valuesReady = false;
    auto mergeValues = [&]() -> const MergeValues & {
        if (!valuesReady) {
            values.address = record.address;
            values.names = record.names;
            values.values = record.values;
            values.named.insert(QStringLiteral("DateToday"), today);
            values.named.insert(QStringLiteral("LTRACKINGID"), record.trackingId);
            values.named.insert(kOneClickUnsubscribeName, record.unsubscribeUrl);
            valuesReady = true;
        }
        return values;
    };

    QByteArray &out = merged.text;
    out.reserve(m_sizeHint + 1024);
    for (const HeaderTemplate &h : m_headers) {
        // One-click needs an address to post to; without one the mailto: alone remains.
        if (record.unsubscribeUrl.isEmpty() && h.name.compare("List-Unsubscribe-Post", Qt::CaseInsensitive) == 0)
            continue;
        if (h.kind == HeaderTemplate::Kind::Text) {
            if (!h.fixed.isEmpty()) {
                out += h.fixed;
                continue;
            }
            QString value = h.pieces.isEmpty() ? PersonaliseText(h.text, mergeValues(), MergeTarget::Header).trimmed()
                                               : QString::fromUtf8(mergedPieces(h.pieces, record, today, MergeTarget::Header)).trimmed();
            if (h.name.compare("List-Unsubscribe", Qt::CaseInsensitive) == 0)
                value = withoutEmptyUris(value);
            if (!value.isEmpty() || h.name.compare("Subject", Qt::CaseInsensitive) == 0)
                out += textLine(h.name, value);
            continue;
        }
        const bool envelope = h.kind == HeaderTemplate::Kind::Envelope || h.alsoEnvelope;
        if (!envelope && !h.fixed.isEmpty()) {
            out += h.fixed;
            continue;
        }
        const QList<AddressTemplate> mailboxes = MergeMailboxes(h.text, mergeValues());
        if (envelope) {
            for (const AddressTemplate &mailbox : mailboxes)
                if (IsUsableAddress(mailbox.address) && !merged.envelopeTo.contains(mailbox.address, Qt::CaseInsensitive))
                    merged.envelopeTo.append(mailbox.address);
        }
        if (h.kind == HeaderTemplate::Kind::Addresses && !mailboxes.isEmpty()) {
            if (!h.fixed.isEmpty()) {
                out += h.fixed;
            } else {
                const QByteArray plain = plainMailboxLine(h.name, mailboxes);
                out += plain.isEmpty() ? addressLine(h.name, mailboxes) : plain;
            }
        }
    }
    out += dateLine();
    out += "Message-ID: <" + messageId.toLatin1() + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    for (const Segment &s : m_body) {
        if (!s.merged) {
            out += s.bytes;
        } else if (s.pieces.isEmpty()) {
            appendQuotedPrintable(out, PersonaliseText(s.text, mergeValues(), s.target));
        } else {
            const QByteArray &text = mergedPieces(s.pieces, record, today, s.target);
            appendQuotedPrintable(out, text.constData(), text.size());
        }
    }
    return merged;
}
