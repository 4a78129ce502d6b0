/*
 * Reads and writes the editor's message file and checks the attachment paths such files name.
 * WriteMessageFile lays out the header lines in a fixed order, then the HTML and the plain text,
 * and encodes the result. ParseMessageFile reads the header by line position, splits the bodies at
 * the plain-text marker, and treats the input as a plain document when the first line names no
 * known format. The attachment list is joined and split with a doubled ";" for a literal one, and
 * AttachmentConcern decides whether a listed file may go out.
 */
#include "messages/MessageFile.h"

#include "core/Windows1252.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The first line of a file; the current format carries the list lines, and the older one is read
// without them.
const QString kCurrentFormat = QStringLiteral("OB50 format");
const QString kOlderFormat = QStringLiteral("OB30 format");

// A line lacking the prefix yields an empty value, so a damaged header line reads as an empty
// field.
QString after(const QString &line, const QString &prefix)
{
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
}

} // namespace

QString JoinAttachmentEntries(const QStringList &entries)
{
    QString text;
    // Example: ["a;b.pdf", "c.gif"] becomes "a;;b.pdf;c.gif;".
    for (QString entry : entries)
        text += entry.replace(QLatin1Char(';'), QStringLiteral(";;")) + QLatin1Char(';');
    return text;
}

QStringList SplitAttachmentEntries(const QString &text)
{
    QStringList entries;
    QString entry;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char(';')) {
            entry += text.at(i);
        } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char(';')) {
            entry += QLatin1Char(';');
            ++i;
        } else {
            // Empty entries are dropped, so the closing ";" adds nothing.
            if (!entry.isEmpty())
                entries << entry;
            entry.clear();
        }
    }
    if (!entry.isEmpty())
        entries << entry;
    return entries;
}

QByteArray WriteMessageFile(const MessageFile &m)
{
    // Stationary and Survey are always written empty; they keep every later line at the position
    // ParseMessageFile reads it from.
    QStringList lines{kCurrentFormat,
                      QStringLiteral("ToLine: ") + m.toLine,
                      QStringLiteral("Subject: ") + m.subject,
                      QStringLiteral("Stationary: "),
                      QStringLiteral("Attachments: ") + JoinAttachmentEntries(m.attachments),
                      QStringLiteral("Survey: "),
                      QStringLiteral("Datasource: ") + m.dataSource,
                      QStringLiteral("Table: ") + m.table,
                      QStringLiteral("Query: ") + m.query,
                      QStringLiteral("SelectedRecords: ") + m.selectedRecords,
                      QStringLiteral("NegativeSelectionMode: ") + (m.negativeSelection ? QStringLiteral("True") : QStringLiteral("False")),
                      kHtmlMarker};
    QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    const auto body = [&text](QString part) {
        // Line ends are first made LF and then CR LF, so existing CR LF pairs are not doubled. A
        // part without a final line end gets one, and an empty part writes nothing.
        part.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        text += part;
        if (!part.isEmpty() && !part.endsWith(QStringLiteral("\r\n")))
            text += QStringLiteral("\r\n");
    };
    body(m.html);
    text += kPlainTextMarker + QStringLiteral("\r\n");
    body(m.plainText);
    return EncodeWindows1252(text);
}

ReadMessageFile ParseMessageFile(const QByteArray &bytes)
{
    ReadMessageFile read;
    QString text = DecodeWindows1252(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // The final CR LF leaves an empty last item after the split, and removing it keeps the body
    // from gaining an extra line.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();   // the end of the last line
    const QString first = lines.value(0);
    MessageFile &m = read.message;
    qsizetype next = 0;
    if (first == kCurrentFormat || first == kOlderFormat) {
        read.kind = first == kCurrentFormat ? MessageFileKind::Current : MessageFileKind::Older;
        m.toLine = DecodeWindows1252References(after(lines.value(1), QStringLiteral("ToLine: ")));
        m.subject = DecodeWindows1252References(after(lines.value(2), QStringLiteral("Subject: ")));
        m.attachments = SplitAttachmentEntries(DecodeWindows1252References(after(lines.value(4), QStringLiteral("Attachments: "))));
        next = 6;
        if (read.kind == MessageFileKind::Current) {
            m.dataSource = after(lines.value(6), QStringLiteral("Datasource: "));
            m.table = after(lines.value(7), QStringLiteral("Table: "));
            m.query = after(lines.value(8), QStringLiteral("Query: "));
            m.selectedRecords = after(lines.value(9), QStringLiteral("SelectedRecords: "));
            // Only an exact "False" clears the flag; a missing or different line leaves it set.
            m.negativeSelection = after(lines.value(10), QStringLiteral("NegativeSelectionMode: ")) != QLatin1String("False");
            next = lines.value(11) == kHtmlMarker ? 12 : 11;
        }
        // Only the first marker splits: a plain-text line that reads like it stays text.
        QStringList html, plain;
        bool inPlain = false;
        for (qsizetype i = next; i < lines.size(); ++i) {
            if (!inPlain && lines.at(i) == kPlainTextMarker)
                inPlain = true;
            else
                (inPlain ? plain : html) << lines.at(i);
        }
        // Bodies are rejoined with CR LF and a final CR LF, the layout WriteMessageFile writes; a
        // body with no lines stays empty.
        m.html = html.isEmpty() ? QString() : DecodeWindows1252References(html.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        m.plainText = plain.isEmpty() ? QString() : DecodeWindows1252References(plain.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        return read;
    }
    if (first.startsWith(QLatin1String("Subject:"))) {
        // mid(9) skips "Subject:" and the one character after it, normally a space.
        read.documentSubject = first.mid(9);
        lines.removeFirst();
    }
    read.documentText = lines.isEmpty() ? QString() : lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return read;
}

QString AttachmentConcern(const QString &entry, const QString &homeFolder, const QString &dataFolder)
{
    const QString path = entry.startsWith(QLatin1String("cid:")) ? entry.mid(4) : entry;
    const QFileInfo file(QDir::fromNativeSeparators(path));
    if (!file.exists())
        return QStringLiteral("the file does not exist");
    if (!file.isFile())
        return QStringLiteral("it is not a regular file");
    // Canonical paths resolve links and "..", so a link inside the home folder is judged by the
    // file it points to.
    const QString real = file.canonicalFilePath();
    const auto inside = [&real](const QString &folder) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        // The added "/" keeps a sibling such as "/home/u2" from passing as inside "/home/u"; a
        // missing folder has an empty canonical path and contains nothing.
        return !root.isEmpty() && real.startsWith(root + QLatin1Char('/'));
    };
    // Files in the data folder pass before the hidden-name check.
    if (inside(dataFolder))
        return QString();
    if (!inside(homeFolder))
        return QStringLiteral("it lies outside your home folder and the data folder");
    // Keys and settings live in hidden files and folders of the home folder.
    const QString relative = QDir(QFileInfo(homeFolder).canonicalFilePath()).relativeFilePath(real);
    // Example: home "/home/u" and file "/home/u/.ssh/key" give ".ssh/key", whose first part is
    // hidden.
    for (const QString &part : relative.split(QLatin1Char('/')))
        if (part.startsWith(QLatin1Char('.')))
            return QStringLiteral("it is a hidden file or lies in a hidden folder");
    return QString();
}
