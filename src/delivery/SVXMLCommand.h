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
    QString RecipientList;
    QString OBVersion;

    // The fields in wire order.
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

// True once the data received so far, ignoring trailing white space, end with the
// response marker.
bool IsCompleteSVXMLResponse(const QByteArray &received);

// Decodes a complete response. False with a reason for a text without the marker, too
// short to hold its 7 leading characters, or with fewer than 13 fields; the response is
// then left as it was.
bool DecodeSVXMLResponse(const QByteArray &received, SVXMLResponse &response, QString *error = nullptr);
