#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>

#include <gtest/gtest.h>

// A zip archive holding the named files, as the program sends a job's transmit file.
inline QByteArray ZipArchive(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    EXPECT_TRUE(zip.open(QuaZip::mdCreate));
    for (const auto &[name, data] : entries) {
        QuaZipFile out(&zip);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly, QuaZipNewInfo(name)));
        out.write(data);
        out.close();
    }
    zip.close();
    return bytes;
}
