/*
 * Tests the service wire format: writing and parsing requests and responses, escaping of
 * separators, refusal of malformed input, and incremental framing. A request is wrapped in <SVCMD>
 * and <FinishedXMLStream> and holds fourteen fields, each ended by byte 0xB0. A response is
 * wrapped in <SVRSP> and <FinishedXML> with fields separated by question marks. The tests check
 * that a separator inside field text is written as _mychr176_ and comes back, and that an end
 * marker inside text never ends a message early.
 */
#include "WireFormat.h"

#include <gtest/gtest.h>

namespace {

// The bytes of a C string up to its first zero byte.
QByteArray latin1(const char *text)
{
    return QByteArray(text);
}

ServiceCommand sampleCommand()
{
    ServiceCommand c;
    c.Command = QStringLiteral("Send");
    c.UserName = QStringLiteral("demo");
    c.Password = QStringLiteral("pw\u00b0x");
    c.Message = QStringLiteral("Subject: 20\u00b0 \u20ac\r\n\r\nBody");
    c.RecipientCount = QStringLiteral("1");
    // The leading blank is written as given; the parser drops it, as the round-trip test expects.
    c.OBVersion = QStringLiteral(" OB 7.6.0");
    return c;
}

TEST(WireRequest, CommandWithOnlyThreeFieldsCarriesAllFourteen)
{
    ServiceCommand c;
    c.Command = QStringLiteral("RetrieveSubscribers");
    c.UserName = QStringLiteral("user");
    c.Password = QStringLiteral("secret");
    // Each field after the command is written with one leading blank, so an unset field appears as
    // a blank plus separator. Three set fields and eleven empty ones make fourteen.
    QByteArray expected = "<SVCMD>RetrieveSubscribers\xb0 user\xb0 secret\xb0";
    for (int i = 0; i < 11; ++i)
        expected += " \xb0";
    expected += "<FinishedXMLStream>";
    EXPECT_EQ(WriteRequest(c), expected);
}

TEST(WireRequest, DegreeSignTravelsEscapedAndComesBack)
{
    const QByteArray wire = WriteRequest(sampleCommand());
    EXPECT_TRUE(wire.contains("pw_mychr176_x"));
    EXPECT_TRUE(wire.contains("20_mychr176_ \x80"));   // the euro sign is byte 0x80 in 1252
    ServiceCommand parsed;
    QString error;
    ASSERT_TRUE(ParseRequest(wire, parsed, &error)) << error.toStdString();
    EXPECT_EQ(parsed.Password, QStringLiteral("pw\u00b0x"));
    EXPECT_EQ(parsed.Message, sampleCommand().Message);
    EXPECT_EQ(parsed.OBVersion, QStringLiteral("OB 7.6.0"));   // blanks at the ends are not data
    EXPECT_EQ(parsed.RecipientCount, QStringLiteral("1"));
}

TEST(WireRequest, MalformedRequestsAreRefusedWithAReason)
{
    // The command field plus thirteen fields of " v", each ended by the separator byte.
    QByteArray fourteen = "<SVCMD>Send\xb0";
    for (int i = 0; i < 13; ++i)
        fourteen += " v\xb0";
    struct Case { const char *what; QByteArray bytes; bool ok; };
    // Thirteen fields are made by cutting the last " v" and its separator, three bytes. Only a
    // line end after the end marker is tolerated; any text after the last separator is refused.
    const Case cases[] = {
        {"complete", fourteen + "<FinishedXMLStream>", true},
        {"line end after the marker", fourteen + "<FinishedXMLStream>\r\n", true},
        {"no start marker", fourteen.mid(7) + "<FinishedXMLStream>", false},
        {"no end marker", fourteen, false},
        {"thirteen fields", fourteen.left(fourteen.size() - 3) + "<FinishedXMLStream>", false},
        {"fifteen fields", fourteen + " x\xb0<FinishedXMLStream>", false},
        {"text after the last field", fourteen + "junk<FinishedXMLStream>", false},
        {"empty", QByteArray(), false},
        {"markers only", latin1("<SVCMD><FinishedXMLStream>"), false},
    };
    for (const auto &c : cases) {
        ServiceCommand parsed;
        QString error;
        EXPECT_EQ(ParseRequest(c.bytes, parsed, &error), c.ok) << c.what;
        // A refusal must carry a reason, and a success must leave the error empty.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.what;
    }
}

TEST(WireResponse, QuestionMarksInAnyFieldNeverShiftTheFieldsAfterIt)
{
    ServiceResponse r;
    // Every field holds a question mark, the response separator, so one written unescaped would
    // add a field.
    for (QString *f : r.fields())
        *f = QStringLiteral("a?b");
    r.ResponseString = QStringLiteral("Report retrieved successfully");
    r.MessageToUser = QStringLiteral("Why? Because.");
    const QByteArray wire = WriteResponse(r);
    EXPECT_TRUE(wire.startsWith("<SVRSP>"));
    EXPECT_TRUE(wire.endsWith("<FinishedXML>"));
    // Only the separators between fields remain as raw question marks, so every question mark from
    // field text was escaped.
    EXPECT_EQ(wire.count('?'), kResponseFieldCount - 1);
    EXPECT_TRUE(wire.contains("Why_mychr176_ Because."));

    ServiceResponse back;
    QString error;
    ASSERT_TRUE(ParseResponse(wire, back, &error)) << error.toStdString();
    EXPECT_EQ(back.Report, QStringLiteral("a?b"));
    EXPECT_EQ(back.MessageToUser, QStringLiteral("Why? Because."));
    EXPECT_EQ(back.Pwd, QStringLiteral("a?b"));
}

TEST(WireResponse, EndMarkerInsideAFieldCannotEndTheResponseEarly)
{
    ServiceResponse r;
    r.ResponseString = QStringLiteral("HereAreNewSubscribers");
    r.MessageToUser = QStringLiteral("comment: <FinishedXML> trick");
    const QByteArray wire = WriteResponse(r);
    // The marker inside the text is escaped, so its only raw occurrence is the real end.
    EXPECT_EQ(wire.count("<FinishedXML>"), 1);
    EXPECT_TRUE(wire.endsWith("<FinishedXML>"));
}

TEST(WireResponse, ShortOrUnfinishedResponsesAreErrors)
{
    ServiceResponse r;
    QString error;
    EXPECT_FALSE(ParseResponse("<SVRSP>a?b?c<FinishedXML>", r, &error));
    EXPECT_FALSE(ParseResponse("<SVRSP>????????????", r, &error));
    EXPECT_FALSE(ParseResponse("<FinishedXML>", r, &error));
    // The first seven bytes stand where <SVRSP> would be. The test expects this to be read with x
    // as ResponseString, and blanks after the end marker to be ignored.
    EXPECT_TRUE(ParseResponse(QByteArray("1234567????x????????") + "<FinishedXML>  ", r, &error));
    EXPECT_EQ(r.ResponseString, QStringLiteral("x"));
}

TEST(RequestFramer, CompletesOnlyAfterTheFourteenthFieldWhateverThePieces)
{
    ServiceCommand c = sampleCommand();
    // The end marker inside the message text must not end the request there.
    c.Message = QStringLiteral("text <FinishedXMLStream> more");
    const QByteArray wire = WriteRequest(c);
    // Pieces of one byte and of odd sizes split markers and separators at varying points, and 1000
    // delivers the whole request at once. The state must stay Incomplete before every append but
    // the last.
    for (int pieceSize : {1, 7, 19, 1000}) {
        // 1 << 20 bytes is the size limit, far above this request.
        RequestFramer framer(1 << 20);
        RequestFramer::State state = RequestFramer::State::Incomplete;
        for (qsizetype i = 0; i < wire.size(); i += pieceSize) {
            EXPECT_EQ(state, RequestFramer::State::Incomplete) << pieceSize;
            state = framer.append(wire.mid(i, pieceSize));
        }
        EXPECT_EQ(state, RequestFramer::State::Complete) << pieceSize;
        EXPECT_EQ(framer.commandName(), QStringLiteral("Send"));
    }
}

TEST(RequestFramer, RefusesEarlyWhatCanNeverBecomeARequest)
{
    RequestFramer http(1 << 20);
    // Input that cannot start with <SVCMD> is refused as soon as it arrives, without waiting for
    // more.
    EXPECT_EQ(http.append("GET / HTTP/1.1\r\n"), RequestFramer::State::Malformed);

    RequestFramer big(100);
    EXPECT_EQ(big.append("<SVCMD>Send\xb0 "), RequestFramer::State::Incomplete);
    // The command name is known once its separator has arrived, so it is still reported for a
    // request refused as too large.
    EXPECT_EQ(big.append(QByteArray(200, 'x')), RequestFramer::State::TooLarge);
    EXPECT_EQ(big.commandName(), QStringLiteral("Send"));

    RequestFramer tooMany(1 << 20);
    QByteArray fourteen = "<SVCMD>Send\xb0";
    for (int i = 0; i < 13; ++i)
        fourteen += " v\xb0";
    EXPECT_EQ(tooMany.append(fourteen + " extra\xb0"), RequestFramer::State::Malformed);

    RequestFramer shortOne(1 << 20);
    // A request with only two fields and an end marker stays Incomplete, not Complete;
    // endsLikeShortRequest reports that it ended like a short request.
    EXPECT_EQ(shortOne.append("<SVCMD>RetrieveInfo\xb0 u\xb0<FinishedXMLStream>"), RequestFramer::State::Incomplete);
    EXPECT_TRUE(shortOne.endsLikeShortRequest());
}

} // namespace
