/*
 * Tests CheckSpamTriggers when no checker is installed, and when the checker command fails or
 * prints nothing; neither case may look like a real report.
 */
#include "SpamCheck.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text beyond ASCII in both header and body, along with phrases a spam filter reacts to.
const QString kMessage = QStringLiteral("From: shop@example.org\r\nTo: <[Email]>\r\nSubject: Zoë's café €5\r\n\r\n"
                                        "Привет! Click here for FREE cash!!!\r\n");

// The checker runs from the service's PATH; a PATH that holds no checker stands for a
// machine without SpamAssassin.
class WithoutCheckerOnPath : public ::testing::Test
{
protected:
    // Puts an empty temporary folder in place of PATH so that no checker can be found; TearDown
    // puts the saved PATH back.
    void SetUp() override
    {
        ASSERT_TRUE(m_empty.isValid());
        m_savedPath = qgetenv("PATH");
        qputenv("PATH", m_empty.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("PATH", m_savedPath); }

private:
    QTemporaryDir m_empty;
    QByteArray m_savedPath;
};

TEST_F(WithoutCheckerOnPath, TheReportSaysNoCheckerIsInstalledAndGivesNoScore)
{
    const SpamReport report = CheckSpamTriggers(kMessage);
    ASSERT_TRUE(report.ok);
    EXPECT_TRUE(report.text.startsWith(QStringLiteral("No spam checker is installed"))) << report.text.toStdString();
    EXPECT_FALSE(report.text.contains(QStringLiteral("points")));
}

TEST(SpamCheck, ACheckerThatFailsOrPrintsNothingIsAFailureNotAReport)
{
    // A path that doesn't exist, one that exits 0 without printing anything, and one that exits
    // with an error: none of them may count as a report.
    for (const QString &command : {QStringLiteral("/nonexistent/checker"), QStringLiteral("/bin/true"),
                                   QStringLiteral("/bin/false")}) {
        const SpamReport report = CheckSpamTriggers(kMessage, command);
        EXPECT_FALSE(report.ok) << command.toStdString();
    }
    // cat prints back only whitespace, which counts as printing nothing.
    EXPECT_FALSE(CheckSpamTriggers(QStringLiteral("  \r\n"), QStringLiteral("/bin/cat")).ok);
}

} // namespace
