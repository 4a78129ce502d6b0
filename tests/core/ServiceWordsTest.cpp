/*
 * Checks the mapping between the ClientStatus, ServiceAnswer and ServiceVerb enums and their wire
 * texts. The first test walks each enum's range and requires every kind to decode back from its
 * own text. The second pins exact strings and near misses: case, a trailing full stop or a
 * trailing blank must each make the text decode to the fallback.
 */
#include "core/ServiceWords.h"

#include <QSet>

#include <gtest/gtest.h>

// The words are matched exactly as the service and the client have always written them:
// a near miss is not the word, and every kind has a text that decodes back to it.
TEST(ServiceWords, EveryKindHasOneTextThatDecodesBackToIt)
{
    // Collects the status texts, so the count after the loop shows that no two kinds share a text.
    QSet<QString> texts;
    // Starts past Other, the value decoding gives for unmatched text, and runs to
    // PasswordChangeFailed as the last kind checked.
    for (int i = int(ClientStatus::Other) + 1; i <= int(ClientStatus::PasswordChangeFailed); ++i) {
        const QString text = ClientStatusText(ClientStatus(i));
        EXPECT_FALSE(text.isEmpty()) << i;
        EXPECT_EQ(ClientStatusFromText(text), ClientStatus(i)) << text.toStdString();
        texts.insert(text);
    }
    // The loop runs PasswordChangeFailed minus Other times, so this count matches only when Other
    // is zero; for example, if PasswordChangeFailed were 20, twenty distinct texts are needed.
    EXPECT_EQ(texts.size(), int(ClientStatus::PasswordChangeFailed));
    // Unknown is the fallback answer and is skipped; answer texts are not checked for
    // distinctness.
    for (int i = int(ServiceAnswer::Unknown) + 1; i <= int(ServiceAnswer::Failed); ++i) {
        const QString text = ServiceAnswerText(ServiceAnswer(i));
        EXPECT_FALSE(text.isEmpty()) << i;
        EXPECT_EQ(ServiceAnswerFromText(text), ServiceAnswer(i)) << text.toStdString();
    }
    // Verbs start at Send with no fallback kind, since ServiceVerbFromText returns an optional.
    for (int i = int(ServiceVerb::Send); i <= int(ServiceVerb::CancelJob); ++i) {
        const QString text = ServiceVerbText(ServiceVerb(i));
        EXPECT_EQ(ServiceVerbFromText(text), ServiceVerb(i)) << text.toStdString();
    }
}

TEST(ServiceWords, WireTextsAndNearMisses)
{
    // Each case gives the answer and the status that the same text must decode to; Unknown and
    // Other mean no match.
    struct Case {
        const char *text;
        ServiceAnswer answer;
        ClientStatus status;
    };
    const Case cases[] = {
        {"Here are the Account Stats", ServiceAnswer::AccountStats, ClientStatus::Other},
        {"UseDiffServer", ServiceAnswer::UseDifferentServer, ClientStatus::Other},
        {"Email delivery failed", ServiceAnswer::DeliveryFailed, ClientStatus::Other},
        {"Report link issued", ServiceAnswer::ReportLinkIssued, ClientStatus::Other},
        // The subscriber answers are passed on as the client's status word by word.
        {"HereAreNewSubscribers", ServiceAnswer::NewSubscribers, ClientStatus::NewSubscribers},
        {"NoNewSubscribers", ServiceAnswer::NoNewSubscribers, ClientStatus::NoNewSubscribers},
        // The status adds a full stop the answer does not have.
        {"Report retrieval failed", ServiceAnswer::ReportRetrievalFailed, ClientStatus::Other},
        {"Report retrieval failed.", ServiceAnswer::Unknown, ClientStatus::ReportRetrievalFailed},
        {"Failed", ServiceAnswer::Failed, ClientStatus::Other},
        {"Failed.", ServiceAnswer::Unknown, ClientStatus::Failed},
        {"Transmission failed.", ServiceAnswer::Unknown, ClientStatus::TransmissionFailed},
        {"Transmission failed", ServiceAnswer::Unknown, ClientStatus::Other},
        {"Invalid Login", ServiceAnswer::Unknown, ClientStatus::InvalidLogin},
        {"invalid login", ServiceAnswer::Unknown, ClientStatus::Other},
        {"Error ", ServiceAnswer::Unknown, ClientStatus::Other},
        {"here are the account stats", ServiceAnswer::Unknown, ClientStatus::Other},
        {"", ServiceAnswer::Unknown, ClientStatus::Other},
    };
    // Both decoders see every text, so a text meant for one is also shown to miss the other.
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(ServiceAnswerFromText(text), c.answer) << c.text;
        EXPECT_EQ(ClientStatusFromText(text), c.status) << c.text;
    }
    // The wire text for this verb is abbreviated rather than spelled as its enum name.
    EXPECT_EQ(ServiceVerbText(ServiceVerb::RetrievePassword), QStringLiteral("RetrievePwd"));
    // Verb decoding is case-sensitive and gives an empty optional when nothing matches.
    EXPECT_FALSE(ServiceVerbFromText(u"send").has_value());
}
