#include "delivery/TransmitFormat.h"

#include "config/KSTMailing.h"
#include "core/HtmlEncoding.h"

#include <QDir>
#include <QFileInfo>

#include <quazip.h>
#include <quazipfile.h>

namespace {

const QString kSpreadDelivery = QStringLiteral("Spread delivery over");

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

QString TransmitFieldsLine(const QStringList &fieldNames)
{
    QString line = QStringLiteral("[Email]\n");
    for (const QString &name : fieldNames)
        line += QLatin1Char('[') + name + QStringLiteral("]\n");
    return line;
}

QString TransmitHeaderLine(const QString &fieldsLine)
{
    QString header = fieldsLine;
    header.replace(QLatin1Char('\n'), QLatin1Char(';'));
    header.remove(QLatin1Char('['));
    header.remove(QLatin1Char(']'));
    return header;
}

QString TransmitValue(const QString &value)
{
    // The value's own ";" is escaped before the references are written, whose ";" must stay.
    QString out = value;
    out.replace(QLatin1Char(';'), QStringLiteral(":semicolon"));
    // A line break would end the recipient line in the middle of its values.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(":crlf"));
    out.replace(QLatin1Char('\r'), QStringLiteral(":crlf"));
    out.replace(QLatin1Char('\n'), QStringLiteral(":crlf"));
    return ConvertASCIIToHTMLEncoding(out);
}

QString TransmitAddress(const QString &checkedAddress)
{
    QString out = checkedAddress;
    out.replace(QLatin1Char(';'), QLatin1Char(','));
    out.remove(QLatin1Char('\''));
    // The address is one field of the line as well.
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

QStringList TransmittedFieldNames(const QStringList &recordFields, const QString &addressField,
                                  const QString &usedFields)
{
    QStringList names;
    for (const QString &name : recordFields) {
        if (name.compare(addressField, Qt::CaseInsensitive) != 0 && usedFields.contains(name))
            names.append(name);
    }
    return names;
}

QString ScheduleText(const QString &deliveryParameters, const QString &deliveryDate, const QString &deliveryTime)
{
    if (deliveryParameters.contains(kScheduledDelivery))
        return QStringLiteral("SCHEDULE_") + deliveryTime + QLatin1Char('_') + deliveryDate;
    if (deliveryParameters.contains(kSpreadDelivery)) {
        QString days = deliveryParameters;
        days.remove(kSpreadDelivery);
        days.remove(QStringLiteral("days"));
        return QStringLiteral("SPREAD_") + days.trimmed() + QLatin1Char('_') + deliveryTime + QLatin1Char('_') + deliveryDate;
    }
    return QString();
}

QString TransmitFileName(const QDateTime &when, int number)
{
    const QDate d = when.date();
    const QTime t = when.time();
    QString name = QStringLiteral("Mailing%1%2%3-%4%5%6")
                       .arg(d.year())
                       .arg(d.month())
                       .arg(d.day())
                       .arg(t.hour())
                       .arg(t.minute())
                       .arg(t.second());
    if (number > 1)
        name += QLatin1Char('-') + QString::number(number);
    return name + QStringLiteral("-Transmit.txt");
}

bool CreateTransmitFile(const QString &folder, const QDateTime &when, QFile &file)
{
    QDir().mkpath(folder);
    // Two jobs of the same second must never write into one file.
    for (int number = 1; number < 1000; ++number) {
        file.setFileName(QDir(folder).filePath(TransmitFileName(when, number)));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!file.exists())
            return false;   // not a taken name: the folder cannot be written
    }
    return false;
}

bool ZipTransmitFile(const QString &filePath, const QString &archivePath, QString *error)
{
    QFile in(filePath);
    if (!in.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read %1: %2").arg(filePath, in.errorString()));
    QFile::remove(archivePath);
    QuaZip zip(archivePath);
    if (!zip.open(QuaZip::mdCreate))
        return fail(error, QStringLiteral("Cannot create %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    QuaZipFile out(&zip);
    QuaZipNewInfo info(QFileInfo(filePath).fileName(), filePath);
    bool ok = out.open(QIODevice::WriteOnly, info);
    QByteArray chunk;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 16);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    out.close();
    ok = ok && out.getZipError() == UNZ_OK;
    zip.close();
    ok = ok && zip.getZipError() == UNZ_OK;
    if (!ok) {
        QFile::remove(archivePath);
        return fail(error, QStringLiteral("Cannot write %1 (zip error %2)").arg(archivePath).arg(zip.getZipError()));
    }
    return true;
}

bool Base64OfFile(const QString &path, QString &base64, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    base64 = QString::fromLatin1(file.readAll().toBase64());
    return true;
}
