/*
 * Tests the form handler that reads field values out of a mailed form and stores them as list
 * records. The parse tests build a FormHandler around a fixed message and clock, store items with
 * StoreFormItems and read back what searchData found. The store tests reuse a list fixture with
 * extra columns, copy the campaign's definition into each handler and check the rows that
 * PushToAccess leaves behind, one test per duplicate rule and per kind of bad input. The
 * subscription tests send a whole message through ClassifyingInboxHandler, which decides relevance
 * first and only then processes the message.
 */
#include "ListMaintenanceFixture.h"
#include "ScriptedPrompts.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "core/Settings.h"
#include "inbox/ClassifyingInboxHandler.h"
#include "inbox/FormHandler.h"

// Items in failure messages as their four texts.
void PrintTo(const FormHandlerItem &i, std::ostream *os)
{
    *os << '{' << i.LookFor.toStdString() << ',' << i.BeginDelimiter.toStdString() << ',' << i.TargetField.toStdString() << ','
        << i.EndDelimiter.toStdString() << '}';
}

namespace {

// Turns a UTF-8 literal into a QString, so that test texts such as "Zoë" or "Köln" keep their
// non-ASCII letters.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Takes the look-for label first because that is the order in which tests read. Missing delimiters
// become the same default names that older stored entries fall back to.
FormHandlerItem item(const char *lookFor, const char *target, const char *begin = "Default Delimiter",
                     const char *end = "End Of Line")
{
    // The brace list gives target, end delimiter, begin delimiter and look-for in that order,
    // which is the reverse of this helper's arguments.
    return {u(target), u(end), u(begin), u(lookFor)};
}

// "Target=value" for every value found, in the order of the items.
QStringList found(FormHandler &handler)
{
    QStringList result;
    // Values come in the order of the handler's items, so the expected lists below follow item
    // order and not text order.
    for (const FormHandler::Found &f : handler.ValuesFound())
        result << f.targetField + QLatin1Char('=') + f.value;
    return result;
}

// Every parse runs on the same subject, sender and clock, so the special tokens always give known
// values. The delimiter is a colon unless a test passes "XML".
QStringList parse(const QString &text, const QList<FormHandlerItem> &items, const QString &delimiter = u(":"))
{
    FormHandler handler;
    handler.Message.MsgText = text;
    handler.Message.MsgSubject = u("Order 17");
    handler.Message.MsgOrigName = u("Web Shop");
    handler.Message.MsgOrigAddress = u("SMTP:shop@example.com");
    // A fixed clock makes <*EmailGetDate*> give "2026-03-04" and <*EmailGetTime*> give "05:06:07".
    handler.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    handler.FormHandlerDef.Delimiter = delimiter;
    // Items reach the handler only through the definition's stored key and variable lists, the
    // same path a saved campaign takes.
    StoreFormItems(handler.FormHandlerDef, items);
    handler.searchData();
    return found(handler);
}

// The name is printed when a case fails, so each case can be told apart inside the single loop.
struct ParseCase {
    const char *name;
    const char *text;
    QList<FormHandlerItem> items;
    QStringList expected;
};

TEST(FormHandlerParse, DelimitedReceipts)
{
    // Two items that both target EmailAddress give one value, because only "EMAIL" matches
    // "email:" regardless of case. "Username" is accepted for "Name" only because no line starts
    // with "Name". An empty-line end delimiter keeps the inner CR LF of a multi-line value.
    const QList<ParseCase> cases = {
        {"label, colon, value to the end of the line, trimmed", "Order form\r\nName:   Ann Lee  \r\nCity: Leeds\r\n",
         {item("Name", "FirstName"), item("City", "City")}, {u("FirstName=Ann Lee"), u("City=Leeds")}},
        {"labels in any case; mail with bare line feeds", "NAME: Ann\nemail: ann@example.org\n",
         {item("name", "FirstName"), item("E-Mail", "EmailAddress"), item("EMAIL", "EmailAddress")},
         {u("FirstName=Ann"), u("EmailAddress=ann@example.org")}},
        {"other words between label and delimiter are not the label", "Name of company: Acme\r\nName: Bob\r\n",
         {item("Name", "FirstName")}, {u("FirstName=Bob")}},
        {"a longer label ending in the label counts when no line starts with it", "Name of company: Acme\r\nUsername: bob7\r\n",
         {item("Name", "FirstName")}, {u("FirstName=bob7")}},
        {"a value at the very end without a line break", "City: York", {item("City", "City")}, {u("City=York")}},
        {"a label missing from the text yields nothing", "City: York\r\n", {item("Phone", "Phone"), item("City", "City")},
         {u("City=York")}},
        {"literal begin and end delimiters", "email=ann@example.org; city=Bath; zip=BA1\r\n",
         {item("email", "EmailAddress", "=", ";"), item("city", "City", "=", ";"), item("zip", "Zip", "=", "End Of Line")},
         {u("EmailAddress=ann@example.org"), u("City=Bath"), u("Zip=BA1")}},
        {"space and tab as delimiters", "Phone 0113 496\r\nFax\t0113 497\r\n",
         {item("Phone", "Phone", "Space"), item("Fax", "Fax", "Tab")}, {u("Phone=0113 496"), u("Fax=0113 497")}},
        {"a value running to an empty line", "Comments:\r\nfirst line\r\nsecond line\r\n\r\nCity: Hull\r\n",
         {item("Comments", "Notes", "Default Delimiter", "Empty Line")}, {u("Notes=first line\r\nsecond line")}},
        {"a label after a quoting bracket", "> Name : Cid\r\n", {item("Name", "FirstName")}, {u("FirstName=Cid")}},
        {"items without label or target are passed over", "Name: Dee\r\n", {item("", "FirstName"), item("Name", "")}, {}},
    };
    // Each case gets a fresh handler through parse, so nothing found in one case can leak into the
    // next.
    for (const ParseCase &c : cases)
        EXPECT_EQ(parse(u(c.text), c.items), c.expected) << c.name;
}

TEST(FormHandlerParse, SpecialAndCompositeLookFor)
{
    // Special tokens match regardless of case and surrounding spaces. An item starting with "&"
    // joins quoted literals and the values of other targets. "&LastName&FirstName" gives "Lee
    // Ann", so the handler puts a space between joined field values, while a target with no value
    // adds nothing, as in "<>".
    const QList<FormHandlerItem> items = {
        item(" <*EmailGetDate*> ", "Joined"),
        item("<*emailgettime*>", "At"),
        item("<*EmailGetSubject*>", "Subject"),
        item("<*EmailGetSenderName*>", "Sender"),
        item("<*EmailGetSenderAddress*>", "From"),
        item("First", "FirstName"),
        item("Last", "LastName"),
        item("&'Mr. '&FirstName&' '&LastName", "FileAs"),
        item("&LastName&FirstName", "Reversed"),
        item("&'<'&Missing&'>'", "Empty"),
    };
    EXPECT_EQ(parse(u("First: Ann\r\nLast: Lee\r\n"), items),
              QStringList({u("Joined=2026-03-04"), u("At=05:06:07"), u("Subject=Order 17"), u("Sender=Web Shop"),
                           u("From=shop@example.com"), u("FirstName=Ann"), u("LastName=Lee"), u("FileAs=Mr. Ann Lee"),
                           u("Reversed=Lee Ann"), u("Empty=<>")}));
    // The whole text, as the mail holds it.
    EXPECT_EQ(parse(u("a: 1\r\nb: 2"), {item("<*EmailGetText*>", "Notes")}), QStringList{u("Notes=a: 1\r\nb: 2")});
}

TEST(FormHandlerParse, XmlReceipts)
{
    // Text before and after the XML block is ignored, and element names match regardless of case:
    // the item "Email" finds <email>.
    const QString receipt = u("Your order:\r\n<XML><order id=\"17\"><FirstName>Zoë</FirstName><email>zoe@example.de</email>"
                              "<city>Köln</city></order></XML>\r\nThanks");
    // Items as the wizard stores them, the begin delimiter behind the label.
    const QList<FormHandlerItem> items = {item("FirstName", "FirstName"), item("Email", "EmailAddress"), item("city", "City"),
                                          item("phone", "Phone"), item("&'Dr. '&FirstName", "FileAs"),
                                          item("<*EmailGetSubject*>", "Subject")};
    EXPECT_EQ(parse(receipt, items, u("XML")),
              QStringList({u("FirstName=Zoë"), u("EmailAddress=zoe@example.de"), u("City=Köln"), u("FileAs=Dr. Zoë"),
                           u("Subject=Order 17")}));
    // A broken document fills nothing but the tokens that need none.
    EXPECT_EQ(parse(u("<XML><FirstName>Ann</XML>"), items, u("XML")), QStringList({u("FileAs=Dr."), u("Subject=Order 17")}));
}

TEST(FormHandlerDefinition, StoredFormRoundTripsAndOlderEntriesRead)
{
    const QList<FormHandlerItem> items = {item("Name", "FirstName", "Default Delimiter", "End Of Line"),
                                          item("&'Mr. '&Last", "FileAs", "=", ";")};
    // Each item is stored as two strings joined by a degree sign: look-for with begin delimiter,
    // and target with end delimiter.
    FormHandlerDefinition definition;
    StoreFormItems(definition, items);
    EXPECT_EQ(definition.theKeys, QStringList({u("Name\u00B0Default Delimiter"), u("&'Mr. '&Last\u00B0=")}));
    EXPECT_EQ(definition.theVariables, QStringList({u("FirstName\u00B0End Of Line"), u("FileAs\u00B0;")}));
    EXPECT_EQ(FormItemsOf(definition), items);

    // Entries without the separator take the default delimiters; an unpaired key is dropped.
    definition.theKeys = {u("City"), u("Zip\u00B0-"), u("Extra")};
    definition.theVariables = {u("Town"), u("PostCode\u00B0Tab")};
    EXPECT_EQ(FormItemsOf(definition), QList<FormHandlerItem>({item("City", "Town"), item("Zip", "PostCode", "-", "Tab")}));
}

TEST(FormHandlerDefinition, ItemsFromASample)
{
    const QString sample = u("New order\r\n\r\nFirst Name: Ann\r\nE Mail : ann@example.org\r\nComments: call me: later\r\n");
    // Only lines holding the delimiter yield a label, cut at the first delimiter and trimmed. So
    // "New order" and the empty line give nothing, and "Comments: call me: later" gives
    // "Comments".
    EXPECT_EQ(GetListOfFields(sample, u(":")), QStringList({u("First Name"), u("E Mail"), u("Comments")}));
    // Labels are matched against the column names ignoring spaces ("E Mail" to "EMail"). A label
    // with no matching column keeps an empty target.
    const QList<FormHandlerItem> items = ItemsForSample(sample, u(":"), {u("ID"), u("FirstName"), u("EMail")});
    EXPECT_EQ(items, QList<FormHandlerItem>({item("First Name", "FirstName"), item("E Mail", "EMail"), item("Comments", "")}));
    // An XML block counts even in lower case and after other text.
    EXPECT_TRUE(IsXmlReceipt(u("text <xml><a>1</a></xml>")));
    EXPECT_FALSE(IsXmlReceipt(sample));
}

// Receipts stored into the fixture's list, which gets a few more columns for them.
class FormHandlerStoreTest : public ListMaintenanceFixture
{
protected:
    // The extra columns are added through a separate named connection. Its QSqlDatabase handle
    // goes out of scope before removeDatabase, which Qt needs so that the connection is not still
    // in use when it is removed.
    void SetUp() override
    {
        ListMaintenanceFixture::SetUp();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("form-columns"));
            db.setDatabaseName(campaign->DatabaseFile);
            ASSERT_TRUE(db.open());
            QSqlQuery alter(db);
            for (const char *column : {"LastName TEXT", "City TEXT", "Notes TEXT", "Newsletter TEXT"})
                ASSERT_TRUE(alter.exec(u("ALTER TABLE \"Address List\" ADD COLUMN ") + u(column)));
        }
        QSqlDatabase::removeDatabase(u("form-columns"));
        // Activation, delimiter and items together make every push below parse colon-delimited
        // receipts into five columns.
        campaign->FormHandler.isActivated = true;
        campaign->FormHandler.Delimiter = u(":");
        StoreFormItems(campaign->FormHandler, {item("Email", "EmailAddress"), item("First name", "FirstName"), item("City", "City"),
                                               item("Newsletter", "Newsletter"), item("Comments", "Notes")});
    }

    // Returns what PushToAccess reports, which stays true even when nothing was stored. Callers
    // learn whether a record was written from the returned address, which is empty when no usable
    // address was found.
    bool push(const QString &text, QString *stored = nullptr)
    {
        FormHandler handler;
        handler.Message.MsgText = text;
        handler.Campaign = campaign.get();
        // The handler works on its own copy of the definition, so a test that changes the
        // campaign's items afterwards must push again to see the change.
        handler.FormHandlerDef = campaign->FormHandler;
        EXPECT_TRUE(handler.searchData());
        const bool ok = handler.PushToAccess();
        if (stored)
            *stored = handler.GetEmailAddress();
        return ok;
    }
    // Rows come back with their columns joined by "|", which is the form of every expected string
    // in these tests.
    QStringList all() { return rows(u("EmailAddress, FirstName, City, Newsletter, Notes, FileAs")); }

    ScriptedPrompts prompts;
};

TEST_F(FormHandlerStoreTest, EachDuplicateMode)
{
    struct Case {
        int mode;
        QStringList expected;
    };
    // The existing row has only an address and a first name. The added row shows that "yes" is
    // stored as "true" and that FileAs takes the address when the mail gives none.
    const QString existing = u("ann@example.org|Old||||");
    const QString added = u("Ann@Example.ORG|Ann|Leeds|true||Ann@Example.ORG");
    const QList<Case> cases = {
        {0, {existing}},
        {1, {existing, added}},
        {2, {added}},
        // Update keeps what the mail has no value for (the notes) and changes the rest.
        {3, {u("Ann@Example.ORG|Ann|Leeds|true|kept|Ann@Example.ORG")}},
    };
    for (const Case &c : cases) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("form-reset"));
            db.setDatabaseName(campaign->DatabaseFile);
            ASSERT_TRUE(db.open());
            QSqlQuery(db).exec(u("DELETE FROM \"Address List\""));
            QSqlQuery(db).exec(u("INSERT INTO \"Address List\" (EmailAddress, FirstName) VALUES ('ann@example.org', 'Old')"));
            // Notes are set only for mode 3, where the test checks that a value the mail lacks
            // survives the update.
            if (c.mode == 3)
                QSqlQuery(db).exec(u("UPDATE \"Address List\" SET Notes = 'kept'"));
        }
        QSqlDatabase::removeDatabase(u("form-reset"));
        campaign->HandleDuplicateMode = c.mode;
        QString stored;
        ASSERT_TRUE(push(u("Email: Ann@Example.ORG\r\nFirst name: Ann\r\nCity: Leeds\r\nNewsletter: yes\r\n"), &stored));
        EXPECT_EQ(all(), c.expected) << "mode " << c.mode;
        EXPECT_EQ(stored, u("Ann@Example.ORG"));
    }
    // A new address is added in every mode, and leaves the negative list.
    ASSERT_TRUE(AddToNegativeList(u("new@example.org"), campaign->ListName));
    campaign->HandleDuplicateMode = 0;
    ASSERT_TRUE(push(u("Email: new@example.org\r\nFirst name: New\r\n")));
    EXPECT_EQ(all().last(), u("new@example.org|New||||new@example.org"));
    EXPECT_TRUE(listed(campaign->ListName, SuppressionKind::Negative).isEmpty());
}

TEST_F(FormHandlerStoreTest, RecordsCanBeTheSameByAnotherColumn)
{
    addRows({u("pat@example.org"), u("kim@example.org")});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u("QSQLITE"), u("form-city"));
        db.setDatabaseName(campaign->DatabaseFile);
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(u("UPDATE \"Address List\" SET City = 'Leeds' WHERE EmailAddress = 'pat@example.org'"));
        QSqlQuery(db).exec(u("UPDATE \"Address List\" SET City = 'York' WHERE EmailAddress = 'kim@example.org'"));
    }
    QSqlDatabase::removeDatabase(u("form-city"));
    // Duplicates are judged by the City column here, named in lower case. In mode 3 Ann's receipt
    // with "Leeds" overwrites pat's row, which is why Ann's row stands first in the table.
    campaign->HandleDuplicateField = u("city");
    campaign->HandleDuplicateMode = 3;
    ASSERT_TRUE(push(u("Email: ann@example.org\r\nFirst name: Ann\r\nCity: Leeds\r\n")));
    // A value that only looks like a condition matches no record; no value matches none either.
    ASSERT_TRUE(push(u("Email: eve@example.org\r\nCity: x' OR '1'='1\r\n")));
    ASSERT_TRUE(push(u("Email: bo@example.org\r\nFirst name: Bo\r\n")));
    EXPECT_EQ(rows(u("EmailAddress, FirstName, City")),
              QStringList({u("ann@example.org|Ann|Leeds"), u("kim@example.org|Old|York"), u("eve@example.org||x' OR '1'='1"),
                           u("bo@example.org|Bo|")}));
    // In mode 2 "York" replaces kim's row, so the count stays at four and the newcomer comes last.
    campaign->HandleDuplicateMode = 2;
    ASSERT_TRUE(push(u("Email: cy@example.org\r\nCity: York\r\n")));
    EXPECT_EQ(rows(u("EmailAddress, City")).size(), 4);
    EXPECT_EQ(rows(u("EmailAddress, City")).last(), u("cy@example.org|York"));
}

TEST_F(FormHandlerStoreTest, AReceiptWithoutAUsableAddressStoresNothing)
{
    addRows({u("pat@example.org")});
    // No address, an empty one, one without "@", and one containing "±" are all rejected. Each
    // push still succeeds but returns an empty address.
    for (const char *text : {"First name: Nobody\r\nCity: Hull\r\n", "Email:\r\nFirst name: Blank\r\n",
                             "Email: not an address\r\nFirst name: Bad\r\n", "Email: a\u00B1b@example.org\r\nFirst name: Sep\r\n"}) {
        QString stored = u("unset");
        EXPECT_TRUE(push(u(text), &stored)) << text;
        EXPECT_TRUE(stored.isEmpty()) << text;
    }
    EXPECT_EQ(rows(), QStringList{u("pat@example.org|Old")});
}

TEST_F(FormHandlerStoreTest, HostileAndInternationalValuesAreStoredAsTheyCame)
{
    addRows({u("pat@example.org")});
    // Mode 1 always adds, so each value below lands in a new last row.
    campaign->HandleDuplicateMode = 1;
    // An unknown column in the definition is passed over, never written into a statement.
    StoreFormItems(campaign->FormHandler, {item("Email", "EmailAddress"), item("First name", "FirstName"), item("City", "City"),
                                           item("X", "City\" = 'x'; DROP TABLE \"Address List\"; --")});
    // Quotes, SQL fragments, a control character, Latin-1 symbols and letters outside Latin must
    // all round-trip unchanged through FirstName and City.
    const QStringList values = {
        u("O'Brien"),
        u("x'); DELETE FROM \"Address List\"; --"),
        u("' OR '1'='1"),
        u("a\u0001b\u00ACc\u00B0d\u00B1e\u00B2f\u00B3g\u00D0h\u00D1i"),
        u("Zoë Ørsted"),
        u("€ 100; paid"),
        u("Анна Каренина"),
        u("🎉 party"),
    };
    int n = 0;
    for (const QString &value : values) {
        const QString address = u("user%1@example.org").arg(++n);
        ASSERT_TRUE(push(u("Email: ") + address + u("\r\nFirst name: ") + value + u("\r\nCity: ") + value + u("\r\nX: y\r\n")))
            << value.toStdString();
        EXPECT_EQ(rows(u("FirstName, City")).last(), value + u("|") + value);
    }
    // One row per value plus pat's original row shows that nothing was deleted or dropped.
    EXPECT_EQ(rowCount(), values.size() + 1);
    EXPECT_EQ(rows().first(), u("pat@example.org|Old"));

    // Line breaks inside a value (an XML field) are kept too.
    campaign->FormHandler.Delimiter = u("XML");
    StoreFormItems(campaign->FormHandler, {item("mail", "EmailAddress"), item("note", "Notes")});
    // The value's CR LF is stored as a single line feed, which is what XML line-end handling
    // produces.
    ASSERT_TRUE(push(u("<XML><mail>notes@example.org</mail><note>line one\r\nline two</note></XML>")));
    EXPECT_EQ(rows(u("EmailAddress, Notes")).last(), u("notes@example.org|line one\nline two"));
}

// The inbox check's handler with a campaign whose subscription mail is parsed as a form,
// and items the delivery service collected from its sign-up page.
class FormSubscriptionTest : public FormHandlerStoreTest
{
protected:
    // The subject rule lists two alternatives separated by "|", and the tests below match each of
    // them: "Order 17" and "Sign-up".
    void SetUp() override
    {
        FormHandlerStoreTest::SetUp();
        receiveThroughNewsAccount();
        campaign->SubjectToSubscribe = u("Order|Sign-up");
    }
    // Clears the account registry that receiveThroughNewsAccount filled, so later tests start
    // without it.
    void TearDown() override { AllEmailAccounts().Clear(); }

    // Mirrors the inbox check: a message the handler does not find relevant is never processed,
    // and the call returns false for it.
    bool process(const QString &from, const QString &subject, const QString &text)
    {
        NelMessage message;
        message.MsgOrigAddress = from;
        message.MsgSubject = subject;
        message.MsgText = text;
        message.MsgTo = u("news@shop.example");
        message.OrigAccount = u("7");
        ClassifyingInboxHandler handler(campaigns);
        const MessageRelevance relevance = handler.IsRelevantMessage(message, 0);
        if (relevance.processType <= 0)
            return false;
        message.MessageProcessType = relevance.processType;
        message.RelevantFor = relevance.relevantFor;
        return handler.ProcessMessages({message});
    }
};

TEST_F(FormSubscriptionTest, AReceiptSubscribesTheAddressItNamesWithItsFields)
{
    ASSERT_TRUE(process(u("orders@webshop.example"), u("Order 17"),
                        u("Email: cid@example.org\r\nFirst name: Cid\r\nCity: Bath\r\nNewsletter: Yes\r\n")));
    // Without an address the receipt stores nothing, though it matched the rule.
    ASSERT_TRUE(process(u("orders@webshop.example"), u("Order 18"), u("First name: Nobody\r\n")));
    EXPECT_EQ(all(), QStringList{u("cid@example.org|Cid|Bath|true||cid@example.org")});
}

TEST_F(FormSubscriptionTest, ServiceItemsCarryTheirFields)
{
    // The form handler is switched off, so only the service's own field format fills the record.
    // The "unknown" field is dropped and the labels match regardless of case.
    campaign->FormHandler.isActivated = false;
    // As the service writes a posted form, from the account's own address.
    ASSERT_TRUE(process(u("news@shop.example"), u("Sign-up"),
                        u("email: dee@example.org\r\nFirst Name: Dee\r\ncity: Derby\r\nunknown: x\r\n")));
    EXPECT_EQ(all(), QStringList{u("dee@example.org|Dee|Derby|||dee@example.org")});
}

} // namespace
