/*
 * Tests EvalXML::evalXMLString, which flattens an XML text into groups of name and value pairs
 * appended to the caller's list. Each child of the root opens a group, and its elements are listed
 * depth first, each followed by its attributes in document order. describe turns the groups into
 * one line, so a whole result compares as a string.
 */
#include "core/EvalXML.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// "[(a, t) (x, 1)] [(b, STRUCTURE) (c, u)]"
std::string describe(const QList<XmlPairs> &groups)
{
    QStringList texts;
    for (const XmlPairs &pairs : groups) {
        QStringList items;
        for (const XmlPair &pair : pairs)
            items << QStringLiteral("(%1, %2)").arg(pair.name, pair.value);
        texts << QLatin1Char('[') + items.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    return texts.join(QLatin1Char(' ')).toStdString();
}

struct Flattened {
    bool ok;
    std::string groups;
};

Flattened flatten(const QString &xml)
{
    QList<XmlPairs> groups;
    const bool ok = EvalXML::evalXMLString(xml, groups);
    return {ok, describe(groups)};
}

TEST(EvalXML, OneGroupPerChildOfTheRoot)
{
    struct Case { const char *xml, *expected; };
    // An element's value is its text only when text is its first child. An element that starts
    // with a child, a comment or nothing gets STRUCTURE, so <d>x<e>f</e>z</d> gives d the value x.
    // Text and comments directly under the root give empty groups, and a root without children
    // gives none.
    const Case cases[] = {
        {"<r><a x=\"1\">t</a><b><c>u</c></b></r>", "[(a, t) (x, 1)] [(b, STRUCTURE) (c, u)]"},
        // a form mail: leading line break, declaration, indentation
        {"\r\n<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<form>\r\n  <name>Ann Lee</name>\r\n"
         "  <email>a1@example.com</email>\r\n</form>\r\n",
         "[(name, Ann Lee)] [(email, a1@example.com)]"},
        {"<r><p zeta=\"1\" alpha=\"2\" mid=\"3\" b=\"4\" a=\"5\" q1=\"6\" q2=\"7\" z=\"8\">v</p></r>",
         "[(p, v) (zeta, 1) (alpha, 2) (mid, 3) (b, 4) (a, 5) (q1, 6) (q2, 7) (z, 8)]"},
        {"<r><a><b><c>1</c><d k=\"v\">2</d></b></a></r>", "[(a, STRUCTURE) (b, STRUCTURE) (c, 1) (d, 2) (k, v)]"},
        {"<r><e/><f></f></r>", "[(e, STRUCTURE)] [(f, STRUCTURE)]"},
        {"<r><d><e/>y</d></r>", "[(d, STRUCTURE) (e, STRUCTURE)]"},
        {"<r><d>x<e>f</e>z</d></r>", "[(d, x) (e, f)]"},
        {"<r><d><!--note-->t</d></r>", "[(d, STRUCTURE)]"},
        {"<r><d><![CDATA[<b>bold</b> & more]]></d></r>", "[(d, <b>bold</b> & more)]"},
        {"<r><d>Caf&#233; &amp; Co</d></r>", "[(d, Café & Co)]"},
        {"<r>hello<!--c--><a>t</a></r>", "[] [] [(a, t)]"},
        {"<r><f:name xmlns:f=\"urn:f\">Ann</f:name></r>", "[(f:name, Ann) (xmlns:f, urn:f)]"},
        {"<r/>", ""},
    };
    for (const auto &c : cases) {
        const Flattened result = flatten(QString::fromUtf8(c.xml));
        EXPECT_TRUE(result.ok) << c.xml;
        EXPECT_EQ(result.groups, c.expected) << c.xml;
    }
}

TEST(EvalXML, RefusedTextsAddNothing)
{
    const QString lol = QStringLiteral("&lol;").repeated(10);
    QString laughs = QStringLiteral("<!DOCTYPE r [<!ENTITY lol \"lol\">");
    QString previous = QStringLiteral("lol");
    // Each level holds ten references to the level below, so lol9 would expand to 10^9 copies of
    // "lol".
    for (int level = 1; level <= 9; ++level) {
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">").arg(level).arg(QStringLiteral("&%1;").arg(previous).repeated(10));
        previous = QStringLiteral("lol%1").arg(level);
    }
    laughs += QStringLiteral("]><r><a>&lol9;</a></r>");

    // 6 + 9985 + 8 = 9999 characters, exactly MaximumLength. The 9986 version below is one over
    // and refused.
    const QString longest = QStringLiteral("<r><a>") + QString(9985, QLatin1Char('x')) + QStringLiteral("</a></r>");
    ASSERT_EQ(longest.size(), EvalXML::MaximumLength);
    QList<XmlPairs> accepted;
    EXPECT_TRUE(EvalXML::evalXMLString(longest, accepted));
    EXPECT_EQ(accepted.size(), 1);

    const QString refused[] = {
        QStringLiteral("<r><a>") + QString(9986, QLatin1Char('x')) + QStringLiteral("</a></r>"),
        QString(),
        QStringLiteral("plain text"),
        QStringLiteral("<r><a>t</a>"),
        QStringLiteral("<r><a>t</b></r>"),
        QStringLiteral("<r/><x/>"),
        laughs,
    };
    for (const QString &xml : refused) {
        // The list is seeded with a group, so each refused text can be seen to leave it unchanged
        // rather than partly filled.
        QList<XmlPairs> groups{{{QStringLiteral("kept"), QStringLiteral("1")}}};
        EXPECT_FALSE(EvalXML::evalXMLString(xml, groups)) << xml.left(80).toStdString();
        EXPECT_EQ(describe(groups), "[(kept, 1)]") << xml.left(80).toStdString();
    }
}

TEST(EvalXML, ResultIsAddedToWhatTheCollectionHolds)
{
    QList<XmlPairs> groups{{{QStringLiteral("kept"), QStringLiteral("1")}}};
    EXPECT_TRUE(EvalXML::evalXMLString(QStringLiteral("<r><a>t</a></r>"), groups));
    EXPECT_EQ(describe(groups), "[(kept, 1)] [(a, t)]");
}

TEST(EvalXML, ExternalEntitiesAreNeverRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile secret(folder.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret-from-disk");
    secret.close();
    const QString url = QUrl::fromLocalFile(secret.fileName()).toString();

    // The entity names a file in a temporary folder. Because the file is not read, a has no text
    // and shows STRUCTURE, while parsing still succeeds and b is kept.
    const Flattened entity = flatten(QStringLiteral("<!DOCTYPE r [<!ENTITY e SYSTEM \"%1\">]><r><a>&e;</a><b>x</b></r>").arg(url));
    EXPECT_TRUE(entity.ok);
    EXPECT_EQ(entity.groups, "[(a, STRUCTURE)] [(b, x)]");

    // A reference to an external DTD is likewise skipped without failing the parse.
    const Flattened dtd = flatten(QStringLiteral("<!DOCTYPE r SYSTEM \"%1\"><r><b>x</b></r>").arg(url));
    EXPECT_TRUE(dtd.ok);
    EXPECT_EQ(dtd.groups, "[(b, x)]");
}

} // namespace
