/*
 * Compares merged messages with kept reference files, one .txt per job in merge-outputs beside
 * this source. Four client messages are each parsed once into a MessageTemplate and merged for
 * nineteen recipients. Their values span many scripts and include quotes, commas, line breaks,
 * blanks, dots and long runs, which press on encoded words, folding and quoted-printable lines.
 * comparable masks the random part of the boundaries and the Date header before the comparison. A
 * mismatch reports only the first line that differs, and write mode stores the bytes as the new
 * reference instead.
 */
#include "core/HtmlEncoding.h"
#include "core/Windows1252.h"
#include "MessageMerge.h"
#include "MimeCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The merged bytes of a table of jobs and international recipients, compared with the
// outputs kept beside this file. The merge has a quick path for texts without
// conditional blocks; these outputs were written by the plain reading of the whole text
// and hold it to the same bytes: quoted-printable soft breaks after values of any
// length, a dot or a blank next to a value, encoded words and folded address lines.
// ORBELLE_WRITE_MERGE_OUTPUTS=1 writes the files anew.

namespace {

QString outputFolder()
{
    // The folder comes from the source path in __FILE__, so the outputs live beside this file and
    // not in the build folder.
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/merge-outputs");
}

// Every record gets the same three field names, tracking id and date, so only the address and the
// values differ between blocks of output.
MergeRecord recipient(const QString &address, const QString &first, const QString &last, const QString &city)
{
    MergeRecord r;
    r.address = address;
    r.names = {QStringLiteral("FirstName"), QStringLiteral("LastName"), QStringLiteral("City")};
    r.values = {first, last, city};
    r.trackingId = QStringLiteral("k3xq9-1");
    // Fixed, so that anything the merge takes from the day is the same on every run.
    r.today = QDate(2024, 3, 5);
    return r;
}

QList<MergeRecord> recipients()
{
    // 40 accented letters, a blank, 70 letters and two CJK characters: longer than a 76-column
    // line, so encoded words and soft breaks must split it.
    const QString longName = QString(40, QChar(0x00e9)) + QStringLiteral(" ") + QString(70, QLatin1Char('a'))
        + QStringLiteral(" \u4e2d\u6587");
    // Beyond the scripts, the list holds an uppercase duplicate of ann, a non-ASCII domain,
    // addresses with a leading, doubled or trailing dot, and values with CR, LF, tabs, blanks and
    // a leading dot.
    QList<MergeRecord> list = {
        recipient(QStringLiteral("ann@example.org"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("Boston")),
        recipient(QStringLiteral("jm@example.de"), QStringLiteral("J\u00fcrgen"), QStringLiteral("M\u00fcller"),
                  QStringLiteral("M\u00fcnchen")),
        recipient(QStringLiteral("taro@example.jp"), QStringLiteral("\u592a\u90ce"), QStringLiteral("\u5c71\u7530"),
                  QStringLiteral("\u6771\u4eac")),
        recipient(QStringLiteral("zoe@example.is"), QStringLiteral("Zo\u00eb \U0001F389"), QStringLiteral("O'Brien"),
                  QStringLiteral("Reykjav\u00edk")),
        recipient(QStringLiteral("nat@example.ru"), QStringLiteral("\u041d\u0430\u0442\u0430\u043b\u044c\u044f"),
                  QStringLiteral("\u0418\u0432\u0430\u043d\u043e\u0432\u0430"), QStringLiteral("\u041c\u043e\u0441\u043a\u0432\u0430")),
        recipient(QStringLiteral("s@example.gr"), QStringLiteral("\u03a3\u03c9\u03ba\u03c1\u03ac\u03c4\u03b7\u03c2"),
                  QStringLiteral("\u0645\u0631\u062d\u0628\u0627"), QStringLiteral("\u0391\u03b8\u03ae\u03bd\u03b1")),
        recipient(QStringLiteral("bob@example.org"), QStringLiteral("Smith, Bob"), QStringLiteral("\"Q\" <x@y.org> & co"),
                  QStringLiteral("a=b ")),
        recipient(QStringLiteral("lines@example.org"), QStringLiteral("Line1\r\nLine2"), QStringLiteral(".dot"),
                  QStringLiteral("  ")),
        recipient(QStringLiteral("long@example.org"), longName, QString(), QStringLiteral("x\r")),
        recipient(QStringLiteral("Ann@Example.ORG"), QStringLiteral("Ann"), QStringLiteral("\t"), QStringLiteral("\n.")),
        recipient(QStringLiteral("ann@b\u00fccher.example"), QStringLiteral("Ann"), QStringLiteral("B\u00fccher"),
                  QStringLiteral("Z\u00fcrich")),
        recipient(QStringLiteral("mj@example.org"), QStringLiteral("Mary-Jane"), QStringLiteral("O'Neil"),
                  QStringLiteral("St. Louis")),
        recipient(QStringLiteral("jr@example.org"), QStringLiteral("J. R."), QStringLiteral("Lee"), QStringLiteral("Dallas")),
        recipient(QStringLiteral("x@example.org"), QString(), QStringLiteral("Lee"), QString()),
        recipient(QStringLiteral("a.very.long.address.of.someone@subdomain.example.org"), QStringLiteral("Alexandria"),
                  QStringLiteral("Worthington Smythe"), QStringLiteral("Bath")),
        recipient(QStringLiteral(".dot@example.org"), QStringLiteral("Dot"), QStringLiteral("Lee"), QStringLiteral("Oslo")),
        recipient(QStringLiteral("a..b@example.org"), QStringLiteral("Ab"), QStringLiteral("Lee"), QStringLiteral("Oslo")),
        recipient(QStringLiteral("x.@example.org"), QStringLiteral("X"), QStringLiteral("Lee"), QStringLiteral("Oslo")),
        recipient(QStringLiteral("mixed@example.org"), QString(90, QLatin1Char('m')), QStringLiteral("= =="),
                  QStringLiteral("\u00e9") + QString(73, QLatin1Char('c'))),
    };
    // Order matters: each block of output is headed by its recipient, and the kept file holds them
    // in this order.
    return list;
}

QString conditionBlock(const QString &content)
{
    // The condition is built as plain text with 0xB1 and 0xB2 as separators and is HTML-encoded.
    // It names the City field and the value Boston.
    const QString condition = ConvertASCIIToHTMLEncoding(QStringLiteral("|nonex|") + QChar(0xB1) + QStringLiteral("City")
                                                         + QChar(0xB1) + QStringLiteral("=") + QChar(0xB1)
                                                         + QStringLiteral("Boston") + QChar(0xB2));
    const QString folder = QStringLiteral("C:\\Program Files\\Orbelle");
    // The block is a begin image, a <!CONDITION:...&> marker, the content, <!END OF CONDITION> and
    // an end image. The folder appears only inside the image paths.
    return QStringLiteral("<P><img hspace=0 src=\"") + folder + QStringLiteral("\\EStationary\\images\\beginconditional.gif\" "
           "align=baseline border=0></P><!CONDITION:") + condition + QStringLiteral("&>") + content
        + QStringLiteral("<!END OF CONDITION><p><IMG hspace=0 src=\"") + folder
        + QStringLiteral("\\EStationary\\images\\endconditional.gif\" align=baseline border=0></p>");
}

// name is used in failure messages, in the output file name and in each message id.
struct Job
{
    const char *name;
    ClientParts parts;
};

QList<Job> jobs()
{
    QList<Job> list;

    // A newsletter laid out as the program writes one: the HTML is one long line.
    ClientParts news;
    news.to = QStringLiteral("[FirstName] [LastName] <[Email]>");
    // The subject mixes placeholders with a numeric entity, so the header must be decoded and then
    // encoded as words.
    news.subject = QStringLiteral("News for [FirstName] &#x96; [City]");
    news.plain = QStringLiteral("Dear [FirstName] [LastName],\r\n");
    for (int i = 0; i < 6; ++i)
        news.plain += QStringLiteral("Line %1 of the plain text, with a caf&eacute; and 5 &#x80;.\r\n").arg(i);
    news.html = QStringLiteral("<html><body><h1>Spring news for [FirstName]</h1><p>Dear [FirstName] [LastName] from "
                               "[City], our caf&eacute; offers 5 &#x80; off &#x96; today only.</p>");
    for (int i = 0; i < 6; ++i)
        news.html += QStringLiteral("<p>Paragraph %1 of the newsletter with some text to make it realistic.</p>").arg(i);
    // The tracking image carries the LTRACKINGID placeholder inside an attribute.
    news.html += QStringLiteral("<img src=\"http://t.example.org/tu/t.aspx?ID=[LTRACKINGID]&T=V\"></body></html>");
    list.append({"newsletter", news});

    // Values beside dots, blanks, line ends and the ends of the text; brackets that are
    // no placeholders.
    ClientParts edges;
    edges.to = QStringLiteral("\"[LastName]\" <[Email]>");
    edges.cc = QStringLiteral("[City] <copy@example.org>");
    edges.subject = QStringLiteral("[FirstName][LastName] [Unknown] \u00fc");
    // The plain text holds nested and unknown brackets, values at a line start after a dot, a lone
    // CR, and blanks and a tab after a value. It also has 70 p's followed by a value and 80 q's,
    // which pushes values across the quoted-printable line limit.
    edges.plain = QStringLiteral("[a[FirstName]] [Unknown] [Email] [LTRACKINGID] [[City]]\r\n"
                                 ".[LastName]\r\n[City]\r\nend [LastName] \r\nx[City]\ry\r\n[FirstName]= \t\r\n")
        + QString(70, QLatin1Char('p')) + QStringLiteral("[City].") + QString(80, QLatin1Char('q')) + QStringLiteral(" [LastName]");
    // 74 h's put the value that follows right at the 76-column soft break, followed by an entity.
    edges.html = QStringLiteral("<p>[FirstName]</p>\r\n.[City] [LastName]\r\n") + QString(74, QLatin1Char('h'))
        + QStringLiteral("[FirstName]&#x80;[City] [LastName]");
    list.append({"edges", edges});

    // A conditional block takes the plain reading of the whole text.
    ClientParts conditional;
    conditional.html = QStringLiteral("<html><body><p>Hello [FirstName]</p>")
        + conditionBlock(QStringLiteral("<p>Boston news for [LastName]</p>")) + QStringLiteral("<p>[City]</p></body></html>");
    conditional.plain = QStringLiteral("Hello [FirstName]");
    list.append({"conditional", conditional});

    // Address lines of several mailboxes, one-click unsubscribe, pictures and files.
    ClientParts lists;
    // The entities and the comma in the display name force quoting or encoded words in From.
    lists.from = QStringLiteral("J&uuml;rgen's Caf&eacute;, Inc. <shop@example.org>");
    // Unquoted commas inside names, with a second mailbox, test how the To line is split and
    // folded.
    lists.to = QStringLiteral("[LastName], [FirstName] <[Email]>, Doe, John <john@example.org>");
    lists.cc = QStringLiteral("\"Lee; Pat\" <pat@example.org>");
    lists.bcc = QStringLiteral("audit@example.org");
    lists.subject = QString(30, QLatin1Char('s')) + QStringLiteral(" [City] ") + QString(60, QLatin1Char('t'));
    lists.extraHeaders = {QStringLiteral("List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:off@example.org?subject=remove>"),
                          QStringLiteral("List-Unsubscribe-Post: List-Unsubscribe=One-Click")};
    lists.plain = QStringLiteral("[FirstName]");
    lists.html = QStringLiteral("<img src=\"cid:Bild \u00e4.gif\">[City]");
    // A PDF and a GIF. The second entry, marked true, is the picture that the HTML names by cid,
    // so both kinds of part appear in the output.
    lists.files = {{QStringLiteral("\u00dcbersicht.pdf"), QByteArray("%PDF-1.4 fake"), false},
                   {QStringLiteral("Bild \u00e4.gif"), QByteArray("GIF89a\x01\x00\x01\x00\x80", 11), true}};
    list.append({"lists", lists});
    return list;
}

// What varies from one run to the next: the boundaries' random part and the date.
QByteArray comparable(QByteArray text)
{
    // Only the lowercase alphanumeric part is masked; the trailing digits stay, so boundaries can
    // still be told apart.
    static const QRegularExpression boundary(QStringLiteral("=_[0-9a-z]+_(\\d+)"));
    static const QRegularExpression date(QStringLiteral("\r\nDate: [^\r]*\r\n"));
    // Latin-1 maps each byte to one character and back, so the round trip leaves every unmatched
    // byte as it was.
    QString latin = QString::fromLatin1(text);
    latin.replace(boundary, QStringLiteral("=_SEED_\\1"));
    latin.replace(date, QStringLiteral("\r\nDate: DATE\r\n"));
    return latin.toLatin1();
}

QByteArray mergedOutputs(const Job &job)
{
    QString error;
    // Parsed once per job; the same template is then merged for every recipient.
    const auto tpl = MessageTemplate::parse(DecodeWindows1252(ClientMessage(job.parts)), &error);
    EXPECT_TRUE(tpl) << job.name << ": " << error.toStdString();
    // An empty result still reaches the comparison, where it fails against the kept file.
    if (!tpl)
        return {};
    QByteArray all;
    int n = 0;
    for (MergeRecord r : recipients()) {
        // Odd-numbered recipients get an unsubscribe URL and even-numbered ones an empty one, so
        // both outcomes of the placeholder appear.
        r.unsubscribeUrl = n % 2 ? QStringLiteral("https://s.example.org/u/k3xq9-%1").arg(n) : QString();
        // The message id is the job name and the recipient's index, e.g. lists.3@test, so it is
        // stable from run to run.
        const MergedMessage merged = tpl->merge(r, QStringLiteral("%1.%2@test").arg(job.name).arg(n++));
        // Each block is headed by a line with the address, the envelope recipients and any merge
        // error, so a mismatch points to its recipient.
        all += "=== " + r.address.toUtf8() + " -> " + merged.envelopeTo.join(QLatin1Char(' ')).toUtf8() + " " + merged.error.toUtf8()
            + "\r\n" + comparable(merged.text);
    }
    return all;
}

TEST(MergedMessage, BytesMatchTheKeptOutputsForInternationalRecipients)
{
    const bool write = qEnvironmentVariableIntValue("ORBELLE_WRITE_MERGE_OUTPUTS") == 1;
    QDir().mkpath(outputFolder());
    for (const Job &job : jobs()) {
        const QByteArray merged = mergedOutputs(job);
        QFile file(outputFolder() + QLatin1Char('/') + QLatin1String(job.name) + QStringLiteral(".txt"));
        if (write) {
            // In write mode the bytes become the new reference, and nothing is compared.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << job.name;
            file.write(merged);
            continue;
        }
        // A missing reference file fails the job at once, naming the file it looked for.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << job.name << ": " << file.fileName().toStdString();
        const QByteArray kept = file.readAll();
        if (merged == kept)
            continue;
        // The first line that differs says more than two pages of bytes.
        const QList<QByteArray> a = merged.split('\n'), b = kept.split('\n');
        // The loop runs to the longer list; value() gives an empty line past the end, so extra or
        // missing lines are reported too.
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
            const QByteArray x = a.value(i), y = b.value(i);
            if (x != y) {
                ADD_FAILURE() << job.name << ", line " << i + 1 << ":\n merged: " << x.constData() << "\n   kept: " << y.constData();
                break;
            }
        }
    }
}

} // namespace
