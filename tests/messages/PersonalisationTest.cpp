/*
 * Tests how a message is filled in for one recipient. CustomizeEmail and CustomizeText replace
 * field placeholders, named sender placeholders and signatures. ProcessConditionalBlocks keeps or
 * drops each marked block by testing the record's fields. InitDefaultValues and
 * FillRecordWithDefaultValues give empty fields the campaign's defaults. GetUsedEmailFields lists
 * the fields a message depends on. BuildMessageForRecipient copies a mailing template into a
 * message, resolves only the sender placeholders and leaves field placeholders for the delivery
 * service. IsHTMLTextEmpty judges whether a body holds real text. Each test runs against the
 * MessageTest campaign and a record made for it.
 */
#include "MessageTestSupport.h"

#include "messages/MessageBuilding.h"
#include "messages/Signatures.h"

#include <QDate>
#include <QLocale>

namespace {

using PersonalisationTest = MessageTest;

TEST_F(PersonalisationTest, FieldPlaceholdersAreExactAndMultiLineValuesBecomeParagraphsInHtmlOnly)
{
    KSTEmailMessage message = messageFor(MakeRecord({{"FirstName", FieldType::Text, QStringLiteral("Ann")},
                                                     {"Note", FieldType::Memo, QStringLiteral("a\nb")},
                                                     {"City", FieldType::Text, QVariant()},
                                                     {"Age", FieldType::Long, 41}}));
    message.EmailAddress = QStringLiteral("ann@x.org");
    message.MsgBody = QStringLiteral("Hi [FirstName] [firstname]! [Note] ([City]) [Age]");
    message.MsgSubject = QStringLiteral("[Note] for [FirstName]");
    message.MsgToLine = QStringLiteral("[FirstName] <[Email]>");
    message.CustomizeEmail();
    // "[firstname]" is left alone because field names match exactly. The null City becomes empty,
    // the Long prints as 41 and the memo's lines become paragraphs.
    EXPECT_EQ(message.MsgBody, QStringLiteral("Hi Ann [firstname]! <p>a</p><p>b</p> () 41"));
    // In the subject the memo keeps its raw newline, because only the HTML body gets paragraphs.
    EXPECT_EQ(message.MsgSubject, QStringLiteral("a\nb for Ann"));
    // "[Email]" is the checked address, as the delivery service fills it.
    EXPECT_EQ(message.MsgToLine, QStringLiteral("Ann <ann@x.org>"));
}

TEST_F(PersonalisationTest, NamedPlaceholdersAndSignaturesAreFilledLocally)
{
    SetCompany("CompanyName", QStringLiteral("Green Thumb Ltd"));
    SetCompany("CompanyCity", QStringLiteral("Leeds"));
    ASSERT_TRUE(WriteSignatures({{QStringLiteral("Short"), QStringLiteral("Ann, Green Thumb")},
                                 {QStringLiteral("Empty"), QString()}}));
    KSTEmailMessage message = messageFor(MakeRecord({}));
    message.MsgSubject = QStringLiteral("Spring offers");
    // [DateToday] is today's date in the system locale's short format, so the expectation is built
    // the same way.
    const QString today = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
    struct Case {
        const char *text;
        QString expected;
    };
    const Case cases[] = {
        {"[YourCompanyNameWillBePlacedHere], [YourCompanyCityWillBePlacedHere][YourCompanyFaxNumberWillBePlacedHere]",
         QStringLiteral("Green Thumb Ltd, Leeds")},
        {"[YourMailingListNameWillBePlacedHere]: [YourSubjectLineWillBePlacedHere]",
         QStringLiteral("Garden News: Spring offers")},
        {"[YourSubjectToSubscribeWillBePlacedHere]/[YourSubjectToUnsubscribeWillBePlacedHere]",
         QStringLiteral("subscribe garden/leave garden")},
        {"[AppPathHere]", GetInstallationPath()},
        {"[DateToday] [ListEmailAddress]", today + QStringLiteral(" list@example.com")},
        {"-- [Short] [Empty] [Unknown]", QStringLiteral("-- Ann, Green Thumb [Empty] [Unknown]")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(message.CustomizeText(QString::fromUtf8(c.text), false), c.expected) << c.text;
}

TEST_F(PersonalisationTest, ConditionalBlocksKeepOrDropTheirContent)
{
    KSTEmailMessage message = messageFor(MakeRecord({{"City", FieldType::Text, QStringLiteral("Boston")},
                                                     {"Code", FieldType::Text, QStringLiteral("10")},
                                                     {"Count", FieldType::Long, 5},
                                                     {"Level", FieldType::Integer, 3}}));
    struct Case {
        const char *condition;
        bool applies;
    };
    const Case cases[] = {
        {"-;City;=;boston", true},
        {"-;City;=;paris", false},
        {"-;City;NOT;paris", true},
        {"-;City;CONTAINS;OST", true},
        {"-;City;BEGINS WITH;bos", true},
        {"-;City;ENDS WITH;ton", true},
        {"-;City;contains;ost", false},           // operators are upper case
        {"-;City;LIKE;*ost*", true},              // as the query editor stores "contains"
        {"-;City;LIKE;bo*", true},
        {"-;City;LIKE;*bo", false},
        {"-;Code;<;9", false},                    // numbers compare as numbers, whatever the column type
        {"-;Code;>;9", true},
        {"-;Count;=;5", true},
        {"-;Count;>;10", false},
        {"-;Level;=;3", true},
        {"-;City;=;paris|AND;City;=;boston", false},
        {"-;City;=;paris|OR;City;=;boston", true},
        {"-;City;=;boston|OR;City;=;paris|AND;Code;=;10", true},   // left to right, no precedence
        {"-;City;=;paris|OR;City;=;boston|AND;Code;=;11", false},
        {"-;City;=;boston|-;Code;=;11", false},   // a clause without conjunction starts over
        {"-;City;=;boston|AND;Missing;=;x", true},   // a field the record lacks changes nothing
        {"-;city;=;boston", false},               // field names are exact
    };
    for (const Case &c : cases) {
        // The block's text is "[City]!" and the result keeps it as written, which shows that block
        // processing does not fill placeholders.
        const QString text = QStringLiteral("A ") + ConditionalBlock(QString::fromUtf8(c.condition), QStringLiteral("[City]!"))
            + QStringLiteral(" Z");
        // A dropped block goes with both of its markers, leaving the two spaces around it.
        EXPECT_EQ(message.ProcessConditionalBlocks(text), c.applies ? QStringLiteral("A [City]! Z") : QStringLiteral("A  Z"))
            << c.condition;
    }
}

TEST_F(PersonalisationTest, BrokenConditionalBlocksFollowTheMarkersRules)
{
    KSTEmailMessage message = messageFor(MakeRecord({{"City", FieldType::Text, QStringLiteral("Boston")}}));
    const QString applies = ConditionalBlock(QStringLiteral("-;City;=;boston"), QStringLiteral("yes"));
    const QString fails = ConditionalBlock(QStringLiteral("-;City;=;rome"), QStringLiteral("no"));
    // The start marker begins at index 0, so searching from 10 finds the image paragraph of the
    // end marker.
    const qsizetype endMarker = applies.indexOf(QLatin1String("<P><img"), 10);

    // Without an end marker nothing is a block.
    const QString unclosed = applies.left(endMarker);
    EXPECT_EQ(message.ProcessConditionalBlocks(unclosed), unclosed);
    // A block without its condition leaves the whole text as it was, earlier blocks too.
    const QString noCondition = fails + QString(applies).replace(QLatin1String("&>"), QLatin1String(">"));
    EXPECT_EQ(message.ProcessConditionalBlocks(noCondition), noCondition);
    // A block that applies but has no end of condition stops, keeping what was done.
    const QString noEnd = fails + QString(applies).remove(QLatin1String("<!END OF CONDITION>"));
    // The failing block is removed first, then processing stops at the applying block, which stays
    // whole with its markers.
    EXPECT_EQ(message.ProcessConditionalBlocks(noEnd), QString(applies).remove(QLatin1String("<!END OF CONDITION>")));
    // Markers from another computer's folder and in other case still frame a block.
    const QString elsewhere = QString(fails).replace(QDir::toNativeSeparators(GetInstallationPath()),
                                                     QStringLiteral("C:\\Program Files\\Orbelle"))
                                  .replace(QLatin1String("<P><img"), QLatin1String("<p><IMG"));
    // The "rome" block fails, so the whole block goes even though its markers carry another path
    // and other letter case, leaving "xy".
    EXPECT_EQ(message.ProcessConditionalBlocks(QStringLiteral("x") + elsewhere + QStringLiteral("y")), QStringLiteral("xy"));
}

TEST_F(PersonalisationTest, DefaultValuesFillOnlyEmptyFields)
{
    campaign->DatabaseTableList = {QStringLiteral("Email"), QStringLiteral("FirstName"), QStringLiteral("City"),
                                   QStringLiteral("Country")};
    campaign->DefaultValues = QStringLiteral("\u00d1\u00d0 Friend \u00d0\u00d1\u00d0UK\u00d0");
    const DefaultValueCollection defaults = InitDefaultValues(*campaign);
    // There is one default for each column in DatabaseTableList, so the count is 4, and the lookup
    // by "firstname" ignores case.
    EXPECT_EQ(defaults.Count(), 4);
    EXPECT_EQ(defaults.Value(QStringLiteral("firstname")), QStringLiteral("Friend"));

    auto record = MakeRecord({{"Email", FieldType::Text, QStringLiteral("a@x.org")},
                              {"FirstName", FieldType::Text, QVariant()},
                              {"City", FieldType::Text, QString()},
                              {"Country", FieldType::Text, QStringLiteral("IE")},
                              {"Zip", FieldType::Text, QString()}});
    FillRecordWithDefaultValues(*record, defaults);
    QStringList values;
    for (const auto &field : record->myFields)
        values << field->Text();
    // The null FirstName takes its default. Country keeps "IE" because it already had a value. Zip
    // is not one of the listed columns and stays empty.
    EXPECT_EQ(values, QStringList({"a@x.org", "Friend", "", "IE", ""}));

    campaign->DatabaseTableList.clear();
    // With no listed columns there are no defaults.
    EXPECT_EQ(InitDefaultValues(*campaign).Count(), 0);
}

TEST_F(PersonalisationTest, UsedFieldsAreThoseTheTextsNameTheAddressFieldAndThoseConditionsTest)
{
    KSTEmailMessage message = messageFor(MakeRecord({{"First", FieldType::Text, QString()},
                                                     {"Last", FieldType::Text, QString()},
                                                     {"emailaddress", FieldType::Text, QString()},
                                                     {"City", FieldType::Text, QString()},
                                                     {"Tier", FieldType::Text, QString()},
                                                     {"Unused", FieldType::Text, QString()}}));
    // With no texts, only the address field is named. "EmailAddress" finds the record's
    // "emailaddress" regardless of case and is written in the record's spelling.
    EXPECT_EQ(GetUsedEmailFields(message), QStringLiteral("emailaddress;"));
    message.MsgSubject = QStringLiteral("For [First]");
    message.MsgBCCLine = QStringLiteral("[Last]");
    message.MsgPlainText = QStringLiteral("[unused] ") + ConditionalBlock(QStringLiteral("-;City;=;x|OR;Tier;=;gold"), QString());
    // Names come in record order, each followed by ";". The BCC line counts, both fields tested by
    // the condition count, and "[unused]" does not match "Unused".
    EXPECT_EQ(GetUsedEmailFields(message), QStringLiteral("First;Last;emailaddress;City;Tier;"));

    campaign->FollowUpAddress.clear();
    message.MsgPlainText.clear();
    message.MsgSubject.clear();
    message.MsgBCCLine.clear();
    // With no address field and no texts the result is empty, with no trailing ";".
    EXPECT_EQ(GetUsedEmailFields(message), QString());
}

TEST_F(PersonalisationTest, TheFirstRecipientsMessageCarriesTheTemplateWithSenderPlaceholdersResolved)
{
    SetCompany("CompanyName", QStringLiteral("Green Thumb"));
    ASSERT_TRUE(WriteSignatures({{QStringLiteral("MySignature"), QStringLiteral("Ann")},
                                 {QStringLiteral("City"), QStringLiteral("signature, not field")}}));
    auto messageTemplate = std::make_shared<FollowUpMail>();
    messageTemplate->MsgToLine = QStringLiteral("[Name] <[EmailAddress]> bcc: [Manager]");
    messageTemplate->MsgSubject = QStringLiteral("[YourCompanyNameWillBePlacedHere] news for [City]");
    messageTemplate->MsgPlainText = QStringLiteral("[MySignature] [ListEmailAddress] [DateToday] [City]");
    messageTemplate->MsgBody = QStringLiteral("Hello");
    messageTemplate->MsgAttachments = QStringLiteral(" a.pdf ;; b.txt;");
    messageTemplate->Importance = 1;
    auto record = MakeRecord({{"Name", FieldType::Text, QStringLiteral("Ann")},
                              {"EmailAddress", FieldType::Text, QStringLiteral("ann@x.org")},
                              {"City", FieldType::Text, QStringLiteral("Leeds")}});
    const auto account = Account(kAccountTypeSkyvern);

    const auto first = BuildMessageForRecipient(campaign, messageTemplate, account, record, QStringLiteral("ann@x.org"), true);
    // The "bcc:" part of the To line is split off into the BCC line, and CC stays empty.
    EXPECT_EQ(first->MsgToLine, QStringLiteral("[Name] <[EmailAddress]>"));
    EXPECT_EQ(first->MsgBCCLine, QStringLiteral("[Manager]"));
    EXPECT_EQ(first->MsgCCLine, QString());
    EXPECT_EQ(first->MsgSubject, QStringLiteral("Green Thumb news for [City]"));
    // Sender placeholders are resolved here, while [DateToday] and field placeholders are left for
    // later filling.
    EXPECT_EQ(first->MsgPlainText, QStringLiteral("Ann list@example.com [DateToday] [City]"));
    // The HTML body gets the "<HTML> " prefix, as in the merged preview.
    EXPECT_EQ(first->MsgBody, QStringLiteral("<HTML> Hello"));
    // Blanks around names are trimmed, and empty entries from ";;" and the final ";" are dropped.
    EXPECT_EQ(first->Attachments, QStringList({"a.pdf", "b.txt"}));
    EXPECT_EQ(first->Importance, 1);
    EXPECT_EQ(first->FromLine(), QStringLiteral("Shop <shop@example.com>"));
    EXPECT_EQ(first->ReplyTo(), QStringLiteral("Shop <shop@example.com>"));

    const auto later = BuildMessageForRecipient(campaign, messageTemplate, account, record, QStringLiteral("bob@x.org"), false);
    // Only the first recipient's message carries the body; later ones get their own address and an
    // empty body.
    EXPECT_TRUE(later->MsgBody.isEmpty());
    EXPECT_EQ(later->EmailAddress, QStringLiteral("bob@x.org"));

    // The job's text serves every recipient: "<>" stays each one's own address.
    messageTemplate->MsgToLine = QStringLiteral("<>");
    EXPECT_EQ(BuildMessageForRecipient(campaign, messageTemplate, nullptr, record, QStringLiteral("ann@x.org"), true)->MsgToLine,
              QStringLiteral("[Email]"));
    KSTEmailMessage unsent;
    // A message with no account reports "<No sender specified>" for both the sender and the reply
    // address.
    EXPECT_EQ(unsent.FromLine(), QStringLiteral("<No sender specified>"));
    EXPECT_EQ(unsent.ReplyTo(), QStringLiteral("<No sender specified>"));
}

TEST(HtmlTextEmptyTest, FewerThanAHundredCharactersBetweenTheBodyTags)
{
    const QString hundred(100, QLatin1Char('x'));
    struct Case {
        QString body;
        bool empty;
    };
    const Case cases[] = {
        {QStringLiteral("<html><body>Hi</body></html>"), true},
        {QStringLiteral("<html><BODY>") + hundred + QStringLiteral("</body></html>"), false},
        {QStringLiteral("<html><body>") + hundred.left(99) + QStringLiteral("</body></html>"), true},
        {QStringLiteral("<body><P>&nbsp</P>") + hundred.left(95) + QStringLiteral("</body>"), true},
        {QStringLiteral("<body bgcolor=white>") + hundred + QStringLiteral("</body>"), false},   // no exact tag
        {hundred, true},
    };
    for (const Case &c : cases) {
        KSTEmailMessage message;
        message.MsgBody = c.body;
        EXPECT_EQ(message.IsHTMLTextEmpty(), c.empty) << c.body.left(40).toStdString();
    }
}

} // namespace
