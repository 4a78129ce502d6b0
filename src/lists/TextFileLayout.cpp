#include "lists/TextFileLayout.h"

#include "core/StringTokenizer.h"

#include <QFile>
#include <QStringDecoder>

namespace {

QStringList pieces(const QString &line, QChar delimiter)
{
    QStringList result;
    StringTokenizer tokens;
    tokens.Init(line, delimiter);
    for (QString piece = tokens.GetNext(); !piece.isEmpty(); piece = tokens.GetNext())
        result << piece;
    return result;
}

} // namespace

TextFilePreview PreviewTextFile(const QString &file, QChar delimiter, bool firstRowNames, int dataRows)
{
    TextFilePreview preview;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        preview.error = in.errorString();
        return preview;
    }
    // Enough of the file for a header and a few rows, however long its lines.
    const QByteArray bytes = in.read(256 * 1024);
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));

    qsizetype next = 0;
    if (firstRowNames && !lines.isEmpty()) {
        preview.captions = pieces(lines.first(), delimiter);
        next = 1;
    }
    for (; next < lines.size() && preview.rows.size() < dataRows; ++next) {
        if (lines[next].trimmed().isEmpty())
            continue;
        preview.rows << pieces(lines[next], delimiter);
    }
    qsizetype columns = preview.captions.size();
    for (const QStringList &row : preview.rows)
        columns = std::max(columns, row.size());
    for (qsizetype column = preview.captions.size(); column < columns; ++column)
        preview.captions << QStringLiteral("Field%1").arg(column + 1);
    return preview;
}

QChar DelimiterOfChoice(const QString &choice, const QString &otherText)
{
    if (choice == QLatin1String("Tab"))
        return QLatin1Char('\t');
    if (choice == QLatin1String("Comma"))
        return QLatin1Char(',');
    if (choice == QLatin1String("Semicolon"))
        return QLatin1Char(';');
    if (choice == QLatin1String("Colon"))
        return QLatin1Char(':');
    if (choice == QLatin1String("Space"))
        return QLatin1Char(' ');
    return otherText.isEmpty() ? QChar() : otherText.at(0);
}
