/*
 * Builds a Content-ID byte by byte from the name's UTF-8: ASCII letters, digits and ".-_" are
 * kept, and every other byte becomes "=" plus two upper-case hex digits.
 */
#include "core/MimeNames.h"

QString AsciiContentId(const QString &fileName)
{
    static const char hex[] = "0123456789ABCDEF";
    QString id;
    const QByteArray utf8 = fileName.toUtf8();
    id.reserve(utf8.size());
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        if (kept) {
            id += QLatin1Char(char(c));
        } else {
            // "=" itself is escaped ("=3D"), so an escape can never be mistaken for kept text.
            id += QLatin1Char('=');
            id += QLatin1Char(hex[c >> 4]);
            id += QLatin1Char(hex[c & 15]);
        }
    }
    return id;
}
