#include "core/EvalXML.h"

#include <QXmlStreamReader>

namespace {

const QString kStructure = QStringLiteral("STRUCTURE");

// Blank runs between tags are layout, not content, as in a DOM that drops them.
bool isLayout(const QXmlStreamReader &reader)
{
    return reader.isCharacters() && reader.isWhitespace() && !reader.isCDATA();
}

// Called at an element's start tag; returns after its end tag (or at an error). The
// element's own pair comes first, its attributes in document order next, then the pairs
// of its child elements, depth first.
void walkElement(QXmlStreamReader &reader, XmlPairs &pairs)
{
    const qsizetype self = pairs.size();
    pairs.append({reader.qualifiedName().toString(), kStructure});
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes)
        pairs.append({attribute.qualifiedName().toString(), attribute.value().toString()});

    bool firstChild = true;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::EndElement) {
        if (isLayout(reader))
            continue;
        // The value is the first child's text; CDATA counts as text, as forms wrap
        // free text in it. Any other first child leaves "STRUCTURE".
        if (firstChild && reader.isCharacters())
            pairs[self].value = reader.text().toString();
        firstChild = false;
        if (reader.isStartElement())
            walkElement(reader, pairs);
    }
}

} // namespace

bool EvalXML::evalXMLString(const QString &xml, QList<XmlPairs> &result)
{
    if (xml.size() > MaximumLength)
        return false;
    // Mail bodies often begin with a line break, and an XML declaration is only allowed
    // at the very start.
    qsizetype start = 0;
    while (start < xml.size() && xml.at(start).isSpace())
        ++start;

    // A DOM would hand attributes back in hash order, so the stream reader (what QDom is
    // built on) is read directly. It never fetches a DTD or an external entity, and it
    // caps the expansion of internal ones.
    QXmlStreamReader reader(xml.mid(start));
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();

    QList<XmlPairs> groups;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::EndElement) {
        if (isLayout(reader))
            continue;
        XmlPairs pairs;
        if (reader.isStartElement())
            walkElement(reader, pairs);
        groups.append(pairs);
    }
    while (!reader.atEnd())
        reader.readNext();  // the rest must be well-formed too
    if (reader.hasError())
        return false;
    result.append(groups);
    return true;
}
