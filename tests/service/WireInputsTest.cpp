#include "TransmitFile.h"
#include "WireFormat.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// The inputs in data/wire are what the protocol readers must take or refuse: the fuzz
// target starts from them, and an input it (or a bug report) finds is added there under
// a name that says what the readers must make of it:
//   request-*   a complete request: parsed, framed whatever the pieces, written back alike
//   response-*  a complete response: parsed and written back alike
//   refused-*   neither a request nor a response: both refuse it with a reason
// The readers never crash on any of them.
namespace {

QStringList commandFields(const ServiceCommand &command)
{
    QStringList texts;
    for (const QString *field : command.fields())
        texts << *field;
    return texts;
}

QStringList responseFields(const ServiceResponse &response)
{
    QStringList texts;
    for (const QString *field : response.fields())
        texts << *field;
    return texts;
}

void checkRequest(const QByteArray &bytes)
{
    ServiceCommand command;
    QString error;
    ASSERT_TRUE(ParseRequest(bytes, command, &error)) << error.toStdString();

    // The framer finds the same request's end whatever pieces it arrives in.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), bytes.size()}) {
        RequestFramer framer(1 << 20);
        for (qsizetype i = 0; i < bytes.size(); i += piece)
            framer.append(bytes.mid(i, piece));
        EXPECT_EQ(framer.state(), RequestFramer::State::Complete) << "pieces of " << piece;
        EXPECT_EQ(framer.commandName(), command.Command) << "pieces of " << piece;
    }

    ServiceCommand again;
    ASSERT_TRUE(ParseRequest(WriteRequest(command), again, &error)) << error.toStdString();
    EXPECT_EQ(commandFields(again), commandFields(command));

    // A job's recipients are read by one of the two readers: recipient lines or the
    // transmit archive.
    if (command.Command == QStringLiteral("Send")) {
        RecipientList lines, archive;
        QString linesError, archiveError;
        const bool asLines = ParseRecipientLines(command.RecipientList, FieldNamesOfFieldsLine(command.Fields), lines, &linesError);
        const bool asArchive = DecodeTransmitArchive(command.RecipientList, 1 << 20, archive, &archiveError);
        EXPECT_TRUE(asLines || asArchive) << linesError.toStdString() << " / " << archiveError.toStdString();
        EXPECT_GT(asLines ? lines.recipients.size() : archive.recipients.size(), 0);
    }
}

void checkResponse(const QByteArray &bytes)
{
    ServiceResponse response;
    QString error;
    ASSERT_TRUE(ParseResponse(bytes, response, &error)) << error.toStdString();
    ServiceResponse again;
    ASSERT_TRUE(ParseResponse(WriteResponse(response), again, &error)) << error.toStdString();
    EXPECT_EQ(responseFields(again), responseFields(response));
}

void checkRefused(const QByteArray &bytes)
{
    ServiceCommand command;
    QString error;
    EXPECT_FALSE(ParseRequest(bytes, command, &error));
    EXPECT_FALSE(error.isEmpty());
    ServiceResponse response;
    error.clear();
    EXPECT_FALSE(ParseResponse(bytes, response, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(WireInputs, EachSavedInputIsTakenOrRefusedAsItsNameSays)
{
    const QDir folder(QStringLiteral(WIRE_INPUTS_DIR));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << folder.path().toStdString();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (name.startsWith(QStringLiteral("request-")))
            checkRequest(bytes);
        else if (name.startsWith(QStringLiteral("response-")))
            checkResponse(bytes);
        else if (name.startsWith(QStringLiteral("refused-")))
            checkRefused(bytes);
        else
            ADD_FAILURE() << "an input's name starts with request-, response- or refused-";
    }
}

} // namespace
