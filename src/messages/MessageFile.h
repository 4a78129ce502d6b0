#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The editor's message file (".obe"): Windows-1252 lines ended by CR LF, a header of
// named lines, the HTML after its marker line and the plain text after the next.
struct MessageFile {
    QString toLine, subject;
    QStringList attachments;          // paths, "cid:" + path for inline pictures
    QString dataSource, table;        // the campaign's list when it was saved
    QString query, selectedRecords;
    bool negativeSelection = true;
    QString html, plainText;
};

inline const QString kHtmlMarker = QStringLiteral("------HTML-!@##$-START-------");
inline const QString kPlainTextMarker = QStringLiteral("------PLAINTEXT-!@##$-START-------");

enum class MessageFileKind { Current, Older, Document };

struct ReadMessageFile {
    MessageFileKind kind = MessageFileKind::Document;
    MessageFile message;
    // A document that is no message file: its text, and the subject of a first
    // "Subject:" line.
    QString documentText;
    QString documentSubject;
};

// Characters outside the code page are kept as numeric references. A ";" inside an
// attachment path is written doubled, so the list still splits right.
QByteArray WriteMessageFile(const MessageFile &message);
ReadMessageFile ParseMessageFile(const QByteArray &bytes);

// The attachment list as stored: each entry followed by ";", a ";" in a path doubled.
QString JoinAttachmentEntries(const QStringList &entries);
QStringList SplitAttachmentEntries(const QString &text);

// Why an attachment named by a loaded file must not go out unseen: it is missing, is
// not a regular file, or lies outside the user's home and the data folder. Empty when
// it may be sent.
QString AttachmentConcern(const QString &entry, const QString &homeFolder, const QString &dataFolder);
