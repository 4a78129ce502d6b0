/*
 * Splits address texts of the form "Name <address>" and To lines that carry " cc:" and " bcc:"
 * sections, in either order. The name, address and section getters each search the raw text on
 * their own, so they can be called in any order and keep no state.
 */
#include "core/AddressParts.h"

namespace {

const QString kCCMarker = QStringLiteral(" cc:");
const QString kBCCMarker = QStringLiteral(" bcc:");

// The section after a marker: up to the other marker when that follows, else to the end.
QString sectionAfter(const QString &line, qsizetype markerAt, qsizetype markerLength, qsizetype otherAt)
{
    const qsizetype from = markerAt + markerLength;
    // The other marker ends this section only when it comes later. In "a bcc: b cc: c" the " cc:"
    // section runs to the end and gives "c", because " bcc:" stands before it.
    const qsizetype to = otherAt > markerAt ? otherAt : line.size();
    return line.mid(from, to - from).trimmed();
}

} // namespace

QString GetNamePart(const QString &text)
{
    const qsizetype bracket = text.indexOf(QLatin1Char('<'));
    return bracket < 0 ? text : text.left(bracket).trimmed();
}

QString GetNamePartOrEmpty(const QString &text)
{
    return text.contains(QLatin1Char('<')) ? GetNamePart(text) : QString();
}

QString GetAddressPart(const QString &text)
{
    const qsizetype bracket = text.indexOf(QLatin1Char('<'));
    if (bracket < 0)
        return text;
    // Removing every ">" means "Ann <a@b>x" gives "a@bx": text after the closing bracket stays in
    // the address.
    return text.mid(bracket + 1).remove(QLatin1Char('>')).trimmed();
}

QString GetToPart(const QString &toLine)
{
    const qsizetype cc = toLine.indexOf(kCCMarker, 0, Qt::CaseInsensitive);
    const qsizetype bcc = toLine.indexOf(kBCCMarker, 0, Qt::CaseInsensitive);
    // The To part ends at whichever marker comes first; with neither marker, the whole line is the
    // To part.
    const qsizetype first = cc < 0 ? bcc : (bcc < 0 ? cc : qMin(cc, bcc));
    return (first < 0 ? toLine : toLine.left(first)).trimmed();
}

QString GetCCPart(const QString &toLine)
{
    const qsizetype cc = toLine.indexOf(kCCMarker, 0, Qt::CaseInsensitive);
    if (cc < 0)
        return QString();
    return sectionAfter(toLine, cc, kCCMarker.size(), toLine.indexOf(kBCCMarker, 0, Qt::CaseInsensitive));
}

QString GetBCCPart(const QString &toLine)
{
    const qsizetype bcc = toLine.indexOf(kBCCMarker, 0, Qt::CaseInsensitive);
    if (bcc < 0)
        return QString();
    return sectionAfter(toLine, bcc, kBCCMarker.size(), toLine.indexOf(kCCMarker, 0, Qt::CaseInsensitive));
}
