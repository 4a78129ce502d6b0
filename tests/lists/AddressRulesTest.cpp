/*
 * Pins the address rules used for lists. CleanEmailAddress returns a cleaned address, the invalid
 * result "-1" or the blocked result; the file also covers the character test behind it, the first
 * bad character of a field name, address extraction from free text, and the reading of bounce
 * texts into a reason and a code. The cleaning is checked twice: against fixed cases, and against
 * a plainly written reference applied to every four-piece mix of a set of pieces, so a change to
 * the order of its steps shows up. Each table prints the failing input next to the mismatch.
 */
#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressRules, CleanEmailAddress)
{
    // Blocking comes before the character test, so a role word or a point at either end gives the
    // blocked result even where the address would also fail that test. The service's own mailbox
    // matches whole and regardless of case, and comes back unchanged.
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

// The order of the rules shows in these: role words are looked for before blanks go,
// only blanks (not tabs) go and only without a "<", and the character test skips the
// address's outer white space but not white space inside it.
TEST(AddressRules, CleanEmailAddressTrickyInputs)
{
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"", u"Blocked by Competitor Blocker"},
        {u"\t\r\n", u"Blocked by Competitor Blocker"},
        {u" ann@example.org ", u"ann@example.org"},
        {u"\tann@example.org\r\n", u"\tann@example.org\r\n"},            // outer tabs stay, untested
        {u"ann\t@example.org", u"-1"},
        {u"ann\r\n@example.org", u"-1"},
        {u"<ann@example.org> ", u"<ann@example.org> "},                 // with "<" blanks stay
        {u" <ann@example.org>", u" <ann@example.org>"},
        {u"a<nn @example.org", u"-1"},
        {u"a,b@c,d", u"a.b@c.d"},
        {u"a@b,", u"a@b."},                                             // the point comes after the end test
        {u"a@b,c", u"a@b.c"},
        {u" @example.org", u"-1"},
        {u"a@b", u"-1"},
        {u"a b@c.d", u"ab@c.d"},
        {u"s p a m@example.org", u"spam@example.org"},                  // role words are looked for first
        {u"ro ot@example.org", u"root@example.org"},
        {u"root @example.org", u"root@example.org"},
        {u"RooT@example.org", u"Blocked by Competitor Blocker"},
        {u"NoBody@example.org", u"Blocked by Competitor Blocker"},
        {u"ann.nothanks@example.org", u"Blocked by Competitor Blocker"},
        {u"nomail@example.org", u"Blocked by Competitor Blocker"},
        {u"NONE@example.org", u"Blocked by Competitor Blocker"},
        {u"nonentity@example.org", u"nonentity@example.org"},
        {u"fuckx@example.org", u"Blocked by Competitor Blocker"},
        {u"abus@example.org", u"abus@example.org"},
        {u"spa@example.org", u"spa@example.org"},
        {u"x@example.spam", u"Blocked by Competitor Blocker"},
        {u"No@example.org", u"Blocked by Competitor Blocker"},
        {u"ano@example.org", u"ano@example.org"},
        {u" no@example.org", u"no@example.org"},
        {u" .ann@example.org", u".ann@example.org"},                    // the point test sees the blank
        {u"ann@example.org .", u"Blocked by Competitor Blocker"},
        {u" .", u"Blocked by Competitor Blocker"},
        {u" spamcheck@skyvernd.local", u"Blocked by Competitor Blocker"},
        {u"SpamCheck@Skyvernd.Local", u"SpamCheck@Skyvernd.Local"},
        {u"ann\u00a0@example.org", u"-1"},                              // no-break space: 1252 code 160
        {u"\u00a0ann@example.org", u"\u00a0ann@example.org"},
        {u"ann\u2003@example.org", u"ann\u2003@example.org"},           // outside code page 1252
        {u"\u0130ann@example.org", u"\u0130ann@example.org"},           // longer when lower-cased
        {u"\U0001F600ann@example.org", u"\U0001F600ann@example.org"},
        {u"ann\u20ac@example.org", u"-1"},                              // 1252 code 128
        {u"a@b.c\u00e9", u"-1"},                                        // six characters
        {u"a@b\u00e9", u"-1"},                                          // five: no character test, no point
        {u"a@.\u00e9", u"a@.\u00e9"},
        {u"<>", u"-1"},
        {u"@", u"-1"},
        {u"a+b_c-d@e.f", u"a+b_c-d@e.f"},
        {u"a<b>@c.org", u"a<b>@c.org"},
    };
    for (const auto &[address, expected] : cases) {
        const QString text = QString::fromUtf16(address);
        EXPECT_EQ(CleanEmailAddress(text), QString::fromUtf16(expected)) << text.toStdString();
    }
}

// The rules as plainly written, one search each; the cleaning must answer as they do for
// every mix of the pieces that decide them.
QString plainCleanEmailAddress(const QString &address)
{
    // Everything the rules look for is searched in a lower-cased copy, so "RooT" or "NO@" counts,
    // while the returned address keeps the caller's case.
    const QString lower = address.toLower();
    if (lower == kSpamCheckMailbox)
        return address;
    // The words match anywhere in the text, so "nospam" is already covered by "spam". "root@" and
    // "none@" count only directly before the at sign, which is why "nonentity@" passes.
    const char *roleWords[] = {"abuse", "root@", "spam", "nospam", "nothanks", "nomail", "none@", "nobody", "fuck"};
    if (lower.trimmed().isEmpty() || lower.startsWith(QLatin1String("no@")) || lower.startsWith(QLatin1Char('.'))
        || lower.endsWith(QLatin1Char('.')))
        return kBlockedByCompetitorBlocker;
    for (const char *word : roleWords)
        if (lower.contains(QLatin1String(word)))
            return kBlockedByCompetitorBlocker;
    QString cleaned = address;
    // Only the space character goes, and only when no "<" is present, so a named form keeps its
    // blanks and tabs are left for the character test to judge.
    if (!cleaned.contains(QLatin1Char('<')))
        cleaned.remove(QLatin1Char(' '));
    // Commas become points after the end test, so "a@b," comes back as "a@b." instead of being
    // blocked.
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    if (HasInvalidCharacter(cleaned))
        return kInvalidAddressResult;
    // Three plain checks decide the shape: an at sign, a point anywhere and no leading at sign.
    if (cleaned.contains(QLatin1Char('@')) && cleaned.contains(QLatin1Char('.')) && !cleaned.startsWith(QLatin1Char('@')))
        return cleaned;
    return kInvalidAddressResult;
}

TEST(AddressRules, CleanEmailAddressAgreesWithThePlainRules)
{
    // Twenty pieces taken four at a time give 160,000 addresses. Neighbouring pieces can join into
    // the searched words ("spa" and "m", "NO" and "@"). They put blanks, tabs, commas and points
    // at either end, and bring in characters inside and outside code page 1252, plus one whose
    // lower-case form is longer, so positions in the lower-cased copy no longer line up with the
    // original.
    const char16_t *pieces[] = {u"",     u" ",      u"\t",     u",",  u".",   u"@",    u"<",     u"a",
                                u"NO",   u"o@",     u"spa",    u"m",  u"root", u"abuse", u"\u00a0", u"\u00f6",
                                u"\u2003", u"\u0130", u"x.org", u"spamcheck@skyvernd.local"};
    for (const char16_t *a : pieces)
        for (const char16_t *b : pieces)
            for (const char16_t *c : pieces)
                for (const char16_t *d : pieces) {
                    const QString address = QString::fromUtf16(a) + QString::fromUtf16(b) + QString::fromUtf16(c)
                        + QString::fromUtf16(d);
                    // ASSERT_EQ stops at the first disagreement, so a broken rule reports one
                    // address rather than thousands.
                    ASSERT_EQ(CleanEmailAddress(address), plainCleanEmailAddress(address)) << address.toStdString();
                }
}

TEST(AddressRules, InvalidCharactersOfAddressesAndFieldNames)
{
    // Text without an at sign and five-character text are not tested for characters. Outer white
    // space is skipped first, so the padded address below passes while a blank inside an address
    // fails.
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("a b c d e f")));   // no "@"
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("a b@c")));         // five characters
    EXPECT_TRUE(HasInvalidCharacter(QStringLiteral("a b@cd.org")));
    EXPECT_FALSE(HasInvalidCharacter(QStringLiteral("  first.last+tag@sub-domain.example.org  ")));
    // For field names, the first offending character is returned as text, and the result is empty
    // when there is none or the name is empty. Letters, digits, hyphen, underscore and question
    // mark are accepted; the at sign, blank, exclamation mark and é are not.
    const std::pair<const char *, const char *> names[] = {
        {"FirstName", ""}, {"E-mail_2", ""}, {"my@field", "@"}, {"Zip Code", " "}, {"a?b!c", "!"}, {"Caf\u00e9", "\u00e9"}, {"", ""},
    };
    for (const auto &[name, expected] : names)
        EXPECT_EQ(FirstInvalidCharacter(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

TEST(AddressRules, ExtractEmailAddresses)
{
    struct Case { const char *text; QStringList expected; };
    // Extraction keeps the first spelling of an address and drops later ones that differ only in
    // case. It splits on brackets, angle brackets, semicolons, blanks and commas, and keeps a
    // token without a point such as x@y. An at sign standing alone between blanks comes back,
    // while a text that is only an at sign gives nothing.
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
    // Codes are matched with their trailing blank, so "5530" falls to Other with 500. Texts
    // without a code get one from their wording, 451 is reported as 450, and when 421 and 550 both
    // appear the 550 reading wins even though 421 comes first.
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
