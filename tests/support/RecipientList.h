#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>

// The transmit file inside a "Send" command's recipient list (base64 of a zip archive
// holding that one file).
inline QByteArray UnpackRecipientList(const QString &base64)
{
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip) || zip.getEntriesCount() != 1 || !zip.goToFirstFile())
        return "not one zipped file";
    QuaZipFile in(&zip);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
}
