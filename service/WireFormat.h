#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The delivery protocol on the wire: one request and one response per connection,
// both Windows-1252. A request is "<SVCMD>", fourteen fields each ended by a degree
// sign and every field after the first preceded by one blank, then
// "<FinishedXMLStream>". A response is seven characters the client skips, thirteen
// fields split by "?", then "<FinishedXML>".

inline constexpr char kRequestStart[] = "<SVCMD>";
inline constexpr char kRequestEnd[] = "<FinishedXMLStream>";
inline constexpr char kResponseStart[] = "<SVRSP>";
inline constexpr char kResponseEnd[] = "<FinishedXML>";
inline constexpr char kFieldEnd = '\xB0';   // the degree sign in 1252
inline const QString kEscapedDegree = QStringLiteral("_mychr176_");
inline constexpr int kCommandFieldCount = 14;
inline constexpr int kResponseFieldCount = 13;

struct ServiceCommand
{
    QString Command, UserName, Password, UserEmailAddress, Fields, Logfile, Message,
        MACaddress, Name, NewPassword, JobID, RecipientCount, RecipientList, OBVersion;

    // The fields in wire order.
    std::array<QString *, kCommandFieldCount> fields();
    std::array<const QString *, kCommandFieldCount> fields() const;
};

struct ServiceResponse
{
    QString MaxMails, MaxSize, EmailsSent, RemainingMails, ResponseString, Report,
        MessageToUser, UserName, JobID, AccountFlag, Logfile, UserEmail, Pwd;

    std::array<QString *, kResponseFieldCount> fields();
    std::array<const QString *, kResponseFieldCount> fields() const;
};

// Parses one complete request. False with a reason for anything that is not exactly
// fourteen fields between the two markers; a short or malformed request never yields
// a partial command.
bool ParseRequest(const QByteArray &bytes, ServiceCommand &command, QString *error);

// The request a client sends (the test client and the fuzz target use it).
QByteArray WriteRequest(const ServiceCommand &command);

// Writes every field with each "?" as "_mychr176_", so no text can shift the fields
// after it, and with any "<FinishedXML>" inside a field broken up, so the client cannot
// take part of a field for the end of the response.
QByteArray WriteResponse(const ServiceResponse &response);

// The client's side, undoing WriteResponse in every field. False for a text without
// the end marker or with fewer than thirteen fields.
bool ParseResponse(const QByteArray &bytes, ServiceResponse &response, QString *error);

// Collects a request arriving in pieces. Complete once the fourteenth field end has been
// followed by the end marker; a request can therefore carry "<FinishedXMLStream>" inside
// its message text without being cut short there.
class RequestFramer
{
public:
    enum class State { Incomplete, Complete, Malformed, TooLarge };

    explicit RequestFramer(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    State append(const QByteArray &piece);
    State state() const { return m_state; }
    const QByteArray &buffer() const { return m_buffer; }
    // The data so far end with the end marker although fields are missing: either a
    // short request or a marker inside the text with more to come.
    bool endsLikeShortRequest() const;
    // The command name once its field has arrived, for choosing the refusal's wording.
    QString commandName() const;

private:
    State examine();

    qint64 m_maxBytes;
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
    int m_fieldEnds = 0;
    qsizetype m_lastFieldEnd = -1;
    qsizetype m_firstFieldEnd = -1;
    State m_state = State::Incomplete;
};
