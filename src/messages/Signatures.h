#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Plain-text signatures a message inserts by name as "[" + name + "]", kept in
// "mysignatures.txt" of the data folder.
struct Signature {
    QString name;
    QString text;   // empty for a signature without text

    bool operator==(const Signature &) const = default;
};

// Stands for an empty text in the file, which cannot carry empty pieces.
inline const QString kEmptySignatureText = QStringLiteral("jnjnEmptyjnjn");

QString SignatureFilePath();

// The signatures in stored order; none when the file is missing.
QList<Signature> ReadSignatures();
// Rewrites the file; false when it cannot be written.
[[nodiscard]] bool WriteSignatures(const QList<Signature> &signatures);

// The file's content: one quoted text of name, code 3, text, code 3 ... followed by
// CR LF. A quotation mark inside is doubled, which the older reader could not carry at
// all; doubled marks read back as one.
QByteArray SignatureFileContent(const QList<Signature> &signatures);
QList<Signature> ParseSignatureFile(const QString &content);

// Every "[name]" of a signature with text replaced by that text; signatures whose
// placeholder is one of the reserved ones (a field of the record) are left alone.
QString ReplaceSignatures(QString text, const QList<Signature> &signatures,
                          const QStringList &reservedPlaceholders = {});
