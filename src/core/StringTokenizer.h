#pragma once

#include <QChar>
#include <QString>

// The text without blanks (U+0020) at either end. Stored and transmitted values keep
// tabs and line breaks at their edges: only blanks are padding.
QString TrimBlanks(QStringView text);

// Splits a text at one separator character. Pieces are trimmed of blanks and empty
// pieces are skipped, so an empty result always means the end; callers that must carry
// empty values write a substitute character for them.
//
//     StringTokenizer tokens;
//     tokens.Init(text, QChar(0x00D0));
//     for (QString value = tokens.GetNext(); !value.isEmpty(); value = tokens.GetNext()) ...
class StringTokenizer
{
public:
    void Init(const QString &text, QChar separator);
    // The next piece, or the empty text at the end (and every call after it).
    QString GetNext();
    // Back to the first piece.
    void Reset();

private:
    QString m_text;
    QChar m_separator;
    qsizetype m_position = 0;
};
