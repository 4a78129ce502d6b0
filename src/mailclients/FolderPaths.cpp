/*
 * Converts folder paths between the U+0001-joined form, the "/" form that dialogs use, and lists
 * of names. It checks names taken from stored paths or from disk, and encodes and decodes IMAP
 * modified UTF-7 names. SplitStoredFolderPath and IsListableFolderName share the drive and
 * control-character checks, so a name accepted from disk also passes the split as a single name.
 */
#include "mailclients/FolderPaths.h"

#include <QByteArray>

QString FolderPathOf(const QStringList &names)
{
    // Each name is preceded by the separator, so the result starts with U+0001 and an empty list
    // gives the empty text.
    QString path;
    for (const QString &name : names)
        path += kFolderPathSeparator + name;
    return path;
}

QString ShownFolderPath(const QString &folderPath)
{
    QString shown = folderPath;
    shown.replace(kFolderPathSeparator, QLatin1Char('/'));
    return shown;
}

namespace {

bool hasControlCharacter(const QString &text)
{
    // C0 controls and DEL count; C1 controls such as U+0085 do not.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool looksLikeDrive(const QString &piece)
{
    // An ASCII letter followed by a colon at the start, as in "C:" or "d:mail"; a non-ASCII letter
    // before the colon does not count.
    return piece.size() >= 2 && piece.at(1) == QLatin1Char(':') && piece.at(0).isLetter()
           && piece.at(0).unicode() < 0x80;
}

} // namespace

std::optional<QStringList> SplitStoredFolderPath(const QString &stored, QString *error)
{
    const auto refuse = [&](const QString &reason) -> std::optional<QStringList> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    QString text = stored;
    // Both separators are unified first. Leading, trailing and doubled separators then give empty
    // pieces that are skipped: "/Inbox//Sub/" gives {"Inbox", "Sub"}.
    text.replace(kFolderPathSeparator, QLatin1Char('/'));
    QStringList pieces;
    for (const QString &piece : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The first bad piece refuses the whole path; no partial list is returned.
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            return refuse(QStringLiteral("The folder path \"%1\" may not name \".\" or \"..\".").arg(stored));
        if (piece.contains(QLatin1Char('\\')) || looksLikeDrive(piece))
            return refuse(QStringLiteral("The folder path \"%1\" names a place outside the mail store.").arg(stored));
        if (hasControlCharacter(piece))
            return refuse(QStringLiteral("The folder path \"%1\" holds a control character.").arg(stored));
        pieces << piece;
    }
    // A path made only of separators, such as "/", or the empty text names no folder.
    if (pieces.isEmpty())
        return refuse(QStringLiteral("The folder path \"%1\" names no folder.").arg(stored));
    return pieces;
}

bool IsListableFolderName(const QString &name)
{
    // A name holding "/" is left out because the stored form would split it into two names.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || looksLikeDrive(name))
        return false;
    return !hasControlCharacter(name);  // U+0001 is one of them
}

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of kBase64: the index of c in it, or -1 for any character outside the alphabet, "="
// included, since no padding is written.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

void flushShifted(QString &out, const QString &run)
{
    // An empty run writes nothing, so printable characters that follow each other stay unshifted.
    if (run.isEmpty())
        return;
    // The run becomes big-endian UTF-16 bytes; a character outside the BMP is already two units in
    // QString and so becomes four bytes.
    QByteArray utf16;
    for (const QChar c : run) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    out += QLatin1Char('&');
    quint32 bits = 0;
    int count = 0;
    // Each complete 6-bit group is emitted from the top of the pending bits; bits keeps growing
    // left, but only its low pending bits are read. For "é" (U+00E9) the bytes are 00 E9: the
    // first emits "A" and leaves 2 bits, the second emits "O" and leaves 4, and these are padded
    // with two zero bits to give "k", so the result is "&AOk-".
    for (const char byte : utf16) {
        bits = (bits << 8) | quint8(byte);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += QLatin1Char(kBase64[(bits >> count) & 0x3f]);
        }
    }
    if (count > 0)
        out += QLatin1Char(kBase64[(bits << (6 - count)) & 0x3f]);
    out += QLatin1Char('-');
}

} // namespace

QString EncodeModifiedUtf7(const QString &name)
{
    QString out;
    QString run;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Printable ASCII first ends any pending shifted run; "&" is the one printable character
        // that needs an escape.
        if (u >= 0x20 && u <= 0x7e) {
            flushShifted(out, run);
            run.clear();
            out += u == u'&' ? QStringLiteral("&-") : QString(c);
        } else {
            run += c;
        }
    }
    // A name that ends in non-printable characters still has its last run written.
    flushShifted(out, run);
    return out;
}

std::optional<QString> DecodeModifiedUtf7(const QString &encoded)
{
    QString out;
    // Working on UTF-8 bytes makes any non-ASCII character show up as bytes above 0x7e, which the
    // check below refuses.
    const QByteArray text = encoded.toUtf8();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quint8(c) < 0x20 || quint8(c) > 0x7e)
            return std::nullopt;  // raw non-ASCII is not modified UTF-7
        if (c != '&') {
            out += QLatin1Char(c);
            continue;
        }
        // The shifted run ends at the first "-", which the base64 alphabet never contains; an "&"
        // with no "-" after it is malformed.
        const qsizetype end = text.indexOf('-', i + 1);
        if (end < 0)
            return std::nullopt;
        // "&-" stands for a literal ampersand.
        if (end == i + 1) {
            out += QLatin1Char('&');
            i = end;
            continue;
        }
        // For "&AOk-": A and O give the byte 00, and k then gives E9 with two zero bits left over,
        // which decodes to "é". "&AOl-" is refused because its two leftover bits are 01.
        quint32 bits = 0;
        int count = 0;
        QByteArray utf16;
        for (qsizetype j = i + 1; j < end; ++j) {
            const int value = base64Value(text.at(j));
            if (value < 0)
                return std::nullopt;
            bits = (bits << 6) | quint32(value);
            count += 6;
            // Every 8 collected bits give one byte, so count stays below 8 after each step.
            if (count >= 8) {
                count -= 8;
                utf16.append(char((bits >> count) & 0xff));
            }
        }
        // Leftover bits must be padding zeros, and the bytes whole UTF-16 units.
        if ((bits & ((1u << count) - 1)) != 0 || utf16.size() % 2 != 0)
            return std::nullopt;
        // Byte pairs become big-endian UTF-16 units; the even byte count checked above guarantees
        // that k+1 is in range.
        QString run;
        for (qsizetype k = 0; k < utf16.size(); k += 2)
            run += QChar(char16_t((quint8(utf16.at(k)) << 8) | quint8(utf16.at(k + 1))));
        // A shifted run of printable ASCII would have been written directly.
        for (const QChar ch : run) {
            if (ch.unicode() >= 0x20 && ch.unicode() <= 0x7e)
                return std::nullopt;
        }
        out += run;
        i = end;
    }
    return out;
}
