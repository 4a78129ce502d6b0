/*
 * Tests ExpandRunCommand, which replaces each "[[Run '...']]" placeholder with what the named
 * program produced, and checks that merged record values are never run as commands. The fixture
 * writes shell scripts into the test's data folder and wraps each one in a placeholder. The text
 * used is RESULT.TXT from the installation folder when the program writes it and succeeds, and
 * standard output otherwise. Line breaks become CR LF and the last one is dropped. Failing,
 * hanging and unstartable programs are covered too.
 */
#include "MessageTestSupport.h"

#include "messages/MessageBuilding.h"
#include "messages/MessageFiles.h"
#include "messages/RunCommand.h"

#include <QElapsedTimer>

namespace {

using namespace std::chrono_literals;

class RunCommandTest : public MessageTest
{
protected:
    // A script in the data folder, run as "[[Run '/bin/sh <script>']]".
    QString script(const char *name, const QByteArray &body)
    {
        const QString path = home.file(QLatin1String(name));
        WriteBytes(path, body);
        return QStringLiteral("[[Run '/bin/sh ") + path + QStringLiteral("']]");
    }
    // Scripts write this file to hand back a result; the tests check it is gone after every
    // expansion.
    QString resultFile() const { return InstallationFile(QStringLiteral("RESULT.TXT")); }
};

TEST_F(RunCommandTest, TheProgramsOutputReplacesEveryOccurrence)
{
    struct Case {
        const char *name;
        QByteArray script;
        QString output;
    };
    // A written result wins over standard output, so "ignored" never appears; plain standard
    // output is used when there is no result file; a non-zero exit gives an empty string even
    // though a result file was written.
    const Case cases[] = {
        {"result.sh", "printf 'one\\ntwo\\n' > RESULT.TXT; echo ignored", QStringLiteral("one\r\ntwo")},
        {"stdout.sh", "echo first; echo second", QStringLiteral("first\r\nsecond")},
        {"fails.sh", "echo out > RESULT.TXT; exit 1", QString()},
    };
    for (const Case &c : cases) {
        const QString placeholder = script(c.name, c.script);
        // The placeholder appears twice, so both occurrences must get the same text, e.g. "A
        // one\r\ntwo B one\r\ntwo".
        EXPECT_EQ(ExpandRunCommand(QStringLiteral("A ") + placeholder + QStringLiteral(" B ") + placeholder),
                  QStringLiteral("A ") + c.output + QStringLiteral(" B ") + c.output)
            << c.name;
        // The result file is removed after each run whatever the outcome, so the next case starts
        // without one.
        EXPECT_FALSE(QFile::exists(resultFile())) << c.name;
    }
    // A result left from an earlier run is not this run's output.
    WriteBytes(resultFile(), "stale");
    // Expected empty: "true" writes and prints nothing, so the stale file must not be read as this
    // run's result.
    EXPECT_EQ(ExpandRunCommand(script("quiet.sh", "true")), QString());
}

TEST_F(RunCommandTest, TextWithoutACompleteCommandOrAProgramThatCannotStartStaysAsItIs)
{
    // No placeholder, a missing closing "]]", a command without quotes and a path that does not
    // exist: each text comes back unchanged rather than emptied.
    for (const QString &text : {QStringLiteral("no command"), QStringLiteral("[[Run 'echo x'"),
                                QStringLiteral("[[Run echo x]]"), QStringLiteral("[[Run '/no/such/program']]")})
        EXPECT_EQ(ExpandRunCommand(text), text) << text.toStdString();
}

TEST_F(RunCommandTest, AProgramThatDoesNotEndIsKilledAtTheTimeLimit)
{
    QElapsedTimer clock;
    clock.start();
    // The brackets show the placeholder is replaced by nothing; the partial result written before
    // the sleep is discarded when the 300 ms limit stops the program.
    EXPECT_EQ(ExpandRunCommand(QStringLiteral("[") + script("hangs.sh", "echo partial > RESULT.TXT; exec sleep 30")
                                   + QStringLiteral("]"),
                               300ms),
              QStringLiteral("[]"));
    // Ten seconds is far below the script's 30 s sleep, so passing shows the program was stopped
    // rather than waited for.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_FALSE(QFile::exists(resultFile()));
}

TEST_F(RunCommandTest, MergedValuesNeverReachACommandLine)
{
    const QString marker = home.file(QStringLiteral("pwned"));
    // Name holds shell syntax that would create the marker if the value were put into a shell
    // command line; Note holds a whole Run placeholder.
    auto record = MakeRecord({{"Name", FieldType::Text, QStringLiteral("x'; touch ") + marker + QStringLiteral("; echo '")},
                              {"Note", FieldType::Text, QStringLiteral("[[Run '/usr/bin/touch ") + marker + QStringLiteral("']]")}});
    auto messageTemplate = std::make_shared<FollowUpMail>();
    // The template's own command runs without a shell: the placeholder is its argument.
    messageTemplate->MsgPlainText = QStringLiteral("[[Run '/bin/echo [Name]; touch ") + marker + QStringLiteral("']] [Note]");
    const auto message = BuildMessageForRecipient(campaign, messageTemplate, nullptr, record, QStringLiteral("a@x.org"), true);
    // "[Name]" appears literally, so the command ran before merging, and /bin/echo printed ";
    // touch" as text because no shell ran it; [Note] is still unmerged at this stage.
    EXPECT_EQ(message->MsgPlainText, QStringLiteral("[Name]; touch ") + marker + QStringLiteral(" [Note]"));

    // The local merge puts values in but runs nothing they hold.
    KSTEmailMessage preview = messageFor(record);
    preview.MsgPlainText = QStringLiteral("[Name] [Note]");
    preview.CustomizeEmail();
    // The Run placeholder from Note reaches the text but is not expanded, and the marker file
    // never appears.
    EXPECT_TRUE(preview.MsgPlainText.contains(QLatin1String("[[Run")));
    EXPECT_FALSE(QFile::exists(marker));
}

} // namespace
