#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

struct JetFileHandle;

// An Access database file (Jet 3 or Jet 4) read through libmdb, read-only. Rows come in
// stored order with their values typed: QString for texts and memos, int for whole
// numbers, bool, double (currency too), QDateTime in local time as stored, QByteArray
// for binary and OLE columns; null as an invalid QVariant. Texts are decoded here from
// the stored UCS-2 (compressed or not), so characters outside the basic plane survive
// whatever character set libmdb was told to convert to.
class JetFile
{
public:
    ~JetFile();
    JetFile(const JetFile &) = delete;
    JetFile &operator=(const JetFile &) = delete;

    // Null with a message naming the file when it is not a Jet database or cannot be read.
    static std::unique_ptr<JetFile> Open(const QString &path, QString *error);
    // "Standard Jet DB" or "Standard ACE DB" at byte 4: the file's own mark, whatever
    // its name.
    static bool LooksLikeJet(const QString &path);

    // User tables in catalog order, without the system's MSys tables.
    QStringList TableNames() const;

    struct Column {
        QString name;
        QMetaType::Type type;
        int size;   // characters of a text column, bytes of other columns
    };
    // Table names are compared regardless of case.
    QList<Column> Columns(const QString &table, QString *error) const;
    // Calls row() for each row in stored order; stops with false and *error when reading
    // fails, or with false when row() returns false.
    bool ReadRows(const QString &table, const std::function<bool(const QVariantList &)> &row, QString *error) const;

    QString path() const { return m_path; }

private:
    JetFile() = default;
    QString m_path;
    std::unique_ptr<JetFileHandle> m_handle;
};
