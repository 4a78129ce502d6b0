#include "core/Concat.h"

void Concat::Append(const QString &text)
{
    Append(QStringView(text));
}

void Concat::Append(QStringView text)
{
    const qsizetype needed = m_buffer.size() + text.size();
    if (m_buffer.capacity() < needed)
        m_buffer.reserve(qMax<qsizetype>(2 * needed, 64));
    m_buffer.append(text);
}

void Concat::Clear()
{
    m_buffer.truncate(0);
}

QString Concat::Value() const
{
    // A deep copy: a shared one would make the next append after Clear copy or drop the
    // grown buffer.
    return QString(m_buffer.constData(), m_buffer.size());
}
