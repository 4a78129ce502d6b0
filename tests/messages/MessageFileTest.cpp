/*
 * Tests how a message is stored as a text file and read back. WriteMessageFile puts the "OB50
 * format" line first, then one header line per field and then the HTML and plain-text parts, each
 * after its marker line, all with CRLF line ends. ParseMessageFile tells that format from the
 * older "OB30" one and from a plain document, and fills a ReadMessageFile with a kind, a message,
 * or a document subject and text. The last fixture creates home, data and unrelated folders to
 * check which files AttachmentConcern allows to be attached.
 */
#include "messages/MessageFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(MessageFile, WritesTheHeaderLinesAndBothPartsWithCrLf)
{
    MessageFile m;
    m.toLine = QStringLiteral("<[Email]>");
    m.subject = QStringLiteral("Caf\u00e9 news");
    m.attachments = {QStringLiteral("/srv/a.pdf"), QStringLiteral("cid:/srv/logo.png")};
    m.dataSource = QStringLiteral("/srv/list.mdb");
    m.table = QStringLiteral("Address List");
    m.negativeSelection = false;
    m.html = QStringLiteral("<p>Hi</p>\n<p>there</p>");
    m.plainText = QStringLiteral("Hi");
    // The "é" comes out as the single byte 0xE9, and the LF inside the HTML becomes CRLF. Each
    // attachment is followed by ";", and a false negativeSelection is written as "False".
    EXPECT_EQ(WriteMessageFile(m), QByteArray("OB50 format\r\nToLine: <[Email]>\r\nSubject: Caf\xe9 news\r\nStationary: \r\n"
                                              "Attachments: /srv/a.pdf;cid:/srv/logo.png;\r\nSurvey: \r\n"
                                              "Datasource: /srv/list.mdb\r\nTable: Address List\r\nQuery: \r\nSelectedRecords: \r\n"
                                              "NegativeSelectionMode: False\r\n------HTML-!@##$-START-------\r\n"
                                              "<p>Hi</p>\r\n<p>there</p>\r\n------PLAINTEXT-!@##$-START-------\r\nHi\r\n"));
}

TEST(MessageFile, ReadsBackWhatItWroteWithoutLoss)
{
    struct Case {
        const char *what;
        MessageFile message;
    };
    MessageFile international;
    international.toLine = QStringLiteral("[\u0418\u043c\u044f] <[Email]>");
    international.subject = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \U0001F33B & caf\u00e9 &#1055;");
    international.html = QStringLiteral("<p>\u0414\u043e\u0431\u0440\u043e \u20ac</p>\r\n");
    international.plainText = QStringLiteral("\u65e5\u672c \u20ac\r\n");
    MessageFile markers;
    markers.html = QStringLiteral("<p>x</p>\r\n");
    // Marker lines inside the plain text must come back as text and must not end that part or
    // start a new one.
    markers.plainText = QStringLiteral("before\r\n------PLAINTEXT-!@##$-START-------\r\n------HTML-!@##$-START-------\r\nafter\r\n");
    MessageFile semicolons;
    // Names that contain or end with ";" must come back as the same list, even though ";" also
    // ends each entry on the Attachments line.
    semicolons.attachments = {QStringLiteral("/srv/a;b.pdf"), QStringLiteral("/srv/ends;"), QStringLiteral("cid:/srv/;;logo.png")};
    MessageFile empty;
    // The empty case checks that a default MessageFile survives the round trip as well.
    const Case cases[] = {{"international", international}, {"markers", markers}, {"semicolons", semicolons}, {"empty", empty}};
    for (const Case &c : cases) {
        const ReadMessageFile read = ParseMessageFile(WriteMessageFile(c.message));
        ASSERT_EQ(read.kind, MessageFileKind::Current) << c.what;
        EXPECT_EQ(read.message.toLine, c.message.toLine) << c.what;
        // A reference the writer could have made reads back as its character.
        EXPECT_EQ(read.message.subject, QString(c.message.subject).replace(QStringLiteral("&#1055;"), QStringLiteral("\u041f"))) << c.what;
        EXPECT_EQ(read.message.attachments, c.message.attachments) << c.what;
        EXPECT_EQ(read.message.html, c.message.html) << c.what;
        EXPECT_EQ(read.message.plainText, c.message.plainText) << c.what;
        EXPECT_EQ(read.message.negativeSelection, c.message.negativeSelection) << c.what;
    }
}

TEST(MessageFile, ReadsTheOlderFormatAndPlainDocuments)
{
    // The older form has no HTML marker. The test expects the "ignored" line to be dropped and the
    // HTML part to start at the next line.
    const ReadMessageFile older = ParseMessageFile(
        "OB30 format\r\nToLine: [Email]\r\nSubject: Old\r\nStationary: x\r\nAttachments: /a.pdf;\r\nignored\r\n<p>html</p>\r\n"
        "------PLAINTEXT-!@##$-START-------\r\ntext\r\n");
    EXPECT_EQ(older.kind, MessageFileKind::Older);
    EXPECT_EQ(older.message.subject, QStringLiteral("Old"));
    EXPECT_EQ(older.message.attachments, QStringList{QStringLiteral("/a.pdf")});
    EXPECT_EQ(older.message.html, QStringLiteral("<p>html</p>\r\n"));
    EXPECT_EQ(older.message.plainText, QStringLiteral("text\r\n"));

    // Without a format line the text is taken as a document: the first line's "Subject: " value
    // becomes the subject, and the remaining lines become the text with LF turned into CRLF.
    const ReadMessageFile document = ParseMessageFile("Subject: Hello there\nline one\nline two\n");
    EXPECT_EQ(document.kind, MessageFileKind::Document);
    EXPECT_EQ(document.documentSubject, QStringLiteral("Hello there"));
    EXPECT_EQ(document.documentText, QStringLiteral("line one\r\nline two\r\n"));
}

class AttachmentConcerns : public ::testing::Test
{
protected:
    // Creates a hidden folder with a file in it, a normal document, a sub-folder, a data-folder
    // image and a file outside both allowed folders.
    void SetUp() override
    {
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".ssh")));
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Documents/folder")));
        for (const QString &name : {home.filePath(QStringLiteral(".ssh/id_rsa")), home.filePath(QStringLiteral("Documents/offer.pdf")),
                                    data.filePath(QStringLiteral("logo.png")), elsewhere.filePath(QStringLiteral("secret.txt"))}) {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    QTemporaryDir home, data, elsewhere;
};

TEST_F(AttachmentConcerns, OnlyRegularFilesInTheHomeOrDataFolderMayGoOut)
{
    // An empty string means the entry may be sent. Otherwise the text gives the reason to hold it
    // back.
    const std::pair<QString, const char *> cases[] = {
        {home.filePath(QStringLiteral("Documents/offer.pdf")), ""},
        {QStringLiteral("cid:") + data.filePath(QStringLiteral("logo.png")), ""},
        {home.filePath(QStringLiteral(".ssh/id_rsa")), "it is a hidden file or lies in a hidden folder"},
        {home.filePath(QStringLiteral("Documents/../.ssh/id_rsa")), "it is a hidden file or lies in a hidden folder"},
        {elsewhere.filePath(QStringLiteral("secret.txt")), "it lies outside your home folder and the data folder"},
        {home.filePath(QStringLiteral("Documents/missing.pdf")), "the file does not exist"},
        {home.filePath(QStringLiteral("Documents/folder")), "it is not a regular file"},
    };
    for (const auto &[entry, concern] : cases)
        EXPECT_EQ(AttachmentConcern(entry, home.path(), data.path()), QString::fromUtf8(concern)) << entry.toStdString();
}

} // namespace
