/*
 * Reads and writes CSV files. DetectCsvEncoding picks the encoding from a byte order mark, or from
 * whether the whole file is valid UTF-8, and falls back to code page 1252. It seeks back to the
 * start so that a CsvReader can then be made on the same device. GuessCsvDelimiter picks the
 * delimiter from the first line. CsvReader decodes the input block by block and runs a quote-aware
 * state machine that keeps its position, the line count and a pending CR between blocks. CsvRecord
 * writes one record as UTF-8 with CR LF, quoting a field only where needed.
 */
#include "core/CsvFormat.h"

#include "core/Windows1252.h"

namespace {

// Both encoding detection and CsvReader read in blocks of this size.
constexpr qint64 kReadBlock = 256 * 1024;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF,
// no sequence cut short. A U+FFFD written in the file is valid text like any other.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const uchar *end = p + bytes.size();
    while (p < end) {
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        // The second byte's range shuts out overlong forms (E0, F0), surrogates (ED) and code
        // points past U+10FFFF (F4). For example, E0 80 80 fails because 0x80 is below 0xA0, and
        // ED A0 80 fails because 0xA0 is above 0x9F.
        uchar low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence that runs past the end of the bytes counts as invalid. This is why
        // DetectCsvEncoding holds back a cut tail before it calls this check.
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

} // namespace

CsvEncoding DetectCsvEncoding(QIODevice &in)
{
    in.seek(0);
    if (in.peek(3).startsWith(kUtf8Bom))
        return CsvEncoding::Utf8WithBom;
    // Each block is checked on its own; a sequence cut by the block's end goes with the
    // next block, and one cut by the file's end makes the file no UTF-8.
    QByteArray carried;
    bool valid = true;
    while (valid && !in.atEnd()) {
        QByteArray block = carried + in.read(kReadBlock);
        qsizetype cut = block.size();
        // Looks back at most three bytes for the lead byte of the last sequence. If a block ends
        // E2 82, the lead E2 needs three bytes but only two are there, so both are carried over. A
        // complete final sequence is left in the block.
        for (qsizetype back = 1; back <= 3 && back <= block.size(); ++back) {
            const uchar byte = uchar(block.at(block.size() - back));
            if ((byte & 0xC0) == 0x80)
                continue;
            const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back)
                cut = block.size() - back;
            break;
        }
        carried = block.mid(cut);
        block.truncate(cut);
        valid = isValidUtf8(block);
    }
    in.seek(0);
    // Bytes still carried at the end mean the file stopped partway through a sequence, which makes
    // it code page 1252.
    return valid && carried.isEmpty() ? CsvEncoding::Utf8 : CsvEncoding::Windows1252;
}

QChar GuessCsvDelimiter(const QString &firstLine)
{
    // Only the first line is counted, outside quotes. A tie goes to the earlier candidate, so a
    // line with none of the three gives a comma. "a;b,c;d" gives ';' (2 against 1).
    const QChar candidates[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};
    int counts[3] = {0, 0, 0};
    bool quoted = false;
    for (const QChar c : firstLine) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted)
            for (int i = 0; i < 3; ++i)
                counts[i] += c == candidates[i];
    }
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (counts[i] > counts[best])
            best = i;
    return candidates[best];
}

CsvReader::CsvReader(QIODevice &in, QChar delimiter, CsvEncoding encoding)
    : m_in(in), m_delimiter(delimiter), m_encoding(encoding)
{
    // The byte order mark is skipped only when the encoding says it is there, and its three bytes
    // still count in m_bytesRead.
    if (encoding == CsvEncoding::Utf8WithBom && m_in.peek(3) == kUtf8Bom) {
        m_in.read(3);
        m_bytesRead = 3;
    }
}

bool CsvReader::fill()
{
    if (m_atEnd)
        return false;
    const QByteArray block = m_in.read(kReadBlock);
    m_bytesRead += block.size();
    if (block.isEmpty()) {
        m_atEnd = true;
        // At the end, m_utf8 gets one last call with no bytes. Reading continues only if that call
        // returns text.
        m_buffer = m_encoding == CsvEncoding::Windows1252 ? QString() : m_utf8.decode(QByteArray());
        m_pos = 0;
        return !m_buffer.isEmpty();
    }
    m_buffer = m_encoding == CsvEncoding::Windows1252 ? DecodeWindows1252(block) : m_utf8.decode(block);
    m_pos = 0;
    return true;
}

bool CsvReader::ReadRecord(QStringList &fields)
{
    fields.clear();
    m_unterminated = false;
    enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
    State state = State::FieldStart;
    QString field;
    bool anything = false;  // a blank line gives no record
    const QChar quote = QLatin1Char('"'), cr = QLatin1Char('\r'), lf = QLatin1Char('\n');

    for (;;) {
        // At the end of input, a record with any content is returned with its last field. A quoted
        // field still open marks the record as unterminated.
        if (m_pos >= m_buffer.size() && !fill()) {
            if (!anything)
                return false;
            m_unterminated = state == State::Quoted;
            fields << field;
            return true;
        }
        const QChar c = m_buffer.at(m_pos++);
        // The flag lives in the object, so a CR LF split across two blocks, or across two records,
        // still counts as one break.
        if (m_skipLineFeed) {
            m_skipLineFeed = false;
            if (c == lf)
                continue;
        }
        if (state == State::Quoted) {
            // Quoted text is kept exactly, line breaks of any kind included.
            if (c == quote) {
                state = State::QuoteInQuoted;
            } else {
                field += c;
                // Only LF advances the line count inside quotes, so a quoted CR LF counts as one
                // line.
                m_line += c == lf;
            }
            continue;
        }
        if (state == State::QuoteInQuoted) {
            if (c == quote) {
                field += quote;
                state = State::Quoted;
                continue;
            }
            // In "ab"cd, the text after the closing quote joins the field, which becomes abcd.
            state = State::Unquoted;  // text after the closing quote is kept as written
        }
        if (c == cr || c == lf) {
            ++m_line;
            m_skipLineFeed = c == cr;
            // Breaks before any content are skipped, so blank lines give no record. A line holding
            // only blanks is a record.
            if (!anything)
                continue;
            fields << field;
            return true;
        }
        if (!anything)
            m_recordLine = m_line;
        anything = true;
        // A quote opens quoted text only at the start of a field. In ab"c the quote is kept as an
        // ordinary character.
        if (state == State::FieldStart && c == quote) {
            state = State::Quoted;
        } else if (c == m_delimiter) {
            fields << field;
            field.clear();
            state = State::FieldStart;
        } else {
            // The run of ordinary characters up to the next special one goes in at once.
            qsizetype end = m_pos;
            // The run stops at the end of the buffer as well; the rest of it is read on the next
            // pass after fill().
            while (end < m_buffer.size()) {
                const QChar next = m_buffer.at(end);
                if (next == m_delimiter || next == cr || next == lf || next == quote)
                    break;
                ++end;
            }
            field += c;
            field += QStringView(m_buffer).mid(m_pos, end - m_pos);
            m_pos = end;
            state = State::Unquoted;
        }
    }
}

QByteArray CsvRecord(const QStringList &values, QChar delimiter)
{
    QString line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += delimiter;
        const QString &value = values[i];
        // A lone empty field is quoted, or its record would read as a blank line.
        const bool quoted = (values.size() == 1 && value.isEmpty()) || value.contains(delimiter) || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\n'))
            || value.contains(QLatin1Char('\r')) || value.startsWith(QLatin1Char(' ')) || value.endsWith(QLatin1Char(' '));
        if (quoted)
            line += QLatin1Char('"') + QString(value).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        else
            line += value;
    }
    line += QStringLiteral("\r\n");
    // The output is always UTF-8 without a byte order mark, which DetectCsvEncoding reads back as
    // Utf8.
    return line.toUtf8();
}
