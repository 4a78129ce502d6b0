/*
 * Stores named plain-text signatures in one file and substitutes them into text.
 * SignatureFileContent flattens the signatures into name, code 3, text, code 3 and so on, doubles
 * quotation marks and wraps the whole in one quoted field. ReadSignatures reverses this: dataItems
 * undoes the quoting, and ParseSignatureFile splits the joined items on code 3 and pairs the
 * tokens as name and text. An empty text travels as kEmptySignatureText in both directions.
 */
#include "messages/Signatures.h"

#include "messages/MessageFiles.h"

#include "core/StringTokenizer.h"

#include <QFile>

namespace {

// U+0003 separates names from texts; SignatureFileContent strips it from both, so no value can
// contain a separator.
constexpr QChar kSignatureSeparator(3);

// The data items of a file written as quoted fields: a quoted item runs to its closing
// quotation mark across line ends, an unquoted one to the next comma or line end.
QStringList dataItems(const QString &content)
{
    QStringList items;
    const qsizetype n = content.size();
    qsizetype i = 0;
    // Blanks, commas and line ends between items are skipped, so an item never starts with them
    // and no empty unquoted item is produced.
    while (i < n) {
        while (i < n && (content[i] == QLatin1Char(' ') || content[i] == QLatin1Char('\t') || content[i] == QLatin1Char('\r')
                         || content[i] == QLatin1Char('\n') || content[i] == QLatin1Char(',')))
            ++i;
        if (i >= n)
            break;
        QString item;
        // Inside quotes a doubled mark yields one and a single mark ends the item, so "a""b" gives
        // a"b; an unclosed quote runs to the end of the content.
        if (content[i] == QLatin1Char('"')) {
            for (++i; i < n; ++i) {
                if (content[i] != QLatin1Char('"')) {
                    item += content[i];
                } else if (i + 1 < n && content[i + 1] == QLatin1Char('"')) {
                    item += QLatin1Char('"');
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else {
            while (i < n && content[i] != QLatin1Char(',') && content[i] != QLatin1Char('\r') && content[i] != QLatin1Char('\n'))
                item += content[i++];
            item = item.trimmed();
        }
        items << item;
    }
    return items;
}

} // namespace

QString SignatureFilePath()
{
    return InstallationFile(QStringLiteral("mysignatures.txt"));
}

QList<Signature> ParseSignatureFile(const QString &content)
{
    QList<Signature> signatures;
    StringTokenizer tokens;
    // The items are joined with nothing between them, so a file holding several quoted fields
    // reads as one continuous sequence of tokens.
    tokens.Init(dataItems(content).join(QString()), kSignatureSeparator);
    // Reading stops at the first empty name or empty text token; a trailing name with no text
    // after it is not added.
    for (QString name = tokens.GetNext(); !name.isEmpty(); name = tokens.GetNext()) {
        const QString text = tokens.GetNext();
        if (text.isEmpty())
            break;
        signatures.append({name, text == kEmptySignatureText ? QString() : text});
    }
    return signatures;
}

QList<Signature> ReadSignatures()
{
    bool ok = false;
    const QString content = ReadTextFile(SignatureFilePath(), &ok);
    // An unreadable file gives the same empty list as a file holding no signatures.
    return ok ? ParseSignatureFile(content) : QList<Signature>();
}

QByteArray SignatureFileContent(const QList<Signature> &signatures)
{
    QString list;
    for (const Signature &signature : signatures) {
        QString name = signature.name;
        QString text = signature.text.isEmpty() ? kEmptySignatureText : signature.text;
        list += name.remove(kSignatureSeparator) + kSignatureSeparator + text.remove(kSignatureSeparator)
            + kSignatureSeparator;
    }
    // Doubling after the join reaches names and texts alike. Name Hi with text a"b is written as
    // "Hi␃a""b␃" followed by CR LF.
    list.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return (QLatin1Char('"') + list + QStringLiteral("\"\r\n")).toUtf8();
}

bool WriteSignatures(const QList<Signature> &signatures)
{
    QFile::remove(SignatureFilePath());
    QFile file(SignatureFilePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray content = SignatureFileContent(signatures);
    // True only when every byte of the content was written.
    return file.write(content) == content.size();
}

QString ReplaceSignatures(QString text, const QList<Signature> &signatures, const QStringList &reservedPlaceholders)
{
    for (const Signature &signature : signatures) {
        const QString placeholder = QLatin1Char('[') + signature.name + QLatin1Char(']');
        // Signatures without text are skipped, so their placeholders stay in the text. The
        // reserved list is compared case-sensitively against the exact "[name]".
        if (!signature.text.isEmpty() && !reservedPlaceholders.contains(placeholder))
            text.replace(placeholder, signature.text);
    }
    return text;
}
