#include "MessageMerge.h"

#include "core/AddressParts.h"
#include "core/HtmlEncoding.h"
#include "core/Windows1252.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace {

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QString withoutLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// RFC 2047 words of at most 45 bytes of UTF-8 each, never splitting a character.
QByteArray encodedWords(const QString &text)
{
    QByteArray out;
    QByteArray chunk;
    auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out.append("\r\n ");
        out.append("=?UTF-8?B?").append(chunk.toBase64()).append("?=");
        chunk.clear();
    };
    const auto units = text.toUcs4();
    for (char32_t c : units) {
        const QByteArray bytes = QString::fromUcs4(&c, 1).toUtf8();
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk.append(bytes);
    }
    flush();
    return out;
}

QByteArray encodeUnstructured(const QString &value)
{
    if (isAscii(value))
        return value.toLatin1();
    return encodedWords(value);
}

QByteArray encodePhrase(const QString &phrase)
{
    if (!isAscii(phrase))
        return encodedWords(phrase);
    static const QRegularExpression atoms(QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~ .-]*$"));
    if (atoms.match(phrase).hasMatch())
        return phrase.toLatin1();
    QString quoted = phrase;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("\""), QLatin1String("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

QByteArray encodeAddressList(const QString &value)
{
    QByteArray out;
    for (const QString &item : SplitAddressList(value)) {
        if (!out.isEmpty())
            out.append(",\r\n ");
        const qsizetype lt = item.indexOf(QLatin1Char('<'));
        if (lt < 0) {
            out.append(encodeUnstructured(item.trimmed()));
            continue;
        }
        QString name = item.left(lt).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        const QString address = GetAddressPart(item).trimmed();
        if (!name.isEmpty())
            out.append(encodePhrase(name)).append(' ');
        out.append('<').append(encodeUnstructured(address)).append('>');
    }
    return out;
}

bool isAddressHeader(const QString &name)
{
    static const QStringList names = {QStringLiteral("from"), QStringLiteral("to"), QStringLiteral("cc"),
                                      QStringLiteral("reply-to"), QStringLiteral("sender")};
    return names.contains(name.toLower());
}

QByteArray quotedPrintable(const QString &text)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray utf8 = normal.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 8);
    static const char hex[] = "0123456789ABCDEF";
    int column = 0;
    auto emit = [&](const char *piece, int length) {
        if (column + length > 75) {
            out.append("=\r\n");
            column = 0;
        }
        out.append(piece, length);
        column += length;
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\n') {
            out.append("\r\n");
            column = 0;
            continue;
        }
        const bool lineEndFollows = i + 1 == utf8.size() || utf8[i + 1] == '\n';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndFollows);
        // A leading dot is escaped so that no line can end an SMTP transfer early.
        if (plain && !(c == '.' && column == 0)) {
            const char ch = char(c);
            emit(&ch, 1);
        } else {
            const char enc[3] = {'=', hex[c >> 4], hex[c & 15]};
            emit(enc, 3);
        }
    }
    return out;
}

QByteArray wrappedBase64(const QString &body)
{
    QByteArray compact;
    compact.reserve(body.size());
    for (QChar c : body) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=')
            compact.append(char(u));
    }
    QByteArray out;
    out.reserve(compact.size() + compact.size() / 38);
    for (qsizetype i = 0; i < compact.size(); i += 76)
        out.append(compact.mid(i, 76)).append("\r\n");
    return out;
}

QString headerParameter(const QString &value, const QString &parameter)
{
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1\\s*=\\s*(\"([^\"]*)\"|[^;\\s]+)").arg(parameter),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(value);
    if (!m.hasMatch())
        return {};
    return m.captured(2).isNull() ? m.captured(1) : m.captured(2);
}

QString headerValue(const QList<MessageTemplate::Header> &headers, const QString &name)
{
    for (const auto &h : headers)
        if (h.name.compare(name, Qt::CaseInsensitive) == 0)
            return h.value;
    return {};
}

// Header block and body of one entity; continuation lines are unfolded.
void splitEntity(const QString &text, QList<MessageTemplate::Header> &headers, QString &body)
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

bool parsePart(const QString &text, MessageTemplate::Part &part, int depth, QString *error)
{
    QString body;
    splitEntity(text, part.headers, body);
    const QString contentType = headerValue(part.headers, QStringLiteral("Content-Type"));
    part.type = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (part.type.isEmpty())
        part.type = QStringLiteral("text/plain");
    if (!part.type.startsWith(QLatin1String("multipart/"))) {
        part.body = body;
        const QString encoding = headerValue(part.headers, QStringLiteral("Content-Transfer-Encoding")).toLower();
        if (!part.type.startsWith(QLatin1String("text/")) && encoding == QLatin1String("base64"))
            part.encoded = wrappedBase64(body);
        else if (!part.type.startsWith(QLatin1String("text/")))
            part.encoded = quotedPrintable(body);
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
        MessageTemplate::Part child;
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

QString markerPattern(const char *name)
{
    return QStringLiteral("<P><img hspace=0 src=\"[^\"]*[\\\\/]EStationary[\\\\/]images[\\\\/]%1\\.gif\" "
                          "align=baseline border=0></P>").arg(QLatin1String(name));
}

QString fieldValue(const MergeRecord &record, const QString &name, bool *found)
{
    *found = true;
    const qsizetype index = record.names.indexOf(name);
    if (index >= 0)
        return index < record.values.size() ? record.values[index] : QString();
    if (name == QLatin1String("Email"))
        return record.address;
    *found = false;
    return {};
}

bool evaluateClause(const QString &fieldText, QString value, const QString &op)
{
    const QString field = fieldText.toLower();
    value = value.toLower();
    if (op == QLatin1String("="))
        return field == value;
    if (op == QLatin1String("<"))
        return field < value;
    if (op == QLatin1String(">"))
        return field > value;
    if (op == QLatin1String("NOT"))
        return field != value;
    if (op == QLatin1String("CONTAINS"))
        return field.contains(value);
    if (op == QLatin1String("BEGINS WITH"))
        return field.startsWith(value);
    if (op == QLatin1String("ENDS WITH"))
        return field.endsWith(value);
    if (op.compare(QLatin1String("LIKE"), Qt::CaseInsensitive) == 0) {
        // The query editor writes "begins with", "contains" and "ends with" as LIKE with
        // "*" at the end, at both ends or at the start.
        const bool lead = value.startsWith(QLatin1Char('*')), trail = value.endsWith(QLatin1Char('*'));
        QString core = value;
        core.remove(QLatin1Char('*'));
        if (lead && trail)
            return field.contains(core);
        if (trail)
            return field.startsWith(core);
        if (lead)
            return field.endsWith(core);
        return field == core;
    }
    return false;
}

} // namespace

QString MergePlaceholders(const QString &text, const MergeRecord &record)
{
    QString out;
    out.reserve(text.size() + 64);
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype open = text.indexOf(QLatin1Char('['), i);
        if (open < 0) {
            out.append(QStringView(text).mid(i));
            break;
        }
        out.append(QStringView(text).mid(i, open - i));
        const qsizetype close = text.indexOf(QLatin1Char(']'), open + 1);
        const qsizetype nextOpen = text.indexOf(QLatin1Char('['), open + 1);
        if (close < 0 || (nextOpen >= 0 && nextOpen < close)) {
            out.append(QLatin1Char('['));
            i = open + 1;
            continue;
        }
        const QString name = text.mid(open + 1, close - open - 1);
        bool found = false;
        QString value = fieldValue(record, name, &found);
        if (!found) {
            if (name == QLatin1String("DateToday")) {
                value = QLocale::system().toString(record.today, QLocale::ShortFormat);
                found = true;
            } else if (name == QLatin1String("LTRACKINGID")) {
                value = record.trackingId;
                found = true;
            }
        }
        if (found) {
            out.append(value);
            i = close + 1;
        } else {
            out.append(QLatin1Char('['));
            i = open + 1;
        }
    }
    return out;
}

bool DoesConditionApply(const QString &condition, const MergeRecord &record)
{
    bool result = false;
    const QStringList clauses = DecodeCharacterReferences(condition).split(QChar(0xB2), Qt::SkipEmptyParts);
    for (const QString &clauseText : clauses) {
        if (clauseText.trimmed().isEmpty())
            continue;
        const QStringList items = clauseText.split(QChar(0xB1));
        if (items.size() < 4)
            continue;
        const QString conjunction = items[0].trimmed();
        bool found = false;
        const QString fieldText = fieldValue(record, items[1].trimmed(), &found);
        if (!found)
            continue;
        const bool clause = evaluateClause(fieldText, items[3].trimmed(), items[2].trimmed());
        const bool isAnd = conjunction.compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0;
        const bool isOr = conjunction.compare(QLatin1String("OR"), Qt::CaseInsensitive) == 0;
        if (clause)
            result = isAnd ? result : true;
        else if (!isOr)
            result = false;
    }
    return result;
}

QString ProcessConditionalBlocks(const QString &text, const MergeRecord &record)
{
    static const QRegularExpression begin(markerPattern("beginconditional"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression end(markerPattern("endconditional"), QRegularExpression::CaseInsensitiveOption);
    if (!text.contains(QLatin1String("beginconditional"), Qt::CaseInsensitive))
        return text;
    QString current = text;
    for (int guard = 0; guard < 10000; ++guard) {
        const auto b = begin.match(current);
        if (!b.hasMatch())
            break;
        const auto e = end.match(current, b.capturedEnd());
        if (!e.hasMatch())
            break;
        const QString head = current.left(b.capturedStart());
        const QString tail = current.mid(e.capturedEnd());
        const QString block = current.mid(b.capturedStart(), e.capturedEnd() - b.capturedStart());
        const qsizetype cond = block.indexOf(QLatin1String("<!CONDITION:"));
        const qsizetype amp = cond < 0 ? -1 : block.indexOf(QLatin1String("&>"), cond);
        if (cond < 0 || amp < 0)
            return text;   // an unclosed condition leaves the whole text as it was
        const QString condition = block.mid(cond + 12, amp - cond - 12);
        if (DoesConditionApply(condition, record)) {
            const qsizetype stop = block.indexOf(QLatin1String("<!END OF CONDITION>"), amp);
            if (stop < 0)
                break;
            current = head + block.mid(amp + 2, stop - amp - 2) + tail;
        } else {
            current = head + tail;
        }
    }
    return current;
}

bool IsUsableAddress(const QString &address)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s<>()\\[\\],;:\"\\\\]+@[^@\\s<>()\\[\\],;:\"\\\\]+\\.[^@\\s<>()\\[\\],;:\"\\\\.]+$"));
    return address.size() <= 254 && re.match(address).hasMatch();
}

QStringList SplitAddressList(const QString &list)
{
    QStringList items;
    QString current;
    bool quoted = false;
    int angle = 0;
    for (QChar c : list) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('<'))
            ++angle;
        else if (!quoted && c == QLatin1Char('>') && angle > 0)
            --angle;
        if (!quoted && angle == 0 && (c == QLatin1Char(',') || c == QLatin1Char(';'))) {
            if (!current.trimmed().isEmpty())
                items.append(current.trimmed());
            current.clear();
            continue;
        }
        current.append(c);
    }
    if (!current.trimmed().isEmpty())
        items.append(current.trimmed());
    return items;
}

std::shared_ptr<const MessageTemplate> MessageTemplate::parse(const QString &message, QString *error)
{
    auto tpl = std::make_shared<MessageTemplate>();
    QString body;
    splitEntity(message, tpl->m_topHeaders, body);
    if (tpl->m_topHeaders.isEmpty()) {
        if (error)
            *error = QStringLiteral("The message has no header lines.");
        return nullptr;
    }
    // The root part is the body with the content headers of the message itself.
    QString rootText;
    for (const auto &h : std::as_const(tpl->m_topHeaders))
        if (h.name.startsWith(QLatin1String("Content-"), Qt::CaseInsensitive))
            rootText += h.name + QStringLiteral(": ") + h.value + QStringLiteral("\r\n");
    rootText += QStringLiteral("\r\n") + body;
    if (!parsePart(rootText, tpl->m_root, 0, error))
        return nullptr;
    return tpl;
}

void MessageTemplate::writePart(const Part &part, const MergeRecord &record, QByteArray &out, int depth,
                                const QByteArray &boundarySeed) const
{
    if (!part.children.isEmpty()) {
        // "=_" cannot occur in quoted-printable or base64 text, so no part can hold it.
        const QByteArray boundary = "=_sky_" + boundarySeed + '_' + QByteArray::number(depth) + '_'
            + QByteArray::number(quintptr(&part) & 0xFFFF, 16);
        out.append("Content-Type: ").append(part.type.toLatin1()).append(";\r\n boundary=\"").append(boundary).append("\"\r\n\r\n");
        if (depth == 0)
            out.append("This is a multi-part message in MIME format.\r\n");
        for (const Part &child : part.children) {
            out.append("\r\n--").append(boundary).append("\r\n");
            writePart(child, record, out, depth + 1, boundarySeed);
        }
        out.append("\r\n--").append(boundary).append("--\r\n");
        return;
    }
    if (part.type == QLatin1String("text/plain") || part.type == QLatin1String("text/html")) {
        QString text = ProcessConditionalBlocks(part.body, record);
        text = MergePlaceholders(text, record);
        const bool html = part.type == QLatin1String("text/html");
        text = html ? NormalizeHtmlReferences(text) : DecodeCharacterReferences(text);
        out.append("Content-Type: ").append(part.type.toLatin1()).append("; charset=utf-8\r\n");
        out.append("Content-Transfer-Encoding: quoted-printable\r\n\r\n");
        out.append(quotedPrintable(text));
        if (!out.endsWith("\r\n"))
            out.append("\r\n");
        return;
    }
    for (const Header &h : part.headers) {
        QString value = DecodeCharacterReferences(h.value);
        if (h.name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            value.replace(QRegularExpression(QStringLiteral("^application/octet(?![-\\w])"),
                                             QRegularExpression::CaseInsensitiveOption),
                          QStringLiteral("application/octet-stream"));
        if (h.name.compare(QLatin1String("Content-Transfer-Encoding"), Qt::CaseInsensitive) == 0
            && value.compare(QLatin1String("base64"), Qt::CaseInsensitive) != 0)
            value = QStringLiteral("quoted-printable");
        out.append(h.name.toLatin1()).append(": ").append(encodeUnstructured(value)).append("\r\n");
    }
    if (headerValue(part.headers, QStringLiteral("Content-Transfer-Encoding")).isEmpty())
        out.append("Content-Transfer-Encoding: quoted-printable\r\n");
    out.append("\r\n").append(part.encoded);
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
    QByteArray &out = merged.text;
    out.reserve(4096);
    static const QStringList skipped = {QStringLiteral("date"), QStringLiteral("message-id"),
                                        QStringLiteral("mime-version")};
    for (const Header &h : m_topHeaders) {
        const QString lower = h.name.toLower();
        if (lower.startsWith(QLatin1String("content-")) || skipped.contains(lower))
            continue;
        // A value with a line break must not be able to add header lines.
        const QString value = withoutLineBreaks(DecodeCharacterReferences(MergePlaceholders(h.value, record))).trimmed();
        if (lower == QLatin1String("bcc") || lower == QLatin1String("cc")) {
            for (const QString &item : SplitAddressList(value)) {
                const QString address = GetAddressPart(item).trimmed();
                if (IsUsableAddress(address) && !merged.envelopeTo.contains(address, Qt::CaseInsensitive))
                    merged.envelopeTo.append(address);
            }
            if (lower == QLatin1String("bcc"))
                continue;
        }
        if (value.isEmpty() && lower != QLatin1String("subject"))
            continue;
        out.append(h.name.toLatin1()).append(": ");
        out.append(isAddressHeader(h.name) ? encodeAddressList(value) : encodeUnstructured(value));
        out.append("\r\n");
    }
    out.append("Date: ").append(QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1()).append("\r\n");
    out.append("Message-ID: <").append(messageId.toLatin1()).append(">\r\n");
    out.append("MIME-Version: 1.0\r\n");
    writePart(m_root, record, out, 0, QByteArray::number(qHash(messageId), 36));
    return merged;
}
