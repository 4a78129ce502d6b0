#pragma once

#include <QString>

// A text built from many small appends (transmit lines, data arriving from the delivery
// service). The buffer grows geometrically and survives Clear, so appends cost amortised
// constant time and a reused Concat stops allocating.
class Concat
{
public:
    // Appends text; not named Concat because C++ keeps a class's own name for its
    // constructors.
    void Append(const QString &text);
    void Append(QStringView text);
    // Empties the text; the buffer stays allocated for reuse.
    void Clear();
    // Exactly what was appended since the last Clear.
    QString Value() const;
    // Number of characters held.
    qsizetype Length() const { return m_buffer.size(); }

private:
    QString m_buffer;
};
