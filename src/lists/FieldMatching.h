#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// How a field of one list finds its counterpart in another: names compared with letter
// case and spaces ignored, so "First Name" matches "FIRSTNAME". The address field, when
// no source field has its name, takes the first source field whose name holds "email".
QString FieldMatchKey(const QString &name);

// For each target field, the source field preset for it, or the empty text.
QStringList PresetFieldMatches(const QStringList &targetFields, const QStringList &sourceFields,
                               const QString &addressField);

// target field -> source field (empty: nothing goes into it), in the target's order.
using FieldMapping = QList<QPair<QString, QString>>;

// Apostrophes turned into grave accents. Our SQL binds its values, so a name like O'Brien
// is stored as it is; this is for users whose other programs still choke on the quote.
QString ReplaceApostrophes(const QString &text);
inline constexpr QChar kApostropheReplacement = QChar(0x0060);
