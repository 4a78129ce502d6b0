/*
 * Tests TestMessageRequest, the form for one test message, and its send through frmEmailDelivery.
 * A request takes its field names and defaults from the campaign, offers the last address sent to,
 * and builds a one-record recipient from the form. ConfirmSend checks the address for validity and
 * against the negative and bounced lists, asking through the recorded prompts, and remembers the
 * address. Send shows the form through a callback until an address is accepted or the user stops,
 * then hands the record to the engine, whose service client is scripted here.
 */
#include "DeliveryTestSupport.h"

#include "delivery/TestMessageRequest.h"
#include "lists/SuppressionLists.h"

#include <QFile>

namespace {

class TestMessageRequestTest : public DeliveryFixture
{
protected:
    void SetUp() override
    {
        DeliveryFixture::SetUp();
        // The form's field names and their order come from this column list.
        campaign->DatabaseTableList = {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")};
        // EmailAddress empty, FirstName "Friend", City without a stored default.
        campaign->DefaultValues = QString(kEmptyDefaultValue) + kDefaultValueEnd + QStringLiteral("Friend") + kDefaultValueEnd;
    }

    void listAddress(SuppressionKind kind, const QString &address)
    {
        // Appends one entry in the list file's quoted, semicolon-prefixed form, ended by CRLF, so
        // the address counts as listed.
        QFile file(SuppressionListPath(campaign->ListName, kind));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("\";" + address.toLatin1() + "\"\r\n");
    }

    // Returns the address last sent to, which a new request offers first.
    static QString lastAddress() { return GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("TestAddress")); }
};

TEST_F(TestMessageRequestTest, FormTakesTheCampaignsFieldsAndDefaultsAndTheRecordCarriesTheTestAddress)
{
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("TestAddress"), QStringLiteral("last@example.org"));
    TestMessageRequest request(campaign);
    // A new request starts from the saved TestAddress.
    EXPECT_EQ(request.Address(), QStringLiteral("last@example.org"));
    // SetDefault rejects an empty name list, whatever default text it is given.
    EXPECT_FALSE(request.SetDefault({}, QStringLiteral("x") + kDefaultValueEnd)) << "no field names, no form";
    ASSERT_TRUE(request.SetDefaultFromCampaign());
    EXPECT_EQ(request.FieldNames(), campaign->DatabaseTableList);
    // The default text gives EmailAddress an empty value and FirstName "Friend". City has no
    // stored default and is empty too.
    EXPECT_EQ(request.Values(), (QStringList{QString(), QStringLiteral("Friend"), QString()}));

    request.SetValue(2, QStringLiteral("Leeds"));
    // An index past the three fields is ignored and does not grow the form.
    request.SetValue(7, QStringLiteral("ignored"));
    request.SetAddress(QStringLiteral("tess@example.org"));
    // BuildRecord puts the test address into EmailAddress in place of the form's empty value.
    auto record = request.BuildRecord();
    ASSERT_EQ(record->Count(), 3);
    EXPECT_EQ(record->myFields.item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("tess@example.org"));
    EXPECT_EQ(record->myFields.item(QStringLiteral("FirstName"))->Text(), QStringLiteral("Friend"));
    EXPECT_EQ(record->myFields.item(QStringLiteral("City"))->Text(), QStringLiteral("Leeds"));

    // A list whose columns lack the address field still gets one for the test address.
    ASSERT_TRUE(request.SetDefault({QStringLiteral("FirstName")}, QString()));
    record = request.BuildRecord();
    ASSERT_EQ(record->Count(), 2);
    EXPECT_EQ(record->myFields.item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("tess@example.org"));
}

TEST_F(TestMessageRequestTest, EachAddressIsRememberedOnceWhateverItsCase)
{
    // The addresses differ only in case or are blank, so only two distinct addresses are
    // remembered.
    for (const char *address : {"Tess@Example.org", "tess@example.org", "bob@example.org", "  ", "TESS@EXAMPLE.ORG"}) {
        TestMessageRequest request(campaign);
        request.SetAddress(QString::fromLatin1(address));
        request.ConfirmSend();
    }
    // The list keeps the first spelling seen, joins entries with |, ends with one more |, and
    // leaves out the blank address.
    EXPECT_EQ(GetSetting(kProductName, QStringLiteral("TestAdrs"), QStringLiteral("Adres")),
              QStringLiteral("Tess@Example.org|bob@example.org|"));
    EXPECT_EQ(TestMessageRequest::RememberedAddresses(), (QStringList{QStringLiteral("Tess@Example.org"), QStringLiteral("bob@example.org")}));
    // TestAddress, in contrast, takes the latest spelling confirmed.
    EXPECT_EQ(lastAddress(), QStringLiteral("TESS@EXAMPLE.ORG"));
}

TEST_F(TestMessageRequestTest, ListedAndInvalidAddressesAreOfferedBackBeforeAnythingIsSent)
{
    const QString negativeText =
        QStringLiteral("The email address 'tess@example.org' is listed as negative. Would you like to remove it from the negative list?");
    const QString bouncedText =
        QStringLiteral("The email address 'tess@example.org' is listed as bounced. Would you like to remove it from the negative list?");
    using Outcome = TestMessageRequest::Outcome;
    struct Case {
        const char *name;
        bool negative, bounced;
        const char *address;
        std::vector<PromptAnswer> answers;
        Outcome outcome;
        QStringList texts;
        bool negativeAfter, bouncedAfter;
    };
    // Yes removes the address from the list just asked about and lets the send go on. No and
    // Cancel keep the address and show the form again. With both lists, the negative one is asked
    // about first. An invalid address is refused without a question, and a blank one ends the
    // request.
    const Case cases[] = {
        {"deliverable", false, false, "tess@example.org", {}, Outcome::Send, {}, false, false},
        {"negative, removed", true, false, "tess@example.org", {PromptAnswer::Yes}, Outcome::Send, {negativeText}, false, false},
        {"negative, kept", true, false, "tess@example.org", {PromptAnswer::No}, Outcome::AskAgain, {negativeText}, true, false},
        {"negative, cancelled", true, false, "tess@example.org", {PromptAnswer::Cancel}, Outcome::AskAgain, {negativeText}, true, false},
        {"bounced, removed", false, true, "tess@example.org", {PromptAnswer::Yes}, Outcome::Send, {bouncedText}, false, false},
        {"bounced, kept", false, true, "tess@example.org", {PromptAnswer::No}, Outcome::AskAgain, {bouncedText}, false, true},
        {"both, removed", true, true, "tess@example.org", {PromptAnswer::Yes, PromptAnswer::Yes}, Outcome::Send, {negativeText, bouncedText}, false, false},
        {"invalid", false, false, "tess.example.org", {}, Outcome::AskAgain,
         {QStringLiteral("The email address 'tess.example.org' is invalid. Please enter a correct email address.")}, false, false},
        {"empty", false, false, " ", {}, Outcome::End, {}, false, false},
    };
    const QString address = QStringLiteral("tess@example.org");
    for (const Case &c : cases) {
        QFile::remove(SuppressionListPath(campaign->ListName, SuppressionKind::Negative));
        QFile::remove(SuppressionListPath(campaign->ListName, SuppressionKind::Bounced));
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("TestAddress"), QStringLiteral("before@example.org"));
        if (c.negative)
            listAddress(SuppressionKind::Negative, address);
        if (c.bounced)
            listAddress(SuppressionKind::Bounced, address);
        // Only the prompts shown during this case are compared.
        const qsizetype shownBefore = prompts.texts().size();
        for (PromptAnswer a : c.answers)
            prompts.queueAnswer(a);

        TestMessageRequest request(campaign);
        request.SetAddress(QString::fromLatin1(c.address));
        EXPECT_EQ(request.ConfirmSend(), c.outcome) << c.name;
        EXPECT_EQ(prompts.texts().mid(shownBefore), c.texts) << c.name;
        EXPECT_EQ(IsOnNegativeList(address, campaign->ListName), c.negativeAfter) << c.name;
        EXPECT_EQ(IsOnBouncedList(address, campaign->ListName), c.bouncedAfter) << c.name;
        // Only an address that is sent to becomes the one offered next time.
        EXPECT_EQ(lastAddress(), c.outcome == Outcome::Send ? address : QStringLiteral("before@example.org")) << c.name;
    }
}

class TestMessageSendTest : public TestMessageRequestTest
{
protected:
    void SetUp() override
    {
        TestMessageRequestTest::SetUp();
        engine.SetIntervals(DeliveryIntervals{5, 5, 5, 1, 0, 0});
        // Each client the engine asks for talks to a scripted socket. The socket records each
        // command name and answers TestMessageStatus with a status result and any other command
        // with a successful delivery, both for job T1.
        engine.SetServiceClientFactory([this] {
            auto socket = std::make_unique<ScriptedServiceSocket>([this](const QStringList &fields) {
                commands.append(fields.value(0));
                if (fields.value(0) == QStringLiteral("TestMessageStatus"))
                    return ServiceAnswer(QStringLiteral("TestMessageStatusResult"), [](SVXMLResponse &r) {
                        r.MaxMails = QStringLiteral("250");
                        r.MessageToUser = QStringLiteral("OK");
                        r.UserEmail = QStringLiteral("tess@example.org");
                        r.JobID = QStringLiteral("T1");
                    });
                return ServiceAnswer(QStringLiteral("Email delivery successful"), [](SVXMLResponse &r) { r.JobID = QStringLiteral("T1"); });
            });
            auto *client = new frmTidemark(std::move(socket), std::make_unique<FakeServerLookup>());
            client->SetServerToUse(QStringLiteral("svc.example:1023"));
            return client;
        });
        message->MsgSubject = QStringLiteral("Test for [FirstName]");
        message->MsgPlainText = QStringLiteral("Hi [FirstName]");
        // The message starts with a sending account; one test clears it.
        message->EmailAccount = account->ID;
    }

    // The engine under test; its recipient buffer and view are read after a send.
    frmEmailDelivery engine;
    std::shared_ptr<FollowUpMail> message = std::make_shared<FollowUpMail>();
    QStringList commands, statusBar;
};

TEST_F(TestMessageSendTest, AnInvalidAddressShowsTheFormAgainAndTheCorrectedOneIsSent)
{
    QStringList shownAddresses;
    const QStringList typed = {QStringLiteral("tess@example"), QStringLiteral("tess@example.org")};
    // Runs each time the form is shown. It records the address offered, types the next entry and
    // sets FirstName, and returns true, which stands for pressing send.
    auto editForm = [&](TestMessageRequest &request) {
        shownAddresses.append(request.Address());
        request.SetAddress(typed.value(shownAddresses.size() - 1));
        request.SetValue(1, QStringLiteral("Tess"));
        return true;
    };
    TestMessageRequest request(campaign);
    ASSERT_TRUE(request.Send(engine, message, editForm, [&](const QString &text) { statusBar.append(text); }));

    // Only the invalid entry raises a prompt; the corrected address is sent without another
    // question.
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("The email address 'tess@example' is invalid. Please enter a correct email address.")});
    EXPECT_EQ(shownAddresses, (QStringList{QString(), QStringLiteral("tess@example")})) << "the second showing keeps what was typed";
    EXPECT_EQ(statusBar, (QStringList{QStringLiteral("Sending test message to 'tess@example.org'..."), QStringLiteral("Send Mail ")}));
    // The send goes out first and is followed by a TestMessageStatus query.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("Send"), QStringLiteral("TestMessageStatus")}));
    EXPECT_EQ(engine.RecipientCount(), 1);
    // The buffer holds the address and the form's values in column order, each ended by a
    // semicolon; City is empty.
    EXPECT_EQ(engine.RecipientBuffer(), QStringLiteral("tess@example.org;Tess;"));
    // After the send, the view shows the sent status and hides the progress, continue and pause
    // controls.
    EXPECT_EQ(engine.View().status, QStringLiteral("Status: Your test email has been sent to"));
    EXPECT_FALSE(engine.View().progressVisible);
    EXPECT_FALSE(engine.View().continueVisible);
    EXPECT_FALSE(engine.View().pauseVisible);
    EXPECT_EQ(lastAddress(), QStringLiteral("tess@example.org"));
}

TEST_F(TestMessageSendTest, NothingIsSentWithoutAnAccountAFormOrAnAddress)
{
    int forms = 0;
    // Clears the address and presses send.
    auto sendPressed = [&](TestMessageRequest &request) {
        ++forms;
        request.SetAddress(QString());
        return true;
    };
    auto cancelPressed = [&](TestMessageRequest &) {
        ++forms;
        return false;
    };

    // Without an account, the request stops before the form is shown.
    message->EmailAccount = 0;
    EXPECT_FALSE(TestMessageRequest(campaign).Send(engine, message, sendPressed));
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("Please select a FROM email account before sending a test message.")});
    EXPECT_EQ(forms, 0);

    message->EmailAccount = account->ID;
    // Cancelling the form, or sending with an empty address, shows the form once and then stops.
    EXPECT_FALSE(TestMessageRequest(campaign).Send(engine, message, cancelPressed));
    EXPECT_FALSE(TestMessageRequest(campaign).Send(engine, message, sendPressed)) << "an empty address ends the test";
    EXPECT_EQ(forms, 2);
    // With no columns there is no form, so the callback is not called.
    campaign->DatabaseTableList.clear();
    EXPECT_FALSE(TestMessageRequest(campaign).Send(engine, message, sendPressed)) << "a list without fields has no form";
    EXPECT_EQ(forms, 2);
    // None of the refused tests reaches the service, and only the missing-account prompt was
    // shown.
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_EQ(prompts.texts().size(), 1);
}

} // namespace
