/*
 * Table tests for message classification: rule matching on subjects and To lines, clean-up and
 * plausibility checks of sender addresses, the stored badmail word list, and which campaigns an
 * incoming message concerns in each processing mode. RelevanceTest builds three campaigns, two
 * with subject rules and one with only a keyword list and a To rule, and classifies synthetic
 * messages made from a subject, text, To line and delivery report.
 */
#include "TempHome.h"

#include "core/Settings.h"
#include "inbox/MessageClassifier.h"

#include <gtest/gtest.h>

namespace {

QString u(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(MessageClassifierTest, RuleMatchTable)
{
    struct Case {
        const char *value, *rule;
        bool matches;
    };
    // Empty or "*" matches anything and "[blank]" matches only empty values; "|" separates
    // alternatives, and empty alternatives match nothing, so "||" matches nothing. Matching
    // ignores case, works on whole words or phrases, and handles accented and Cyrillic text.
    const Case cases[] = {
        {"anything", "", true},
        {"anything", " * ", true},
        {"", "[blank]", true},
        {"someone", "[blank]", false},
        {"Please SUBSCRIBE me", "subscribe|join", true},
        {"I want to JOIN", "subscribe|join|", true},
        // Keywords are words: a removal never reads as a subscription.
        {"Unsubscribe me", "subscribe", false},
        {"Re: Subscribe News", "Subscribe News", true},
        {"Remove Newsletter", "Remove News", false},
        {"remove news!", "Remove News", true},
        {"Café crème abonnieren", "crème", true},
        {"Подписка на новости", "подписка", true},
        {"nothing here", "subscribe|join", false},
        {"a|b", "||", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesRule(u(c.value), u(c.rule)), c.matches) << c.value << " / " << c.rule;

    // A To rule is part of an address: it matches inside the To text.
    EXPECT_TRUE(MatchesToRule(u("News <news-subscribe@example.com>"), u("subscribe@")));
    // "[blank]" also applies to an empty To line.
    EXPECT_TRUE(MatchesToRule(u(""), u("[blank]")));
    EXPECT_FALSE(MatchesToRule(u("news@example.com"), u("join@")));
}

TEST(MessageClassifierTest, SenderAddressCleanUpAndPlausibility)
{
    struct Clean {
        const char *address, *name, *expected;
    };
    // Surrounding spaces are trimmed and an "SMTP:" prefix is dropped in either case; when the
    // address is empty it is taken from the angle brackets in the name, and angle brackets in the
    // address itself are stripped the same way.
    const Clean cleanups[] = {
        {"SMTP:joe@example.com", "", "joe@example.com"},
        {"smtp:joe@example.com", "", "joe@example.com"},
        // Only the leading prefix goes; a domain holding SMTP stays whole.
        {"joe@smtp.example.com", "", "joe@smtp.example.com"},
        {"smtpuser@example.com", "", "smtpuser@example.com"},
        {"", "Joe Bloggs <joe@example.com>", "joe@example.com"},
        {"  ann@example.org ", "Ann", "ann@example.org"},
        {"Demo Shop <demo@example.org>", "", "demo@example.org"},
    };
    for (const Clean &c : cleanups)
        EXPECT_EQ(CleanSenderAddress(u(c.address), u(c.name)), u(c.expected)) << c.address;

    struct Plausible {
        const char *address;
        bool plausible;
    };
    // Non-ASCII local parts and domains, apostrophes and emoji are accepted; a domain without a
    // dot, an empty local part, a trailing dot, a double "@", and values carrying ";", quotes,
    // line breaks, SQL text or the other listed characters are rejected.
    const Plausible addresses[] = {
        {"joe@example.com", true},
        {"o'brien@example.ie", true},
        {"zoë@exämple.de", true},
        {"ёлка@пример.рф", true},
        {"😀@example.com", true},
        {"a@b", false},
        {"@example.com", false},
        {"joe@example.", false},
        {"joe@@example.com", false},
        {"a;victim@example.com", false},
        {"joe@example.com\";victim@example.com", false},
        {"joe@example.com\r\nBcc: x@y.z", false},
        {"joe\u00B1OR\u00B1@example.com", false},
        {"joe\u00B2@example.com", false},
        {"joe@example.com' OR '1'='1", false},
    };
    for (const Plausible &c : addresses)
        EXPECT_EQ(IsPlausibleAddress(u(c.address)), c.plausible) << c.address;
}

TEST(MessageClassifierTest, BadmailWordsTheDialogEditsTakeEffectOnceStored)
{
    TempHome home;
    // Until stored, the check reads the seven default words; the dialog offers five more.
    EXPECT_FALSE(IsBadMailSubject(u("Mail delivery failed"), BadmailWords()));
    EXPECT_EQ(BadmailWordsForEditing().size(), 12);
    // One added entry holds a ";" and one holds only spaces: the count goes from 12 to 13, so the
    // blank entry is dropped, and the setting text shows the ";" stored as a space, since ";"
    // separates stored words.
    StoreBadmailWords(BadmailWordsForEditing() + QStringList{u("Zustellung fehlgeschlagen; sofort"), u("  ")});
    EXPECT_TRUE(IsBadMailSubject(u("Mail delivery failed"), BadmailWords()));
    // Matching ignores case; the subject's double space lines up with the stored one.
    EXPECT_TRUE(IsBadMailSubject(u("Zustellung FEHLGESCHLAGEN  sofort"), BadmailWords()));
    EXPECT_EQ(BadmailWordsForEditing().size(), 13);
    // Stored words are joined with ";" and end with one; the new word follows the last word
    // offered for editing.
    EXPECT_TRUE(GetSetting(kProductName, u("Main"), u("Badmail")).endsWith(u("delivery failure;Zustellung fehlgeschlagen  sofort;")));
}

class RelevanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The first two campaigns' subjects share a prefix, which the cases below use to show that
        // a shorter rule does not match a longer word.
        add(u("News"), u("Subscribe News"), u("Remove News"));
        add(u("Newsletter"), u("Subscribe Newsletter"), u("Remove Newsletter"));
        add(u("Café"), QString(), QString());
        // item(2) is the third campaign added, the one with no subject rules, as the keyword case
        // below confirms.
        campaigns.item(2)->SubscribeMessageKeywords = u("join|abonnieren");
        campaigns.item(2)->UnsubscribeToLine = u("leave@");
    }
    void add(const QString &name, const QString &subscribe, const QString &remove)
    {
        auto campaign = std::make_shared<FollowUpList>();
        campaign->ListName = name;
        campaign->SubjectToSubscribe = subscribe;
        campaign->SubjectToUnsubscribe = remove;
        campaigns.Add(campaign, name);
    }
    MessageRelevance classify(const char *subject, const char *text, const char *to, int mode, const char *report = "")
    {
        NelMessage message;
        message.MsgSubject = u(subject);
        message.MsgText = u(text);
        message.MsgTo = u(to);
        message.DeliveryReport = u(report);
        // Each call builds a classifier over the campaigns with the default badmail words and
        // classifies the message in the given mode.
        return MessageClassifier(campaigns, kDefaultBadmailWords).Classify(message, mode);
    }

    CampaignCollection campaigns;
};

TEST_F(RelevanceTest, RequestsConcernOnlyTheCampaignsWhoseRulesMatch)
{
    struct Case {
        const char *subject, *text, *to;
        int mode;
        int type;
        const char *relevantFor;
    };
    // processType is 1 when any campaign is concerned and 0 otherwise; relevantFor lists name and
    // type pairs, each ended by "|", where a subscribe request gives type 2 and a removal type 3.
    // Mode 3 drops the removal case shown, and modes 2 and 4 drop the subscription case shown.
    const Case cases[] = {
        {"Subscribe News", "", "", 0, 1, "News|2|"},
        {"Re: subscribe newsletter", "", "", 0, 1, "Newsletter|2|"},
        // The prefix campaign: "Remove News" is not found in "Remove Newsletter".
        {"Remove Newsletter", "", "", 0, 1, "Newsletter|3|"},
        {"Remove News", "", "", 0, 1, "News|3|"},
        // Without the keyword the mail means nothing to any campaign.
        {"Hello there", "just saying hi", "", 0, 0, ""},
        {"Hello", "I'd like to join, merci", "", 0, 1, "Café|2|"},
        {"Hello", "bye", "Leave <leave@example.com>", 0, 1, "Café|3|"},
        // Modes keep one kind only.
        {"Remove News", "", "", 3, 0, ""},
        {"Subscribe News", "", "", 4, 0, ""},
        {"Subscribe News", "", "", 2, 0, ""},
    };
    for (const Case &c : cases) {
        const MessageRelevance relevance = classify(c.subject, c.text, c.to, c.mode);
        EXPECT_EQ(relevance.processType, c.type) << c.subject << " mode " << c.mode;
        EXPECT_EQ(relevance.relevantFor, u(c.relevantFor)) << c.subject << " mode " << c.mode;
    }
}

TEST_F(RelevanceTest, BouncesConcernEveryCampaignInTheirModesOnly)
{
    // A bounce names every campaign with type 6, in the order they were added; modes 0 and 2 keep
    // it, while modes 3 and 4 do not.
    const char *everyCampaign = "News|6|Newsletter|6|Café|6|";
    EXPECT_EQ(classify("Undeliverable: Subscribe News", "", "", 0).relevantFor, u(everyCampaign));
    EXPECT_EQ(classify("Undeliverable: Subscribe News", "", "", 2).processType, 6);
    EXPECT_EQ(classify("Undeliverable: Subscribe News", "", "", 4).processType, 0);
    EXPECT_EQ(classify("Undeliverable: Subscribe News", "", "", 3).processType, 0);
    // A delivery report makes a bounce whatever its subject says.
    EXPECT_EQ(classify("Delivery Status Notification (Delay)", "", "", 0, "Final-Recipient: rfc822; a@b.example\n").processType, 6);
    // An auto-reply is no bounce.
    EXPECT_EQ(classify("Out of Office: Subscribe News", "I am away", "", 2).processType, 0);
}

} // namespace
