/*
 * Tests CreateEmailCode by comparing its raw message text with exact expected strings, and by
 * parsing it with GMime into a tree of content types, the subject and the first attachment's
 * decoded data. head() builds the expected headers and the opening of the multipart/related,
 * multipart/alternative and text/plain nesting that each message shares. The cases cover a
 * plain-text-only body, a POP account's Date line, base64 attachments and inline pictures,
 * locating missing attachments through prompts and a file chooser, and how CalculateEMailSize
 * grows with an attachment.
 */
#include <gmime/gmime.h>

#include "MessageTestSupport.h"

#include "messages/EmailCode.h"
#include "messages/MessageFiles.h"

#include <QRegularExpression>

namespace {

// The MIME tree a standard reader makes of a message: "type(child,child)".
QString treeOf(GMimeObject *part)
{
    // Every part, leaf or multipart, prints as "type/subtype". A multipart adds its children in
    // order, giving for example "multipart/related(multipart/alternative(text/plain))".
    GMimeContentType *type = g_mime_object_get_content_type(part);
    QString text = QString::fromUtf8(g_mime_content_type_get_media_type(type)) + QLatin1Char('/')
        + QString::fromUtf8(g_mime_content_type_get_media_subtype(type));
    if (GMIME_IS_MULTIPART(part)) {
        QStringList children;
        GMimeMultipart *multipart = GMIME_MULTIPART(part);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            children << treeOf(g_mime_multipart_get_part(multipart, i));
        text += QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return text;
}

struct Parsed {
    QString tree;
    QString subject;
    QString contentId;     // of the first part that has one
    QByteArray firstData;  // decoded content of the first part after the text parts
};

// Called by g_mime_message_foreach for each part. Once firstData is set, every later part returns
// at once, so only the first non-text leaf part is captured.
void visit(GMimeObject *, GMimeObject *part, gpointer data)
{
    auto *parsed = static_cast<Parsed *>(data);
    if (!GMIME_IS_PART(part) || GMIME_IS_TEXT_PART(part) || !parsed->firstData.isNull())
        return;
    // The Content-ID is read from the same part as firstData, so it stays empty when that part has
    // none.
    if (const char *id = g_mime_object_get_content_id(part))
        parsed->contentId = QString::fromUtf8(id);
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    GMimeStream *stream = g_mime_stream_mem_new();
    // Writing the data wrapper decodes the transfer encoding, so firstData holds the original
    // bytes rather than base64 text.
    g_mime_data_wrapper_write_to_stream(content, stream);
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    // The bytes are copied into the QByteArray before the stream is released, since the GByteArray
    // belongs to the stream.
    parsed->firstData = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
}

// An unparsable message returns a Parsed with empty fields, so the comparisons fail instead of
// dereferencing null.
Parsed parse(const QString &text)
{
    g_mime_init();
    // toLatin1 turns characters outside Latin-1 into '?'. The expected messages carry non-ASCII
    // text in the subject only as character references.
    const QByteArray raw = text.toLatin1();
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    // The parser keeps its own reference to the stream, so this reference can be dropped at once.
    g_object_unref(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    Parsed parsed;
    if (!message)
        return parsed;
    parsed.tree = treeOf(g_mime_message_get_mime_part(message));
    parsed.subject = QString::fromUtf8(g_mime_message_get_subject(message));
    g_mime_message_foreach(message, visit, &parsed);
    g_object_unref(message);
    return parsed;
}

const char *const kHeadTop = "Reply-To: Shop <shop@example.com>\r\n"
                             "From: Shop <shop@example.com>\r\n"
                             "To: [Name] <[Email]>\r\n";

// middle goes between To and MIME-Version. high picks the "1 (Highest)" and "High" priority lines
// instead of "3 (Normal)" and "Normal". The text ends just after the text/plain part's headers, so
// each test appends the body and closing boundaries itself.
QString head(const char *middle, bool high)
{
    return QLatin1String(kHeadTop) + QString::fromUtf8(middle) + QStringLiteral("MIME-Version: 1.0\r\n")
        + (high ? QStringLiteral("X-Priority: 1 (Highest)\r\n") : QStringLiteral("X-Priority: 3 (Normal)\r\n"))
        + QStringLiteral("X-Mailer: AspQMail 2.0 4.03 (QSM260971F)\r\n")
        + (high ? QStringLiteral("Importance: High\r\n") : QStringLiteral("Importance: Normal\r\n"))
        + QStringLiteral("Content-Type: multipart/related;\r\n"
                         "   boundary=\"----=_MSG_PART_1\"\r\n"
                         "\r\n"
                         "This is a multi-part message in MIME format.\r\n"
                         "\r\n"
                         "------=_MSG_PART_1\r\n"
                         "Content-Type: multipart/alternative;\r\n"
                         "   boundary=\"----=_MSG_PART_2\"\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n"
                         "\r\n"
                         "\r\n"
                         "------=_MSG_PART_2\r\n"
                         "Content-Type: text/plain\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n"
                         "\r\n");
}

class EmailCodeTest : public MessageTest
{
protected:
    // Sets the placeholders and subject that head() and the expected strings assume.
    KSTEmailMessage message(const QString &accountType)
    {
        KSTEmailMessage m = messageFor(nullptr);
        m.SetEmailAccount(Account(accountType));
        m.MsgToLine = QStringLiteral("[Name] <[Email]>");
        m.MsgSubject = QStringLiteral("Hello");
        return m;
    }
    // The 120 'w' characters make the body long enough to get a text/html part, which a short body
    // does not get. The cid: reference names the inline picture used in the attachment test.
    const QString longBody = QStringLiteral("<html><body><p>") + QString(120, QLatin1Char('w'))
        + QStringLiteral(" <img src=\"cid:logo.gif\"></p></body></html>");
};

// Line breaks are removed from the subject, and m itself is changed too. Non-ASCII characters
// become character references. Body LF and CR LF both become CR LF, while the lone CR before "end"
// stays. Importance 1 gives the high-priority headers. This account type adds the List-Unsubscribe
// headers.
TEST_F(EmailCodeTest, AShortBodyIsSentAsPlainTextOnlyWithUniformLineEnds)
{
    KSTEmailMessage m = message(kAccountTypeSkyvern);
    m.Importance = 1;
    m.MsgSubject = QStringLiteral("Hello\r\nWorld \u00e9t\u00e9");
    m.MsgPlainText = QStringLiteral("Hi [Name],\nline two\r\nCaf\u00e9 \u2013 5 \u20ac\rend");
    m.MsgBody = QStringLiteral("<html><body>Hi</body></html>");
    const QString text = CreateEmailCode(m);
    EXPECT_EQ(m.MsgSubject, QStringLiteral("HelloWorld \u00e9t\u00e9"));
    EXPECT_EQ(text, head("Subject: HelloWorld &eacute;t&eacute;\r\n"
                         "List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:list@example.com?subject=leave%20garden>\r\n"
                         "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n", true)
                        + QStringLiteral("Hi [Name],\r\nline two\r\nCaf&eacute; &#x96; 5 &#x80;\rend\r\n"
                                         "------=_MSG_PART_2--\r\n"
                                         "\r\n"
                                         "------=_MSG_PART_1--\r\n"));
    const Parsed parsed = parse(text);
    EXPECT_EQ(parsed.tree, QStringLiteral("multipart/related(multipart/alternative(text/plain))"));
    EXPECT_EQ(parsed.subject, QStringLiteral("HelloWorld &eacute;t&eacute;"));
}

// A kAccountTypePop message gets a Date line, which has the current time. The regex checks its
// format and then removes it, so the rest can be compared exactly. The Cc line keeps its non-ASCII
// name as it is.
TEST_F(EmailCodeTest, AnSmtpAccountDatesTheMessageAndCopiesGoUnconverted)
{
    KSTEmailMessage m = message(kAccountTypePop);
    m.Importance = 2;
    m.MsgCCLine = QStringLiteral("J\u00f6rg <[Boss]>");
    m.MsgBCCLine = QStringLiteral("archive@example.com");
    m.MsgPlainText = QStringLiteral("Hi");
    // The leading space and trailing "\n " around the HTML are not in the expected text/html part,
    // which holds longBody exactly.
    m.MsgBody = QStringLiteral(" ") + longBody + QStringLiteral("\n ");
    QString text = CreateEmailCode(m);
    const QRegularExpression dateLine(QStringLiteral("\r\nDate: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                     "\\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n"));
    ASSERT_TRUE(dateLine.match(text).hasMatch()) << text.left(400).toStdString();
    text.replace(dateLine, QStringLiteral("\r\n"));
    EXPECT_EQ(text, head("Cc: J\u00f6rg <[Boss]>\r\nBcc: archive@example.com\r\nSubject: Hello\r\n", false)
                        + QStringLiteral("Hi\r\n"
                                         "------=_MSG_PART_2\r\n"
                                         "Content-Type: text/html\r\n"
                                         "Content-Transfer-Encoding: 8bit\r\n"
                                         "\r\n")
                        + longBody
                        + QStringLiteral("\r\n"
                                         "------=_MSG_PART_2--\r\n"
                                         "\r\n"
                                         "------=_MSG_PART_1--\r\n"));
    EXPECT_EQ(parse(text).tree, QStringLiteral("multipart/related(multipart/alternative(text/plain,text/html))"));
    KSTEmailMessage skyvern = message(kAccountTypeSkyvern);
    // The other account type never adds a Date line.
    EXPECT_FALSE(CreateEmailCode(skyvern).contains(QLatin1String("\r\nDate: ")));
}

TEST_F(EmailCodeTest, AttachmentsAndInlinePicturesFollowTheTextInBase64Lines)
{
    QByteArray pdf;
    // 100 bytes encode to 136 base64 characters, so the expected text is one 76-character line and
    // one of 60.
    for (int i = 0; i < 100; ++i)
        pdf += char(i * 7);
    const QByteArray gif("GIF89a\x01\x00\x01\x00tiny", 14);
    WriteBytes(home.file(QStringLiteral("docs/a.pdf")), pdf);
    WriteBytes(home.file(QStringLiteral("img/logo.gif")), gif);
    KSTEmailMessage m = message(kAccountTypeSkyvern);
    m.MsgPlainText = QStringLiteral("Hi");
    m.MsgBody = longBody;
    // The "cid:" prefix marks the file as an inline picture. Its part gets Content-ID <logo.gif>
    // from the file name and no Content-Disposition.
    m.Attachments = {QDir::toNativeSeparators(home.file(QStringLiteral("docs/a.pdf"))),
                     QStringLiteral("cid:") + QDir::toNativeSeparators(home.file(QStringLiteral("img/logo.gif")))};
    const QString text = CreateEmailCode(m);
    const QString encodedPdf = QString::fromLatin1(pdf.toBase64());
    EXPECT_TRUE(text.endsWith(QStringLiteral("------=_MSG_PART_2--\r\n"
                                             "\r\n"
                                             "------=_MSG_PART_1\r\n"
                                             "Content-Type: application/octet; name=\"a.pdf\"\r\n"
                                             "Content-Transfer-Encoding: base64\r\n"
                                             "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
                                             "\r\n")
                              + encodedPdf.left(76) + QStringLiteral("\r\n") + encodedPdf.mid(76) + QStringLiteral("\r\n\r\n"
                                                                     "------=_MSG_PART_1\r\n"
                                                                     "Content-Type: image/gif\r\n"
                                                                     "Content-Transfer-Encoding: base64\r\n"
                                                                     "Content-ID: <logo.gif>\r\n"
                                                                     "\r\n")
                              + QString::fromLatin1(gif.toBase64()) + QStringLiteral("\r\n\r\n------=_MSG_PART_1--\r\n")))
        << text.toStdString();
    const Parsed parsed = parse(text);
    EXPECT_EQ(parsed.tree, QStringLiteral("multipart/related(multipart/alternative(text/plain,text/html),"
                                          "application/octet,image/gif)"));
    // firstData comes from the first non-text leaf part, the PDF, decoded back from base64.
    EXPECT_EQ(parsed.firstData, pdf);
}

// The chooser first returns a path that does not exist, which raises "The file does not exist."
// and a second offer. Its second answer is the real file. The queued Yes answers the question for
// report.pdf. No answers the question for other.pdf, whose part then has headers but no content.
TEST_F(EmailCodeTest, AMissingAttachmentCanBeLocatedOrLeftEmpty)
{
    WriteBytes(home.file(QStringLiteral("found/report.pdf")), "data");
    QStringList offered;
    SetFileChooser([&](const QString &folder, const QString &name) {
        offered << folder + QLatin1Char('|') + name;
        return offered.size() == 1 ? home.file(QStringLiteral("nowhere/report.pdf")) : home.file(QStringLiteral("found/report.pdf"));
    });
    KSTEmailMessage m = message(kAccountTypeSkyvern);
    m.Attachments = {QStringLiteral("C:\\gone\\report.pdf"), QStringLiteral("C:\\gone\\other.pdf")};
    prompts.queueAnswer(PromptAnswer::Yes);
    prompts.queueAnswer(PromptAnswer::No);
    const QString text = CreateEmailCode(m);
    SetFileChooser(nullptr);
    EXPECT_EQ(prompts.texts(), QStringList({"Attached file 'C:\\gone\\report.pdf' not found. Would you like to locate the file now?",
                                            "The file does not exist.",
                                            "Attached file 'C:\\gone\\other.pdf' not found. Would you like to locate the file now?"}));
    EXPECT_EQ(prompts.requests().first().buttons, PromptButtons::YesNo);
    // Both offers start in the installation folder and name the missing file's base name.
    EXPECT_EQ(offered, QStringList({GetInstallationPath() + QStringLiteral("|report.pdf"),
                                    GetInstallationPath() + QStringLiteral("|report.pdf")}));
    // "ZGF0YQ==" is the base64 of the four bytes written above, so the located file's content was
    // used.
    EXPECT_TRUE(text.contains(QStringLiteral("filename=\"report.pdf\"\r\n\r\nZGF0YQ==\r\n\r\n------=_MSG_PART_1\r\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("filename=\"other.pdf\"\r\n\r\n------=_MSG_PART_1--\r\n")));
    // The folder of the located file is saved as the Main/DefDir setting.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("DefDir")),
              FolderOfPath(home.file(QStringLiteral("found/report.pdf"))));
}

TEST_F(EmailCodeTest, TheSizeGrowsByTheEncodedAttachmentAndItsPartHeaders)
{
    KSTMailing mailing;
    mailing.MsgSubject = QStringLiteral("Size");
    mailing.MsgPlainText = QStringLiteral("Hi");
    mailing.MsgBody = longBody;
    const auto account = Account(kAccountTypeSkyvern);
    const int bare = CalculateEMailSize(mailing, campaign, account);
    EXPECT_GT(bare, 3 * 130);

    WriteBytes(home.file(QStringLiteral("big.bin")), QByteArray(3000, 'z'));
    mailing.MsgAttachments = home.file(QStringLiteral("big.bin"));
    const int grown = CalculateEMailSize(mailing, campaign, account);
    // 3000 bytes encode to 4000 base64 characters. 4000/76 is 52 in integer division, which adds
    // 104 bytes of CR LF between lines.
    const int encoded = 4000 + 2 * (4000 / 76);   // 53 full lines of 76 and one of 28, joined by CR LF
    // The extra 4 is the CR LF after the last base64 line and the blank line before the next
    // boundary, as in the attachment test's expected text.
    const int partHeaders = int(QStringLiteral("------=_MSG_PART_1\r\n"
                                               "Content-Type: application/octet; name=\"big.bin\"\r\n"
                                               "Content-Transfer-Encoding: base64\r\n"
                                               "Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                                               "\r\n")
                                    .size())
        + 4;
    EXPECT_EQ(grown - bare, encoded + partHeaders);
}

} // namespace
