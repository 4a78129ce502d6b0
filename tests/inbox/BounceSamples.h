#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Bounces and look-alikes as mail servers write them, for the classification tests and
// the mailbox of the end-to-end test. They are kept as files in data/bounces, each with
// a ".ref" beside it that says what must be read from it, so that a bounce from a bug
// report joins the table by being saved there. The sender of the original mail is
// news@shop.example; every address that must not be taken for a failed one is named in
// the texts too.
namespace BounceSamples {

inline QString Folder()
{
    return QStringLiteral(BOUNCE_SAMPLES_DIR);
}

inline QByteArray Read(const QString &name)
{
    QFile file(Folder() + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Delivery status notifications in multipart/report form.
inline QByteArray Postfix() { return Read(QStringLiteral("postfix.eml")); }
inline QByteArray Exim() { return Read(QStringLiteral("exim.eml")); }
inline QByteArray Microsoft() { return Read(QStringLiteral("microsoft.eml")); }
inline QByteArray GmailDelay() { return Read(QStringLiteral("gmail-delay.eml")); }
// A plain-text bounce without a report: the failed address stands at a line start; the
// text names the postmaster, and the returned message quotes other people.
inline QByteArray QmailText() { return Read(QStringLiteral("qmail-text.eml")); }
inline QByteArray OutOfOffice() { return Read(QStringLiteral("out-of-office.eml")); }

} // namespace BounceSamples
