#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressRules, CleanEmailAddress)
{
    const std::pair<const char *, const char *> cases[] = {
        {"ann@example.org", "ann@example.org"},
        {" ann @ example.org", "ann@example.org"},                 // spaces go when there is no "<"
        {"Ann Lee <ann@example.org>", "-1"},                       // a name's blank is no address character
        {"ann@example,org", "ann@example.org"},                    // commas become points
        {"abuse@example.org", "Blocked by Competitor Blocker"},
        {"no@example.org", "Blocked by Competitor Blocker"},
        {"ann@example.org.", "Blocked by Competitor Blocker"},
        {".ann@example.org", "Blocked by Competitor Blocker"},
        {"root@example.org", "Blocked by Competitor Blocker"},
        {"nospam-ann@example.org", "Blocked by Competitor Blocker"},
        {"   ", "Blocked by Competitor Blocker"},
        {"a@b.c", "a@b.c"},                                        // five characters: no character test
        {"ab@cd", "-1"},                                           // five characters without a point
        {"ann@example", "-1"},
        {"@example.org", "-1"},
        {"ann(x)@example.org", "-1"},                              // "(" is not allowed
        {"ann!@example.org", "-1"},
        {"j\u00f6rg@example.org", "-1"},                           // 1252 code 246
        {"\u0436ann@example.org", "\u0436ann@example.org"},        // outside code page 1252: not tested
        {"SPAMCHECK@skyvernd.local", "SPAMCHECK@skyvernd.local"},  // the service's own mailbox passes
    };
    for (const auto &[address, expected] : cases)
        EXPECT_EQ(CleanEmailAddress(QString::fromUtf8(address)), QString::fromUtf8(expected)) << address;
}

TEST(AddressRules, InvalidCharactersOfAddressesAndFieldNames)
{
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("a b c d e f")));   // no "@"
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("a b@c")));         // five characters
    EXPECT_TRUE(HasInvalidCharacter(QStringLiteral("a b@cd.org")));
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("  first.last+tag@sub-domain.example.org  ")));
    const std::pair<const char *, const char *> names[] = {
        {"FirstName", ""}, {"E-mail_2", ""}, {"my@field", "@"}, {"Zip Code", " "}, {"a?b!c", "!"}, {"Caf\u00e9", "\u00e9"}, {"", ""},
    };
    for (const auto &[name, expected] : names)
        EXPECT_EQ(FirstInvalidCharacter(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

TEST(AddressRules, ExtractEmailAddresses)
{
    struct Case { const char *text; QStringList expected; };
    const Case cases[] = {
        {"Write to Ann@Example.org or ann@example.org, please", {QStringLiteral("Ann@Example.org")}},
        {"(bob@example.org) and <carol@example.net>", {QStringLiteral("bob@example.org"), QStringLiteral("carol@example.net")}},
        {"a lone @ here", {QStringLiteral("@")}},
        {"no address at all", {}},
        {"x@y", {QStringLiteral("x@y")}},
        {"first.last@sub.example.org;second_one@example.org", {QStringLiteral("first.last@sub.example.org"), QStringLiteral("second_one@example.org")}},
        {"@", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExtractEmailAddresses(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(AddressRules, BounceClassification)
{
    struct Case { const char *text; const char *reason; int code; };
    const Case cases[] = {
        {"550 5.1.1 user unknown", "Recipient unknown", 550},
        {"550 sorry, we do not relay", "Relay denied", 550},
        {"550 You must SMTP Authenticate", "Relay denied", 550},
        {"551 not local", "Recipient unknown", 551},
        {"553 recipient has been denied", "Recipient has been denied", 553},
        {"553 no", "Relay denied", 553},
        {"5530 rejected", "Other", 500},                            // "553" only counts with its blank
        {"554 Mailbox is FULL", "Mailbox is full", 554},
        {"554 account has been disabled", "Account has been disabled", 554},
        {"554 unknown host", "Unknown host", 554},
        {"554 rejected", "Recipient unknown", 554},
        {"421 Too many connections", "Too many connections", 421},
        {"421 try later", "Temporary failure of recipient account", 421},
        {"450 greylisted for 5 minutes", "Temporarily greylisted. Try again later", 450},
        {"450 busy", "Temporary failure of recipient account", 450},
        {"451 Error in processing", "User not found", 450},
        {"451 temporary greylist embargoed", "Temporarily greylisted. Try again later", 450},
        {"451 local error", "Temporary failure of recipient account", 450},
        {"Disk quota exceeded", "Mailbox is full", 554},
        {"The user unknown here", "Recipient unknown", 550},
        {"this email no longer works", "Email account deactivated", 550},
        {"Host unknown", "Unknown host", 500},
        {"Relaying denied", "Relaying denied", 450},
        {"something else entirely", "Other", 500},
        {"421 and also 550", "Recipient unknown", 550},
    };
    for (const auto &c : cases) {
        const BounceClass bounce = ClassifyBounce(QString::fromUtf8(c.text));
        EXPECT_EQ(bounce.reason, QString::fromUtf8(c.reason)) << c.text;
        EXPECT_EQ(bounce.code, c.code) << c.text;
    }
}

} // namespace
