/*
 * Checks the List-Unsubscribe header built from a campaign's list address and removal subject.
 * OneClickUnsubscribeLine puts a one-click URL placeholder ahead of a mailto target. The second
 * test checks that CreateEmailCode writes that line and the List-Unsubscribe-Post line after the
 * Subject line only for a delivery-service account.
 */
#include "MessageTestSupport.h"

#include "config/FollowUpList.h"
#include "messages/EmailCode.h"

namespace {

TEST(OneClickUnsubscribeLine, MailtoTargetIsTheListAddressWithTheRemovalSubject)
{
    struct Case { const char *address; const char *subject; const char *expected; };
    const Case cases[] = {
        {"list@example.org", "REMOVE", "List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:list@example.org?subject=REMOVE>"},
        // The subject is a URI query value: blanks, '&' and non-ASCII letters are escaped.
        {" list@example.org ", "Remove me & d\u00e9sabonner",
         "List-Unsubscribe: <[OneClickUnsubscribeURL]>, <mailto:list@example.org?subject=Remove%20me%20%26%20d%C3%A9sabonner>"},
        {"list@example.org", "", ""},
        {"", "REMOVE", ""},
        {"list@example.org>, <http://evil.example/", "REMOVE", ""},
    };
    for (const Case &c : cases) {
        FollowUpList campaign;
        campaign.SmtpEmailAddress = QString::fromUtf8(c.address);
        campaign.SubjectToUnsubscribe = QString::fromUtf8(c.subject);
        EXPECT_EQ(OneClickUnsubscribeLine(&campaign), QString::fromUtf8(c.expected)) << c.address << " | " << c.subject;
    }
    // No campaign means no line, not a crash.
    EXPECT_EQ(OneClickUnsubscribeLine(nullptr), QString());
}

class OneClickUnsubscribeInMessage : public MessageTest {};

// Only the delivery service fills the placeholder, so only its messages carry the lines.
TEST_F(OneClickUnsubscribeInMessage, ServiceMessagesCarryTheLinesAfterTheSubject)
{
    campaign->SmtpEmailAddress = QStringLiteral("list@example.org");
    campaign->SubjectToUnsubscribe = QStringLiteral("REMOVE");
    for (const QString &type : {kAccountTypeSkyvern, kAccountTypePop}) {
        KSTEmailMessage m = messageFor(nullptr);
        m.SetEmailAccount(Account(type));
        m.MsgSubject = QStringLiteral("Hello");
        m.MsgPlainText = QStringLiteral("Hi");
        const QString text = CreateEmailCode(m);
        // The expected result is computed from the type, so the same check shows the lines present
        // for the service account and absent for the POP account.
        EXPECT_EQ(text.contains(QStringLiteral("\r\nSubject: Hello\r\nList-Unsubscribe: <[OneClickUnsubscribeURL]>, "
                                               "<mailto:list@example.org?subject=REMOVE>\r\n"
                                               "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n")),
                  type == kAccountTypeSkyvern)
            << text.left(600).toStdString();
    }
}

} // namespace
