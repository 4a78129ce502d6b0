#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a standard MIME reader (GMime) makes of a delivered message.
struct ParsedMail
{
    bool ok = false;
    QString subject, from, to, cc;
    QStringList headerNames;
    QString plainText, htmlText;
    QStringList attachmentNames;
    QByteArray firstAttachment;
};

ParsedMail ParseWithGMime(const QByteArray &raw);

// A message laid out the way the program builds it: 8-bit parts, HTML references.
QByteArray ClientMessage(const QString &to, const QString &bcc, const QString &subject, const QString &plain,
                         const QString &html, const QByteArray &attachment = QByteArray());
