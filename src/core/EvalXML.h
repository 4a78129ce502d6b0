#pragma once

#include <QList>
#include <QString>

// One name/value pair read from an XML document.
struct XmlPair {
    QString name;
    QString value;
    bool operator==(const XmlPair &) const = default;
};
using XmlPairs = QList<XmlPair>;

// Flattens a small XML document (a form submission sent by e-mail) into name/value pairs.
class EvalXML
{
public:
    // Texts longer than this are refused unread.
    static constexpr qsizetype MaximumLength = 9999;

    // Adds one group of pairs to `result` for each child node of the root, in order (a
    // text or comment child gives an empty group), and answers true. A text that is too
    // long or not well-formed answers false and adds nothing. Within a group an element
    // gives (name, text), its text being that of its first child, or "STRUCTURE" when
    // that child is not text; then one pair per attribute in document order; then the
    // pairs of its child elements, depth first.
    // No DTD is fetched and external entities are never resolved: the text comes from
    // strangers' mail.
    static bool evalXMLString(const QString &xml, QList<XmlPairs> &result);
};
