/*
 * Checks the wire form of the service's command and response messages. EncodeSVXMLRequest writes
 * the fields of an SVXMLCommand in a fixed order between <SVCMD> and <FinishedXMLStream>, and
 * EncodeSVXMLRequestParts yields the same bytes as pieces that can be sliced.
 * IsCompleteSVXMLResponse tells when an answer has fully arrived. DecodeSVXMLResponse splits an
 * answer into an SVXMLResponse, or reports why it cannot.
 */
#include "delivery/SVXMLCommand.h"

#include <gtest/gtest.h>

namespace {

// Keeps the expected bytes exactly as written, with no text conversion.
QByteArray wire(const char *text)
{
    return QByteArray(text);
}

TEST(SVXMLRequest, CarriesAllFourteenFieldsInOrderWithDegreeSignsEscaped)
{
    SVXMLCommand subscribers;
    subscribers.Command = QStringLiteral("RetrieveSubscribers");
    subscribers.UserName = QStringLiteral("demo");
    subscribers.Password = QStringLiteral("s3cret");
    // Each of the fourteen fields is followed by the separator byte, and every separator except
    // the last is followed by a space. The eleven unset fields therefore show as empty slots.
    EXPECT_EQ(EncodeSVXMLRequest(subscribers),
              wire("<SVCMD>RetrieveSubscribers\xb0 demo\xb0 s3cret\xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0"
                   "<FinishedXMLStream>"));

    SVXMLCommand send;
    send.Command = QStringLiteral("  Send ");
    send.Message = QStringLiteral(" 20\u00b0C in caf\u00e9 \u2013 \u4e2d\r\n ");
    send.Name = QStringLiteral("\u00b0");
    // Message sits in the seventh slot, Name in the ninth and OBVersion in the last. A separator
    // byte inside a value becomes _mychr176_, and a character outside the code page becomes a
    // numeric reference such as &#20013;.
    send.OBVersion = QStringLiteral(" OB 7.6.0 (CompNoEnc)");
    // Blanks go, line breaks are data; the dash is in the code page, the CJK character is not.
    EXPECT_EQ(EncodeSVXMLRequest(send),
              wire("<SVCMD>Send\xb0 \xb0 \xb0 \xb0 \xb0 \xb0 20_mychr176_C in caf\xe9 \x96 &#20013;\r\n\xb0 \xb0 _mychr176_\xb0"
                   " \xb0 \xb0 \xb0 \xb0 OB 7.6.0 (CompNoEnc)\xb0<FinishedXMLStream>"));
}

TEST(SVXMLRequest, RecipientListGoesOutAsItsBytesBetweenTheOtherFields)
{
    SVXMLCommand send;
    send.Command = QStringLiteral("Send");
    // RecipientCount fills the twelfth slot and the list fills the thirteenth. Because the list is
    // already bytes, its \xe9 byte passes through unchanged.
    send.RecipientCount = QStringLiteral("2");
    // Blanks around the list go like those of any field; a degree byte is escaped.
    send.RecipientList = QByteArray("  a@x.org;20\xb0;\xe9;  ");
    send.OBVersion = QStringLiteral("OB");
    const QByteArray request = EncodeSVXMLRequest(send);
    EXPECT_EQ(request, wire("<SVCMD>Send\xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 \xb0 2\xb0 a@x.org;20_mychr176_;\xe9;\xb0"
                            " OB\xb0<FinishedXMLStream>"));

    // Pieces cut from the parts, across their borders, join to the same bytes.
    const SVXMLRequestParts parts = EncodeSVXMLRequestParts(send);
    EXPECT_EQ(parts.size(), request.size());
    // The small sizes cut inside the parts and across their borders. The size 1000 is larger than
    // the whole request.
    for (const qsizetype piece : {1, 7, 16, 1000}) {
        QByteArray joined;
        for (qsizetype from = 0; from < parts.size(); from += piece)
            joined += parts.mid(from, piece);
        EXPECT_EQ(joined, request) << piece;
    }
}

QByteArray responseWith(const QString &report, const QString &message)
{
    // Builds a well-formed answer: thirteen fields after <SVRSP>, each ended by a question mark,
    // with the last field empty, then <FinishedXML>. A question mark inside a value is written as
    // _mychr176_.
    return "<SVRSP>1000?50000?3?997?Report retrieved successfully?" + report.toLatin1() + "?" + message.toLatin1()
        + "?demo?J1?x?Log_mychr176_1?ann_mychr176_@example.org?<FinishedXML>";
}

TEST(SVXMLResponse, IsCompleteOnlyOnceTheEndMarkerHasArrived)
{
    const QByteArray full = responseWith(QStringLiteral("r"), QStringLiteral("m"));
    EXPECT_FALSE(IsCompleteSVXMLResponse(full.left(full.size() - 4)));  // "<Finished"
    EXPECT_TRUE(IsCompleteSVXMLResponse(full));
    // Trailing blanks and line breaks after the marker still count as complete. Any other trailing
    // byte does not, and an empty buffer is never complete.
    EXPECT_TRUE(IsCompleteSVXMLResponse(full + " \r\n"));
    EXPECT_FALSE(IsCompleteSVXMLResponse(full + "x"));
    EXPECT_FALSE(IsCompleteSVXMLResponse(QByteArray()));
}

TEST(SVXMLResponse, SplitsThirteenTrimmedFieldsAndRestoresQuestionMarksInEveryField)
{
    SVXMLResponse r;
    QString error;
    // The report field's surrounding blanks are trimmed on decoding, and the CRLF after the marker
    // is accepted.
    ASSERT_TRUE(DecodeSVXMLResponse(responseWith(QStringLiteral(" a_mychr176_b "), QStringLiteral("Why_mychr176_")) + "\r\n",
                                    r, &error))
        << error.toStdString();
    EXPECT_EQ(r.MaxMails, QStringLiteral("1000"));
    EXPECT_EQ(r.MaxSize, QStringLiteral("50000"));
    EXPECT_EQ(r.EmailsSent, QStringLiteral("3"));
    EXPECT_EQ(r.RemainingMails, QStringLiteral("997"));
    EXPECT_EQ(r.ResponseString, QStringLiteral("Report retrieved successfully"));
    EXPECT_EQ(r.Report, QStringLiteral("a?b"));
    EXPECT_EQ(r.MessageToUser, QStringLiteral("Why?"));
    EXPECT_EQ(r.UserName, QStringLiteral("demo"));
    EXPECT_EQ(r.JobID, QStringLiteral("J1"));
    EXPECT_EQ(r.AccountFlag, QStringLiteral("x"));
    EXPECT_EQ(r.Logfile, QStringLiteral("Log?1"));
    EXPECT_EQ(r.UserEmail, QStringLiteral("ann?@example.org"));
    // The thirteenth field is empty, so Pwd stays empty.
    EXPECT_EQ(r.Pwd, QString());
}

TEST(SVXMLResponse, RejectsShortAndUnfinishedAnswersWithoutTouchingTheResponse)
{
    struct Case { const char *bytes; const char *error; };
    // A missing end marker is reported even when all thirteen fields are present. An answer with
    // the marker but no complete <SVRSP> opening is too short.
    const Case cases[] = {
        {"<SVRSP>1?2?3?4?Failed?6?7?8?9?10?11?12<FinishedXML>", "The response has 12 fields instead of 13."},
        {"<SVRSP<FinishedXML>", "The response is too short."},
        {"<SVRSP>1?2?3?4?Failed?6?7?8?9?10?11?12?13", "The response does not end with <FinishedXML>."},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "The response does not end with <FinishedXML>."},
    };
    for (const auto &c : cases) {
        SVXMLResponse r;
        // A sentinel value shows that a failed decode leaves the response untouched.
        r.ResponseString = QStringLiteral("before");
        QString error;
        EXPECT_FALSE(DecodeSVXMLResponse(QByteArray(c.bytes), r, &error)) << c.bytes;
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.bytes;
        EXPECT_EQ(r.ResponseString, QStringLiteral("before"));
    }
}

} // namespace
