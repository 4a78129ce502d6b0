#pragma once

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryFile>
#include <QVariant>

#include <gtest/gtest.h>

// Access (Jet 4) files for tests, written by tests/tools/jet4_writer.py. Header-only, so
// that any suite can make its fixtures without linking more.
namespace jetfixture {

struct Column {
    QString name;
    QString type;   // text, memo, byte, integer, long, single, double, currency, datetime, bool
    int size = 0;   // characters of a text column; 0 for the largest
};

struct Table {
    QString name;
    QList<Column> columns;
    QList<QVariantList> rows;   // QDateTime values as local wall-clock time; null as QVariant()
};

// The writer sits beside this folder in the source tree.
inline QString WriterScript()
{
    return QFileInfo(QStringLiteral(__FILE__)).absoluteDir().absoluteFilePath(QStringLiteral("../tools/jet4_writer.py"));
}

inline QJsonValue JsonOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    case QMetaType::QDate: return value.toDate().toString(Qt::ISODate);
    default: return value.toString();
    }
}

// Writes the tables to path; an empty string, or the writer's complaint.
inline QString WriteFile(const QString &path, const QList<Table> &tables)
{
    QJsonArray tableList;
    for (const Table &table : tables) {
        QJsonArray columns;
        for (const Column &column : table.columns) {
            QJsonObject entry{{QStringLiteral("name"), column.name}, {QStringLiteral("type"), column.type}};
            if (column.size > 0)
                entry.insert(QStringLiteral("size"), column.size);
            columns.append(entry);
        }
        QJsonArray rows;
        for (const QVariantList &row : table.rows) {
            QJsonArray values;
            for (const QVariant &value : row)
                values.append(JsonOf(value));
            rows.append(values);
        }
        tableList.append(QJsonObject{{QStringLiteral("name"), table.name}, {QStringLiteral("columns"), columns},
                                     {QStringLiteral("rows"), rows}});
    }
    QTemporaryFile layout;
    if (!layout.open())
        return QStringLiteral("cannot write the writer's table layout file");
    layout.write(QJsonDocument(QJsonObject{{QStringLiteral("tables"), tableList}}).toJson(QJsonDocument::Compact));
    layout.flush();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {WriterScript(), path, layout.fileName()});
    if (!python.waitForFinished(120000))
        return QStringLiteral("jet4_writer.py did not finish: ") + python.errorString();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("jet4_writer.py: ") + QString::fromUtf8(python.readAllStandardError());
    return {};
}

// Writes the tables to file and fails the calling test when the writer cannot.
inline QString WrittenFile(const QString &file, const QList<Table> &tables)
{
    const QString problem = WriteFile(file, tables);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    return file;
}

} // namespace jetfixture
