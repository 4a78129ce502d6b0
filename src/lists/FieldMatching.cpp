/*
 * Presets, for each target field, the source field whose name matches once both are lower-cased
 * and stripped of spaces. When none matches and the target is the address field, it takes the
 * first source whose name contains "email" in any case. ReplaceApostrophes swaps each apostrophe
 * for kApostropheReplacement.
 */
#include "lists/FieldMatching.h"

QString FieldMatchKey(const QString &name)
{
    QString key = name.toLower();
    key.remove(QLatin1Char(' '));
    return key;
}

QStringList PresetFieldMatches(const QStringList &targetFields, const QStringList &sourceFields,
                               const QString &addressField)
{
    QStringList sourceKeys;
    sourceKeys.reserve(sourceFields.size());
    for (const QString &source : sourceFields)
        sourceKeys << FieldMatchKey(source);

    QStringList presets;
    presets.reserve(targetFields.size());
    for (const QString &target : targetFields) {
        const QString key = FieldMatchKey(target);
        QString preset;
        // An empty key skips the lookup, so a target made only of spaces gets no preset. Of two
        // sources with the same key, indexOf returns the first.
        const qsizetype same = key.isEmpty() ? -1 : sourceKeys.indexOf(key);
        if (same >= 0) {
            preset = sourceFields[same];
        } else if (!addressField.isEmpty() && target == addressField) {
            for (const QString &source : sourceFields)
                if (source.contains(QLatin1String("email"), Qt::CaseInsensitive)) {
                    preset = source;
                    break;
                }
        }
        // An empty entry is appended when nothing matched, so presets stays index-aligned with
        // targetFields.
        presets << preset;
    }
    return presets;
}

QString ReplaceApostrophes(const QString &text)
{
    QString result = text;
    result.replace(QLatin1Char('\''), kApostropheReplacement);
    return result;
}
