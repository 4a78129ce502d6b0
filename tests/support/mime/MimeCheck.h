#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct ParsedMailbox
{
    QString name, address;
};

// A part that is neither the plain text nor the HTML: an attachment or a picture.
struct ParsedLeaf
{
    QString type;        // "image/gif"
    QString fileName;    // from the name or filename parameter, decoded
    QString contentId;   // without the angle brackets
    QByteArray data;     // decoded
};

// What a standard MIME reader (GMime) makes of a delivered message.
struct ParsedMail
{
    bool ok = false;
    QString subject, from, to, cc;
    QList<ParsedMailbox> fromList, toList, ccList, replyToList;
    QStringList headerNames;
    QString plainText, htmlText;
    QStringList attachmentNames;
    QByteArray firstAttachment;
    QList<ParsedLeaf> leaves;
};

ParsedMail ParseWithGMime(const QByteArray &raw);

// A message laid out the way the program builds it: 8-bit parts, HTML references.
QByteArray ClientMessage(const QString &to, const QString &bcc, const QString &subject, const QString &plain,
                         const QString &html, const QByteArray &attachment = QByteArray());

struct ClientFile
{
    QString name;       // as the program writes it into the part's header lines
    QByteArray data;
    bool picture = false;   // an inline picture, named by its Content-ID
};

struct ClientParts
{
    QString replyTo = QStringLiteral("Shop <shop@example.org>");
    QString from = QStringLiteral("Caf&eacute; Shop <shop@example.org>");
    QString to = QStringLiteral("[FirstName] <[Email]>");
    QString cc, bcc;
    QString subject = QStringLiteral("Hello");
    QString plain = QStringLiteral("Hello");
    QString html;
    QList<ClientFile> files;
    QStringList extraHeaders;   // whole lines after the subject
};
QByteArray ClientMessage(const ClientParts &parts);
