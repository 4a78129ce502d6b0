#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/Personalisation.h"

#include <memory>

// Turns a job's message text (the client's 8-bit multipart text with HTML character
// references and unresolved placeholders) into one standard MIME message per
// recipient: placeholders and conditional blocks merged, references turned back into
// characters, UTF-8 with encoded and folded headers, RFC 2231 file names and
// quoted-printable text parts, Date and Message-ID added, Bcc moved to the envelope.

// One recipient as the delivery queue hands it over; the values are decoded texts.
struct MergeRecord
{
    QString address;
    QStringList names;    // field names, exact case
    QStringList values;   // the same order
    QString trackingId;
    QDate today;
    QString unsubscribeUrl;   // the recipient's one-click unsubscribe address; empty: none
};

struct MergedMessage
{
    QByteArray text;          // CRLF line ends, 7-bit
    QStringList envelopeTo;   // the recipient, then Cc and Bcc addresses
    QString error;            // set when the recipient's address is unusable
};

// The placeholder the program writes into List-Unsubscribe for the one-click address.
inline const QString kOneClickUnsubscribeName = QStringLiteral("OneClickUnsubscribeURL");

// The subject of the mailto: target in the message's List-Unsubscribe line (the
// campaign's removal subject), decoded; empty when there is none.
QString RemovalSubjectOf(const QString &message);

// An address the service will hand to its smarthost.
bool IsUsableAddress(const QString &address);

class MessageTemplate
{
public:
    // Parses the job's message once; false with a reason for a text that is no message.
    static std::shared_ptr<const MessageTemplate> parse(const QString &message, QString *error);

    MergedMessage merge(const MergeRecord &record, const QString &messageId) const;

    // A text without conditional blocks, split once at its placeholders: fixed UTF-8
    // between them, so a merge only converts the values. No pieces: merged whole.
    struct Piece
    {
        QByteArray literal;   // a placeholder's own bracketed text, kept when it names nothing
        QString name;
        bool placeholder = false;
    };

    // A header line of the message, its text decoded and ready to merge.
    struct HeaderTemplate
    {
        enum class Kind { Text, Addresses, Envelope };   // Envelope: Bcc, never written
        Kind kind = Kind::Text;
        QByteArray name;
        QString text;
        bool alsoEnvelope = false;    // Cc: written and delivered to
        QByteArray fixed;             // the written line when nothing in it varies
        QList<Piece> pieces;          // Text lines
    };

    // The body in writing order: fixed bytes (boundaries, part headers, attachments
    // encoded once) and the text parts merged for each recipient.
    struct Segment
    {
        QByteArray bytes;
        QString text;
        MergeTarget target = MergeTarget::PlainText;
        bool merged = false;
        QList<Piece> pieces;
    };

private:
    QList<HeaderTemplate> m_headers;
    QList<Segment> m_body;
    qsizetype m_sizeHint = 0;
};
