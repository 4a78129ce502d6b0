/*
 * Checks the per-campaign suppression lists, the log of invalid addresses, the competitor blocker
 * and EmailAddressChecker against files written into a temporary data folder. Each test first
 * writes list files in their exact byte form, then calls the list functions or a checker and
 * compares the results or the rewritten files byte for byte. A checker must get Prepare, with a
 * campaign and an optional mailing, before CheckEmailAddress, and IsDeliverable describes the
 * address checked last. Several tests also expect that no prompt was shown, while an unreadable
 * list must show exactly one.
 */
#include "lists/EmailAddressChecker.h"
#include "lists/InvalidAddressLog.h"
#include "lists/SuppressionLists.h"

#include "config/KSTMailing.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <random>

namespace {

// Fixture whose tests all work on the "News" campaign, so the list files they touch are named News
// plus the list kind plus ".txt".
class SuppressionListsTest : public DataFolderTest
{
protected:
    // Writes raw bytes rather than text, so each test controls the quoting, the CRLF line ends and
    // the encoding that the list readers see.
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(home.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // An unreadable file yields "<missing>" instead of an empty array, so a file that was never
    // written cannot pass as an empty list.
    QByteArray readFile(const QString &name)
    {
        QFile file(home.file(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Collects the texts of any prompts the code under test shows; an empty collection means
    // nothing was shown.
    ScriptedPrompts prompts;
    const QString campaign = QStringLiteral("News");
};

TEST_F(SuppressionListsTest, MembershipIsPerEntryAndIgnoresCase)
{
    writeFile(QStringLiteral("NewsNegative.txt"), "\";bob@x.com\"\r\n\";ann@y.org;Carl@Z.net\"\r\n");
    const std::pair<const char *, bool> cases[] = {
        {"bob@x.com", true}, {"Bob@X.com", true}, {"ann@y.org", true}, {"carl@z.net", true},
        {"bob@x.co", false}, {"ob@x.com", false}, {"bob@x.com.au", false}, {"", false},
    };
    for (const auto &[address, listed] : cases)
        EXPECT_EQ(IsOnNegativeList(QString::fromUtf8(address), campaign), listed) << address;
    EXPECT_FALSE(IsOnBouncedList(QStringLiteral("bob@x.com"), campaign)) << "a missing file is an empty list";
    EXPECT_EQ(ReadNegativeList(campaign), QStringLiteral(";bob@x.com;ann@y.org;Carl@Z.net"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(SuppressionListsTest, AddAndRemoveRoundTrips)
{
    EXPECT_TRUE(AddToNegativeList(QStringLiteral("bob@x.com"), campaign));
    EXPECT_TRUE(AddToNegativeList(QStringLiteral("ann@y.org"), campaign));
    // Each add to the negative list becomes its own quoted line.
    EXPECT_EQ(readFile(QStringLiteral("NewsNegative.txt")), QByteArray("\";bob@x.com\"\r\n\";ann@y.org\"\r\n"));
    // Removing ignores case and drops the line that held the entry.
    EXPECT_TRUE(RemoveFromNegativeList(QStringLiteral("BOB@x.com"), campaign));
    EXPECT_EQ(readFile(QStringLiteral("NewsNegative.txt")), QByteArray("\";ann@y.org\"\r\n"));
    // Removing an absent entry, or removing from a campaign with no file, still reports success.
    EXPECT_TRUE(RemoveFromNegativeList(QStringLiteral("nobody@x.com"), campaign));
    EXPECT_TRUE(RemoveFromNegativeList(QStringLiteral("bob@x.com"), QStringLiteral("Missing")));

    EXPECT_TRUE(AddToUnverifiedList(QStringLiteral("new@x.com"), campaign));
    // A second add that differs only in case is dropped. The unverified list, unlike the negative
    // one, gathers its entries on one line.
    EXPECT_TRUE(AddToUnverifiedList(QStringLiteral("NEW@x.com"), campaign));
    EXPECT_TRUE(AddToUnverifiedList(QStringLiteral("j\u00f6rg@x.com"), campaign));
    // The file holds the non-ASCII letter as the single byte 0xF6, not as UTF-8, and the uppercase
    // lookup below still matches it.
    EXPECT_EQ(readFile(QStringLiteral("NewsUnverified.txt")), QByteArray("\";new@x.com;j\xf6rg@x.com\"\r\n"));
    EXPECT_TRUE(IsOnUnverifiedList(QStringLiteral("J\u00d6RG@x.com"), campaign));
    EXPECT_TRUE(RemoveFromUnverifiedList(QStringLiteral("new@x.com"), campaign));
    EXPECT_EQ(ReadUnverifiedList(campaign), QStringLiteral(";j\u00f6rg@x.com"));
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(SuppressionListsTest, RemovingFromTheBouncedListAlsoClearsTheLog)
{
    writeFile(QStringLiteral("NewsBounced.txt"), "\";gone@x.com;kept@x.com\"\r\n");
    RecordInvalidAddress(QStringLiteral("gone@x.com"), QStringLiteral("550 user unknown"));
    // The log turns the SMTP reply "550 user unknown" into the reason "Recipient unknown".
    EXPECT_EQ(IsBadAddress(QStringLiteral("gone@x.com")), QStringLiteral("Recipient unknown"));
    // Unlike the other removers, this one reports its result as the string "True". The next lines
    // show that it removed both the list entry and the log record.
    EXPECT_EQ(RemoveFromBouncedList(QStringLiteral("gone@x.com"), campaign), QStringLiteral("True"));
    EXPECT_EQ(readFile(QStringLiteral("NewsBounced.txt")), QByteArray("\";kept@x.com\"\r\n"));
    EXPECT_EQ(IsBadAddress(QStringLiteral("gone@x.com")), QString());
}

TEST_F(SuppressionListsTest, InvalidAddressLogRecordsOnceAndNeverSplicesTheAddress)
{
    EXPECT_EQ(IsBadAddress(QStringLiteral("a@x.com")), QString()) << "no log file yet";
    EXPECT_FALSE(QFileInfo::exists(InvalidAddressLog::Path()));
    RecordInvalidAddress(QStringLiteral("a@x.com"), QStringLiteral("554 mailbox is full"));
    // The same address in another case replaces the first record, so the reason reported
    // afterwards comes from the second reply.
    RecordInvalidAddress(QStringLiteral("A@X.com"), QStringLiteral("550 user unknown"));
    InvalidAddressLog log;
    ASSERT_TRUE(log.Open(false));
    EXPECT_EQ(log.LoadAll().size(), 1) << "recording again updates the record";
    EXPECT_EQ(IsBadAddress(QStringLiteral("a@x.com")), QStringLiteral("Recipient unknown"));

    const QString hostile = QStringLiteral("x@y.z' OR '1'='1");
    RecordInvalidAddress(hostile, QStringLiteral("550"));
    EXPECT_EQ(log.LoadAll().size(), 2);
    // The log itself finds the apostrophe address, and a bare "550" gives the same reason as the
    // full reply.
    EXPECT_EQ(log.ReasonOf(hostile).value_or(QString()), QStringLiteral("Recipient unknown"));
    EXPECT_EQ(IsBadAddress(hostile), QString()) << "an address with an apostrophe is never looked up";
    // A removal with apostrophes deletes no record, so the count stays at two.
    RemoveBadAddress(QStringLiteral("nobody' OR '1'='1"));
    EXPECT_EQ(log.LoadAll().size(), 2);
    EXPECT_TRUE(prompts.texts().isEmpty());
}

TEST_F(SuppressionListsTest, CompetitorBlocker)
{
    // One entry per line. Blank and whitespace-only lines are dropped when the file is read.
    writeFile(QStringLiteral("BlockedCompetitors.txt"), "Rival.COM\r\n\r\n   \r\nspy@other.org\r\n");
    EXPECT_EQ(ReadCompetitorList(), QStringList({QStringLiteral("Rival.COM"), QStringLiteral("spy@other.org")}));
    // A bare domain blocks every address at it, in any case. A full address entry blocks only that
    // address.
    EXPECT_TRUE(IsBlocked(QStringLiteral("anyone@rival.com")));
    EXPECT_TRUE(IsBlocked(QStringLiteral("ANYONE@RIVAL.COM")));
    EXPECT_TRUE(IsBlocked(QStringLiteral("Spy@Other.org")));
    EXPECT_FALSE(IsBlocked(QStringLiteral("friend@example.org"))) << "blank lines block nothing";
    // Empty entries are left out when the list is written back.
    EXPECT_TRUE(WriteCompetitorList({QStringLiteral("a.com"), QString(), QStringLiteral("b.org")}));
    EXPECT_EQ(readFile(QStringLiteral("BlockedCompetitors.txt")), QByteArray("a.com\r\nb.org\r\n"));
}

TEST_F(SuppressionListsTest, CampaignNamesCannotLeaveTheDataFolder)
{
    const std::pair<const char *, const char *> cases[] = {
        {"News", "News"}, {"Spring Sale 2026", "Spring Sale 2026"}, {"Caf\u00e9 & Co.", "Caf\u00e9 & Co."},
        {"../../etc/passwd", "______etc_passwd"}, {"a\\b", "a_b"}, {"x*?", "x__"}, {"tab\there", "tab_here"},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(CampaignFilePart(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
    // The list functions apply the same cleaning, so "../outside" writes "___outsideNegative.txt"
    // inside the data folder.
    EXPECT_TRUE(AddToNegativeList(QStringLiteral("a@x.com"), QStringLiteral("../outside")));
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("___outsideNegative.txt"))));
}

class AddressCheckerTest : public SuppressionListsTest
{
protected:
    // Pairs each status with "send" or "hold", read from IsDeliverable right after that address's
    // check.
    QStringList statuses(EmailAddressChecker &checker, const QStringList &addresses)
    {
        QStringList out;
        for (const QString &address : addresses) {
            const QString status = checker.CheckEmailAddress(address);
            out << (checker.IsDeliverable() ? QStringLiteral("send ") : QStringLiteral("hold ")) + status;
        }
        return out;
    }
};

TEST_F(AddressCheckerTest, EveryRuleInOrder)
{
    writeFile(QStringLiteral("NewsNegative.txt"), "\";neg@x.com\"\r\n");
    writeFile(QStringLiteral("NewsBounced.txt"), "\";bounced@x.com\"\r\n");
    writeFile(QStringLiteral("NewsUnverified.txt"), "\";new@x.com\"\r\n");
    writeFile(QStringLiteral("BlockedCompetitors.txt"), "rival.com\r\n");
    RecordInvalidAddress(QStringLiteral("dead@x.com"), QStringLiteral("550 user unknown"));
    KSTMailing mailing;
    mailing.SelectedAddresses = QStringLiteral("skip@x.com") + QChar(0x00AC);

    EmailAddressChecker checker;
    ASSERT_TRUE(checker.Prepare(campaign, &mailing));
    EXPECT_EQ(statuses(checker, {QString(), QStringLiteral("Skip@X.com"), QStringLiteral("mailto:ann@x.com."),
                                 QStringLiteral("ANN@x.com"), QStringLiteral("bob@x.com"), QStringLiteral("ann@x.com"),
                                 QStringLiteral("dead@x.com"), QStringLiteral("NEG@x.com"), QStringLiteral("bounced@x.com"),
                                 QStringLiteral("new@x.com"), QStringLiteral("boss@rival.com"), QStringLiteral("abuse@x.com"),
                                 QStringLiteral("broken")}),
              QStringList({
                  QStringLiteral("hold Email Address is Missing"), QStringLiteral("hold Address has been deselected"),
                  QStringLiteral("send ann@x.com"), QStringLiteral("hold Duplicate"), QStringLiteral("send bob@x.com"),
                  QStringLiteral("send ann@x.com"), QStringLiteral("hold Recipient unknown"),
                  QStringLiteral("hold Negative Address"), QStringLiteral("hold Bounced Address"),
                  QStringLiteral("hold Unverified Address"), QStringLiteral("hold Blocked by Competitor Blocker"),
                  QStringLiteral("hold Blocked by Competitor Blocker"), QStringLiteral("hold -1"),
              }));

    // Once duplicates are allowed, both spellings are sent, each in its own case.
    mailing.AllowDuplicates = true;
    ASSERT_TRUE(checker.Prepare(campaign, &mailing));
    EXPECT_EQ(statuses(checker, {QStringLiteral("ann@x.com"), QStringLiteral("ANN@x.com")}),
              QStringList({QStringLiteral("send ann@x.com"), QStringLiteral("send ANN@x.com")}));

    // A follow-up run has no mailing: duplicates always count, nothing is deselected.
    ASSERT_TRUE(checker.Prepare(campaign, nullptr));
    EXPECT_EQ(statuses(checker, {QStringLiteral("skip@x.com"), QStringLiteral("skip@x.com")}),
              QStringList({QStringLiteral("send skip@x.com"), QStringLiteral("hold Duplicate")}));
}

// A mailing's recipients come in address order, and the listings are then found by
// stepping on from the previous address; any other order must find the same listings.
TEST_F(AddressCheckerTest, ListedAddressesAreFoundInAnyOrderOfRecipients)
{
    QStringList addresses;
    QByteArray negative;
    QSet<QString> listed;
    // Listed: every seventh address, the run 100 to 139, and the last one, 399. That gives 57
    // single entries and gaps of up to six between them.
    for (int n = 0; n < 400; ++n) {
        addresses << QStringLiteral("user%1@x.com").arg(n);
        // Runs of listed addresses, single ones and long gaps between them.
        if (n % 7 == 0 || (n >= 100 && n < 140) || n == 399) {
            // These lines carry no quotes and spell the domain "X.com", so the lookup must also
            // accept this form and ignore case.
            negative += ";user" + QByteArray::number(n) + "@X.com\r\n";
            listed.insert(addresses.last());
        }
    }
    // An entry that sorts after every recipient, so stepping past the last recipient does not run
    // off the list.
    negative += ";zzz@x.com\r\n";
    writeFile(QStringLiteral("NewsNegative.txt"), negative);
    // Case-insensitive sorting puts user10 before user2, matching the order the lists are searched
    // in.
    addresses.sort(Qt::CaseInsensitive);

    QStringList descending = addresses;
    std::reverse(descending.begin(), descending.end());
    QStringList shuffled = addresses;
    // The fixed seed keeps the shuffled order the same on every run.
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    // In order, with an address cleaned into another place and a step back among them.
    QStringList disturbed = addresses;
    // A mailto: form of the last address placed early: once cleaned, it jumps far ahead of its
    // neighbours.
    disturbed.insert(50, QStringLiteral("mailto:user399@x.com"));
    // A copy of an early address placed later forces a step back among the sorted addresses.
    disturbed.insert(200, addresses.at(3));
    const std::pair<const char *, QStringList> orders[] = {
        {"ascending", addresses}, {"descending", descending}, {"shuffled", shuffled}, {"disturbed", disturbed}};
    KSTMailing mailing;
    mailing.AllowDuplicates = true;
    for (const auto &[name, order] : orders) {
        // Each order runs once with a mailing and once as a follow-up run. A fresh checker per run
        // keeps state from one run out of the next.
        for (const KSTMailing *run : {static_cast<const KSTMailing *>(&mailing), static_cast<const KSTMailing *>(nullptr)}) {
            EmailAddressChecker checker;
            ASSERT_TRUE(checker.Prepare(campaign, run));
            for (const QString &address : order) {
                // The checker reports a cleaned address without its "mailto:" prefix, so the
                // expected value is stripped the same way.
                const QString plain = address.startsWith(QLatin1String("mailto:")) ? address.mid(7) : address;
                const QString status = checker.CheckEmailAddress(address);
                // Repeats are skipped because the follow-up run counts them as duplicates, so they
                // say nothing about the listings.
                if (status == EmailAddressChecker::kDuplicate)
                    continue;
                EXPECT_EQ(status, listed.contains(plain) ? EmailAddressChecker::kNegative : plain)
                    << name << (run ? " mailing " : " follow-up ") << qPrintable(address);
            }
        }
    }
}

// A mailing reads the lists while its address list opens; Prepare takes them only for the
// campaign they were read for, and reports an unreadable one itself.
TEST_F(AddressCheckerTest, ListsReadAheadServeTheNextPrepareOfTheirCampaignOnly)
{
    writeFile(QStringLiteral("NewsNegative.txt"), "\";neg@x.com\"\r\n");
    writeFile(QStringLiteral("OtherNegative.txt"), "\";bob@x.com\"\r\n");
    KSTMailing mailing;
    const QStringList addresses = {QStringLiteral("bob@x.com"), QStringLiteral("neg@x.com")};
    const QStringList newsStatuses = {QStringLiteral("send bob@x.com"), QStringLiteral("hold Negative Address")};

    EmailAddressChecker checker;
    checker.ReadListsAhead(campaign);
    ASSERT_TRUE(checker.Prepare(campaign, &mailing));
    EXPECT_EQ(statuses(checker, addresses), newsStatuses);

    checker.ReadListsAhead(QStringLiteral("Other"));
    ASSERT_TRUE(checker.Prepare(campaign, &mailing));
    EXPECT_EQ(statuses(checker, addresses), newsStatuses);

    // A folder named like the bounced list makes that list unreadable for the read-ahead.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("NewsBounced.txt")));
    checker.ReadListsAhead(campaign);
    // The failure surfaces at Prepare, which shows the single prompt, and checking afterwards
    // holds every address.
    EXPECT_FALSE(checker.Prepare(campaign, &mailing));
    EXPECT_EQ(prompts.texts().size(), 1);
    EXPECT_EQ(checker.CheckEmailAddress(QStringLiteral("bob@x.com")), EmailAddressChecker::kListsUnreadable);
}

TEST_F(AddressCheckerTest, UnreadableListsHoldEveryAddressBack)
{
    // A folder where the list file should be cannot be read, whoever runs the test.
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("NewsNegative.txt")));
    EmailAddressChecker checker;
    // Failing Prepare leaves the checker answering kListsUnreadable for any address and marking it
    // undeliverable.
    EXPECT_FALSE(checker.Prepare(campaign, nullptr));
    EXPECT_EQ(prompts.texts().size(), 1);
    EXPECT_EQ(checker.CheckEmailAddress(QStringLiteral("ann@x.com")), EmailAddressChecker::kListsUnreadable);
    EXPECT_FALSE(checker.IsDeliverable());
}

} // namespace
