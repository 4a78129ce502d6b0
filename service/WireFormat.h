#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>

class QFile;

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

class SpooledField;
class ReportStream;

struct ServiceCommand
{
    QString Command, UserName, Password, UserEmailAddress, Fields, Logfile, Message,
        MACaddress, Name, NewPassword, JobID, RecipientCount, RecipientList, OBVersion;
    // A large recipient list arrives in a file instead of RecipientList.
    std::shared_ptr<SpooledField> recipientListFile;

    // The fields in wire order.
    std::array<QString *, kCommandFieldCount> fields();
    std::array<const QString *, kCommandFieldCount> fields() const;
};

struct ServiceResponse
{
    QString MaxMails, MaxSize, EmailsSent, RemainingMails, ResponseString, Report,
        MessageToUser, UserName, JobID, AccountFlag, Logfile, UserEmail, Pwd;
    // A report too large to hold at once is written piece by piece in place of Report.
    std::shared_ptr<ReportStream> reportStream;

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

// The same in three parts, for a report written as it is made: the response up to its
// Report field, the field's text (each piece encoded alone), and the rest.
QByteArray WriteResponseHead(const ServiceResponse &response);
QByteArray WriteResponseField(const QString &text);
QByteArray WriteResponseTail(const ServiceResponse &response);

// Makes the Report field of a response in pieces, each of whole lines.
class ReportStream
{
public:
    virtual ~ReportStream() = default;
    enum class Step { Piece, Later, Done };
    // Piece: text holds the next part of the field. Later: nothing is ready yet; ask again
    // in a moment. Done: the field is complete.
    virtual Step next(QString &text) = 0;
};

// The client's side, undoing WriteResponse in every field. False for a text without
// the end marker or with fewer than thirteen fields.
bool ParseResponse(const QByteArray &bytes, ServiceResponse &response, QString *error);

// A field of a request kept in a file of its own (readable by the service only) while
// the request is worked on; the file goes with the last reference.
class SpooledField
{
public:
    static std::shared_ptr<SpooledField> create(const QString &folder, QString *error);
    ~SpooledField();
    SpooledField(const SpooledField &) = delete;
    SpooledField &operator=(const SpooledField &) = delete;

    bool append(QByteArrayView bytes);
    // Closes the file once the field is complete.
    bool finish();
    QString path() const { return m_path; }
    qint64 size() const { return m_size; }

private:
    SpooledField() = default;
    std::unique_ptr<QFile> m_file;
    QString m_path;
    qint64 m_size = 0;
};

// Collects a request arriving in pieces. Complete once the fourteenth field end has been
// followed by the end marker; a request can therefore carry "<FinishedXMLStream>" inside
// its message text without being cut short there.
class RequestFramer
{
public:
    enum class State { Incomplete, Complete, Malformed, TooLarge, SpoolFailed };

    explicit RequestFramer(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    // The recipient list, the one field that can run to hundreds of megabytes, goes to
    // a file in folder once it outgrows afterBytes: a large upload then costs disk, not
    // memory. Its place in buffer() is left empty.
    void spoolRecipientList(const QString &folder, qint64 afterBytes);

    State append(const QByteArray &piece);
    State state() const { return m_state; }
    const QByteArray &buffer() const { return m_buffer; }
    // The recipient list's file, once it went to one; null otherwise.
    std::shared_ptr<SpooledField> spooledRecipientList() const { return m_spool; }
    // Everything taken so far, in memory and spooled.
    qint64 totalBytes() const { return m_total; }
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
    qint64 m_total = 0;
    QString m_spoolFolder;
    qint64 m_spoolAfter = -1;
    std::shared_ptr<SpooledField> m_spool;
    bool m_spooling = false;   // the list's bytes go to m_spool until its field ends
};
