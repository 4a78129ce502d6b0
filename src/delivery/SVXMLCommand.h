#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The delivery service's wire format, as this client speaks it. One request and one
// response per connection, both single-byte Windows-1252 text.
//
// Request:  "<SVCMD>" + 14 fields, each ended by a degree sign and each after the first
//           preceded by one blank, + "<FinishedXMLStream>".
// Response: 7 characters of no meaning to the client, 13 fields split at "?",
//           then "<FinishedXML>".

inline constexpr int kSVXMLCommandFieldCount = 14;
inline constexpr int kSVXMLResponseFieldCount = 13;
inline const QByteArray kSVXMLResponseEnd = QByteArrayLiteral("<FinishedXML>");
// The stand-in for a character that would otherwise split a field: the degree sign in
// a request, "?" in a response.
inline const QString kSVXMLEscapedSeparator = QStringLiteral("_mychr176_");

// A command to the service; every field is text, empty by default.
struct SVXMLCommand
{
    // The fields in wire order, the recipient list (twelfth from 0) standing apart.
    static constexpr int kRecipientListField = 12;

    QString Command;
    QString UserName;
    QString Password;
    QString UserEmailAddress;
    QString Fields;
    QString Logfile;
    QString Message;
    QString MACaddress;
    QString Name;
    QString NewPassword;      // for a mailing's "Send": the job's schedule text
    QString JobID;
    QString RecipientCount;
    // Already in the wire's code page: a job's base64 archive or its plain recipient
    // lines. A million recipients make megabytes that go out as they are, never as text.
    QByteArray RecipientList;
    QString OBVersion;

    // The text fields in wire order; nullptr in the place of the recipient list.
    std::array<const QString *, kSVXMLCommandFieldCount> WireFields() const;
};

// The service's answer; every field is text.
struct SVXMLResponse
{
    QString MaxMails;
    QString MaxSize;
    QString EmailsSent;
    QString RemainingMails;
    QString ResponseString;
    QString Report;
    QString MessageToUser;
    QString UserName;
    QString JobID;
    QString AccountFlag;
    QString Logfile;
    QString UserEmail;
    QString Pwd;

    std::array<QString *, kSVXMLResponseFieldCount> WireFields();
};

// The request bytes for a command. Values are trimmed of blanks (line breaks inside a
// message are data and stay); characters outside the code page become character
// references.
QByteArray EncodeSVXMLRequest(const SVXMLCommand &command);

// The same request in three parts: the bytes before the recipient list, the list, and
// the bytes after it. The list shares the command's bytes, so a job of megabytes goes
// out without a second copy of it.
struct SVXMLRequestParts
{
    QByteArray head, recipientList, tail;

    qsizetype size() const { return head.size() + recipientList.size() + tail.size(); }
    // Bytes from..from+length of the joined request.
    QByteArray mid(qsizetype from, qsizetype length) const;
};
SVXMLRequestParts EncodeSVXMLRequestParts(const SVXMLCommand &command);

// True once the data received so far, ignoring trailing white space, end with the
// response marker.
bool IsCompleteSVXMLResponse(const QByteArray &received);

// Decodes a complete response. False with a reason for a text without the marker, too
// short to hold its 7 leading characters, or with fewer than 13 fields; the response is
// then left as it was.
bool DecodeSVXMLResponse(const QByteArray &received, SVXMLResponse &response, QString *error = nullptr);
