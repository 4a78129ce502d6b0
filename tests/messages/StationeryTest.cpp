/*
 * Tests how a message body is wrapped in stationery, how sender details and pictures are filled
 * in, how local pictures become inline parts and how signatures are stored. ProcessStationary
 * either prefixes a bare body with "<HTML> " or places it into a named stationery file.
 * ProcessImages then rewrites local picture references to "cid:" links and adds the files to the
 * attachment list. The library install, the picture pattern translation and the signature file
 * format are checked separately.
 */
#include "MessageTestSupport.h"

#include "messages/MessageFiles.h"
#include "messages/MessageImages.h"
#include "messages/SenderPlaceholders.h"
#include "messages/Signatures.h"
#include "messages/Stationery.h"

#include <QImage>
#include <QRegularExpression>

namespace {

using StationeryTest = MessageTest;

TEST_F(StationeryTest, ABodyWithoutStationeryGetsItsHtmlTagAndTheSendersDetails)
{
    // Only the company name is set here; logo and signature stay unset until the next test.
    SetCompany("CompanyName", QStringLiteral("Green Thumb"));
    auto messageTemplate = std::make_shared<FollowUpMail>();
    // Each of these means no usable stationery: a null name, a blank one, the explicit
    // no-stationery value and a name with no file behind it.
    for (const QString &none : {QString(), QStringLiteral("  "), kNoStationery, QStringLiteral("Gone")}) {
        messageTemplate->MsgStationary = none;
        KSTEmailMessage message = messageFor(nullptr);
        message.Template = messageTemplate;
        message.MsgSubject = QStringLiteral("Offers");
        message.MsgBody = QStringLiteral("Hello from [YourCompanyNameWillBePlacedHere]: [YourSubjectLineWillBePlacedHere]");
        message.ProcessStationary();
        // Even without stationery the body gets "<HTML> " in front, and the company name and
        // subject placeholders are filled.
        EXPECT_EQ(message.MsgBody, QStringLiteral("<HTML> Hello from Green Thumb: Offers")) << none.toStdString();
    }
    KSTEmailMessage tagged = messageFor(nullptr);
    tagged.MsgBody = QStringLiteral("<Html><body>x</body></html>");
    tagged.ProcessStationary();
    // A body that already starts with an HTML tag, in any letter case, is left exactly as it is.
    EXPECT_EQ(tagged.MsgBody, QStringLiteral("<Html><body>x</body></html>"));
}

TEST_F(StationeryTest, AStationeryWrapsTheBodyAndItsPicturesFollowTheSettings)
{
    // The stationery holds two default picture names, the body placeholder and two sender
    // placeholders.
    WriteBytes(StationeryFile(QStringLiteral("Letter")),
               "<html><body><img src=\"logo.gif\"><table><tr><td>[TheMessageTextWillBePlacedHere]</td></tr></table>\n"
               "[YourCompanyNameWillBePlacedHere] [YourMailingListNameWillBePlacedHere]\n"
               "<img src=\"signature.gif\"></body></html>");
    auto messageTemplate = std::make_shared<FollowUpMail>();
    messageTemplate->MsgStationary = QStringLiteral("Letter");
    KSTEmailMessage message = messageFor(nullptr);
    message.Template = messageTemplate;
    message.MsgBody = QStringLiteral("Hello");
    message.ProcessStationary();
    // With no logo or signature configured, both img tags vanish. The company name is empty and
    // the mailing list name comes from the campaign. The body keeps its "<HTML> " prefix inside
    // the cell, and line breaks become CR LF with one more added at the end.
    EXPECT_EQ(message.MsgBody, QStringLiteral("<html><body><table><tr><td><HTML> Hello</td></tr></table>\r\n"
                                              " Garden News\r\n</body></html>\r\n"));

    // Once a logo and a signature are set, the default picture names are replaced by these paths
    // as written, in either path style.
    SetCompany("CompanyLogo", QStringLiteral("C:\\pics\\l.gif"));
    SetCompany("CompanySig", QStringLiteral("/home/ann/sig.png"));
    message.MsgBody = QStringLiteral("Hello");
    message.ProcessStationary();
    EXPECT_TRUE(message.MsgBody.startsWith(QStringLiteral("<html><body><img src=\"C:\\pics\\l.gif\"><table>")));
    EXPECT_TRUE(message.MsgBody.contains(QStringLiteral("<img src=\"/home/ann/sig.png\">")));

    // The editor has no subject yet and gives the user a line to type over.
    const QString editor = MergeStationeryForEditor(
        QStringLiteral("<img src=\"logo.gif\"> mylogo.gif [YourSubjectLineWillBePlacedHere] [TheMessageTextWillBePlacedHere]"),
        campaign.get());
    // Only the img source is swapped: the bare text mylogo.gif is untouched, the subject
    // placeholder is kept for later, and the body placeholder becomes a prompt.
    EXPECT_EQ(editor, QStringLiteral("<img src=\"C:\\pics\\l.gif\"> mylogo.gif [YourSubjectLineWillBePlacedHere] "
                                     "Type your message text here"));
}

TEST_F(StationeryTest, TheShippedLibraryIsInstalledOnceAndKeepsTheUsersEdits)
{
    // The install must succeed on a fresh data folder and again later, without overwriting a file
    // the user changed.
    ASSERT_TRUE(InstallStationeryLibrary());
    const QStringList names = StationeryNames();
    EXPECT_GE(names.size(), 2);
    for (const QString &name : names) {
        const QString text = ReadStationery(name).value_or(QString());
        EXPECT_TRUE(text.contains(QLatin1String("[TheMessageTextWillBePlacedHere]"))) << name.toStdString();
    }
    // The conditional marker pictures must be installed as images that load, not just as files.
    for (const char *picture : {"beginconditional.gif", "endconditional.gif"}) {
        const QImage image(InstallationFile(QStringLiteral("EStationary/images/") + QLatin1String(picture)));
        EXPECT_FALSE(image.isNull()) << picture;
    }
    const QString edited = StationeryFile(names.first());
    WriteBytes(edited, "mine [TheMessageTextWillBePlacedHere]");
    ASSERT_TRUE(InstallStationeryLibrary());
    // The edit survives the reinstall; reading adds the CR LF ending the written file lacked.
    EXPECT_EQ(ReadStationery(names.first()), QStringLiteral("mine [TheMessageTextWillBePlacedHere]\r\n"));
}

TEST(PicturePatternTest, VerticalTabIsTheOnlyCharacterTheClassExcludes)
{
    // Only the class "[^\v]" is rewritten so that it excludes just the vertical tab; the escaped
    // backslash followed by v outside a class stays as it is.
    EXPECT_EQ(TranslateScriptPattern(QStringLiteral(R"re(<IMG[^\v]*?SRC="([^\v]*?)"\.\\v)re")),
              QStringLiteral(R"re(<IMG[^\x0B]*?SRC="([^\x0B]*?)"\.\\v)re"));
    // PCRE2 reads \v as any vertical space: a tag over two lines would not be found.
    const QString tagOverLines = QStringLiteral("<img\nsrc=\"a.gif\"\r\nalt=x>");
    EXPECT_FALSE(QRegularExpression(QStringLiteral(R"re(< ?IMG[^\v]*?SRC[^\v]*?="([^\v]*?)"[^\v]*?>)re"),
                                    QRegularExpression::CaseInsensitiveOption)
                     .match(tagOverLines)
                     .hasMatch());
    // The translated pattern finds the picture across LF and CR LF but stops at a vertical tab.
    EXPECT_EQ(CollectPictureReferences(tagOverLines), QStringList{QStringLiteral("a.gif")});
    EXPECT_TRUE(CollectPictureReferences(QStringLiteral("<img\vsrc=\"a.gif\">")).isEmpty());
}

TEST_F(StationeryTest, LocalPicturesBecomeInlinePartsAndRemoteOnesStayLinks)
{
    KSTEmailMessage message = messageFor(nullptr);
    message.MsgBody = QStringLiteral(
        "<body background=\"bg.jpg\"><img src=\"http://example.com/a.gif\"><IMG SRC=\"C:/pics/b.jpg\">"
        "<img src=\"C:/pics/b.jpg\"><img src=\"pic%20one.png\"><td background=\"photo.bmp\"><img src=\"cid:old.gif\">"
        "<img src=\"file://\\\\host\\C\\dir\\pic.gif\"><img src=\"notes.txt\"></body>");
    // These earlier entries show what is kept: report.pdf and cid:x.gif stay at the front, while
    // the entry for C:\old.gif is dropped.
    message.Attachments = {QStringLiteral("cid:C:\\old.gif"), QStringLiteral("report.pdf"), QStringLiteral("cid:x.gif")};
    const QString body = message.ProcessImages();
    // Remote links, existing cid links and non-picture files are left alone. Each local picture
    // becomes cid: plus its file name, with percent signs turned into equals signs, e.g.
    // pic%20one.png becomes cid:pic=20one.png.
    EXPECT_EQ(body, QStringLiteral("<body background=\"cid:bg.jpg\"><img src=\"http://example.com/a.gif\">"
                                   "<IMG SRC=\"cid:b.jpg\"><img src=\"cid:b.jpg\"><img src=\"cid:pic=20one.png\">"
                                   "<td background=\"cid:photo.bmp\"><img src=\"cid:old.gif\">"
                                   "<img src=\"cid:pic.gif\"><img src=\"notes.txt\"></body>"));
    // Each file is attached once, although b.jpg is referenced twice. Percent escapes are decoded,
    // forward slashes in the drive path become backslashes and the host of the file URL is
    // dropped. Background pictures come after all img pictures.
    EXPECT_EQ(message.Attachments,
              QStringList({"report.pdf", "cid:x.gif", "cid:C:\\pics\\b.jpg", "cid:pic one.png", "cid:C:\\dir\\pic.gif",
                           "cid:bg.jpg", "cid:photo.bmp"}));

    // A file URL as this system writes it names a local path.
    message.MsgBody = QStringLiteral("<img src=\"file:///tmp/pics/Bild%20%C3%A4.gif\">");
    message.Attachments.clear();
    // For the attachment the file URL is decoded to a local path, UTF-8 escapes included; the cid
    // name keeps the escapes, with = in place of %.
    EXPECT_EQ(message.ProcessImages(), QStringLiteral("<img src=\"cid:Bild=20=C3=A4.gif\">"));
    EXPECT_EQ(message.Attachments, QStringList{QStringLiteral("cid:/tmp/pics/Bild \u00e4.gif")});
}

TEST_F(StationeryTest, SignaturesRoundTripThroughTheirFile)
{
    const QList<Signature> signatures = {{QStringLiteral("Short"), QStringLiteral("Ann")},
                                         {QStringLiteral("Empty"), QString()}};
    // Names and texts alternate, each followed by the 0x03 separator, all inside one quoted item
    // ending in CR LF; an empty text is written as a fixed token and comes back empty.
    EXPECT_EQ(SignatureFileContent(signatures), QByteArray("\"Short\x03" "Ann\x03" "Empty\x03" "jnjnEmptyjnjn\x03\"\r\n"));
    ASSERT_TRUE(WriteSignatures(signatures));
    EXPECT_EQ(ReadSignatures(), signatures);

    // Quotation marks and line breaks survive; the separator cannot be part of a name.
    const QList<Signature> awkward = {{QStringLiteral("Qu\x03ote"), QStringLiteral("He said \"hi\",\r\nbye")}};
    ASSERT_TRUE(WriteSignatures(awkward));
    // The separator is stripped from the name on writing, since it would split the record;
    // quotation marks and CR LF in the text are kept.
    EXPECT_EQ(ReadSignatures(), QList<Signature>({{QStringLiteral("Quote"), QStringLiteral("He said \"hi\",\r\nbye")}}));

    // An older file: several data items, and a name whose text is missing ends the list.
    EXPECT_EQ(ParseSignatureFile(QStringLiteral("\"A\x03one\x03\",\"B\x03two\x03\"\r\n\"C\x03\"\r\n")),
              QList<Signature>({{QStringLiteral("A"), QStringLiteral("one")}, {QStringLiteral("B"), QStringLiteral("two")}}));
    // With no signature file, reading gives an empty list rather than an error.
    QFile::remove(SignatureFilePath());
    EXPECT_TRUE(ReadSignatures().isEmpty());
}

} // namespace

namespace {

// The marker pictures frame conditional blocks for the delivery service; turned into
// inline pictures the service would no longer see the block.
TEST(MessageImages, MarkerPicturesAreNeverInlined)
{
    // The first two are installed marker pictures, matched in any letter case, with either slash
    // style and even with a trailing quote left from the tag. The same name in another folder, or
    // another picture in the images folder, is not a marker.
    const std::pair<const char *, bool> references[] = {
        {"/home/ann/.local/share/Orbelle/EStationary/images/beginconditional.gif\"", true},
        {"C:\\Program Files\\Orbelle\\EStationary\\images\\ENDCONDITIONAL.GIF", true},
        {"/home/ann/pictures/beginconditional.gif", false},
        {"/home/ann/.local/share/Orbelle/EStationary/images/logo.gif", false},
    };
    for (const auto &[reference, marker] : references) {
        EXPECT_EQ(IsConditionalMarkerPicture(QString::fromUtf8(reference)), marker) << reference;
        // A marker picture never yields a local picture, so it is never attached inline.
        EXPECT_EQ(LocalPictureOf(QString::fromUtf8(reference)).has_value(), !marker) << reference;
    }
}

} // namespace
