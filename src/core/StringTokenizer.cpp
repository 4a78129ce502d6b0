#include "core/StringTokenizer.h"

QString TrimBlanks(QStringView piece)
{
    qsizetype from = 0;
    qsizetype to = piece.size();
    while (from < to && piece[from] == QLatin1Char(' '))
        ++from;
    while (to > from && piece[to - 1] == QLatin1Char(' '))
        --to;
    return piece.mid(from, to - from).toString();
}

void StringTokenizer::Init(const QString &text, QChar separator)
{
    m_text = text + separator;
    m_separator = separator;
    m_position = 0;
}

QString StringTokenizer::GetNext()
{
    // A piece of blanks only trims to nothing; it is skipped like an empty one, since an
    // empty result would end the caller's loop early.
    while (m_position < m_text.size()) {
        const qsizetype end = m_text.indexOf(m_separator, m_position);
        const QStringView piece = QStringView(m_text).mid(m_position, end - m_position);
        m_position = end + 1;
        if (!piece.isEmpty()) {
            QString token = TrimBlanks(piece);
            if (!token.isEmpty())
                return token;
        }
    }
    return QString();
}

void StringTokenizer::Reset()
{
    m_position = 0;
}
