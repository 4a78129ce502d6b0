#pragma once

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Turns a job's message text (the client's 8-bit multipart text with HTML character
// references and unresolved placeholders) into one standard MIME message per
// recipient: placeholders and conditional blocks merged, references turned back into
// characters, UTF-8 with encoded headers and quoted-printable text parts, Date and
// Message-ID added, Bcc moved to the envelope.

struct MergeRecord
{
    QString address;
    QStringList names;    // field names, exact case
    QStringList values;   // the same order
    QString trackingId;
    QDate today;
};

// Placeholders of one text: "[Email]", "[" + field + "]", "[DateToday]",
// "[LTRACKINGID]"; other bracketed texts stay. Values are inserted once, never
// scanned again, so a value holding "[Other]" stays as written.
QString MergePlaceholders(const QString &text, const MergeRecord &record);

// Conditional blocks between the begin and end marker images; the installation folder
// in the markers' paths is the sender's, so any folder matches.
QString ProcessConditionalBlocks(const QString &text, const MergeRecord &record);
bool DoesConditionApply(const QString &condition, const MergeRecord &record);

struct MergedMessage
{
    QByteArray text;          // CRLF line ends
    QStringList envelopeTo;   // the recipient, then Cc and Bcc addresses
    QString error;            // set when the recipient's address is unusable
};

bool IsUsableAddress(const QString &address);
// Splits an address list at commas and semicolons outside quotes and brackets.
QStringList SplitAddressList(const QString &list);

class MessageTemplate
{
public:
    // Parses the job's message once; false with a reason for a text that is no message.
    static std::shared_ptr<const MessageTemplate> parse(const QString &message, QString *error);

    MergedMessage merge(const MergeRecord &record, const QString &messageId) const;

    struct Header { QString name, value; };
    struct Part
    {
        QList<Header> headers;
        QString type;        // lower case, e.g. "text/plain"
        QString boundary;    // multipart only
        QString body;        // leaf parts
        QByteArray encoded;  // non-text leaves, ready once per job
        QList<Part> children;
    };

private:
    Part m_root;
    QList<Header> m_topHeaders;
    void writePart(const Part &part, const MergeRecord &record, QByteArray &out, int depth,
                   const QByteArray &boundarySeed) const;
};
