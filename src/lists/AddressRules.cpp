#include "lists/AddressRules.h"

#include "core/Windows1252.h"

#include <array>

namespace {

// Code page 1252 codes allowed in an address: + - . digits < > @ letters _
constexpr bool isAllowedCode(int code)
{
    return code == '+' || code == '-' || code == '.' || (code >= '0' && code <= '9') || code == '<' || code == '>'
        || code == '@' || (code >= 'A' && code <= 'Z') || code == '_' || (code >= 'a' && code <= 'z');
}

// Whether a character breaks the address rule: a disallowed code of the page; characters
// the page does not hold are not tested. Every address is tested, so ASCII is a lookup.
bool isDisallowed(QChar c)
{
    static constexpr auto asciiDisallowed = [] {
        std::array<bool, 128> table{};
        for (int code = 0; code < 128; ++code)
            table[code] = !isAllowedCode(code);
        return table;
    }();
    const char16_t u = c.unicode();
    if (u < 128)
        return asciiDisallowed[u];
    const int code = Windows1252ByteOf(u);
    return code >= 0 && !isAllowedCode(code);
}

// A character's code page 1252 code, or -1 for characters the page does not hold
// (those are not tested).
int codeOf(QChar c)
{
    return Windows1252ByteOf(c.unicode());
}

bool isAddressCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
        || u == '_' || u == '@';
}

} // namespace

bool HasInvalidCharacter(const QString &text)
{
    if (!text.contains(QLatin1Char('@')) || text.size() <= 5)
        return false;
    const QStringView trimmed = QStringView(text).trimmed();
    return std::any_of(trimmed.begin(), trimmed.end(), isDisallowed);
}

QString FirstInvalidCharacter(const QString &name)
{
    if (name.contains(QLatin1Char('@')))
        return QStringLiteral("@");
    int lowest = 256;
    QChar found;
    for (const QChar c : name) {
        const int code = codeOf(c);
        if (code >= 0 && !isAllowedCode(code) && code < lowest) {
            lowest = code;
            found = c;
        }
    }
    return lowest < 256 ? QString(found) : QString();
}

QString CleanEmailAddress(const QString &address)
{
    return CleanEmailAddress(address, address.toLower());
}

QString CleanEmailAddress(const QString &address, const QString &lower)
{
    if (lower == kSpamCheckMailbox)
        return address;
    static const QStringList roleWords = {
        QStringLiteral("abuse"), QStringLiteral("root@"), QStringLiteral("spam"), QStringLiteral("nospam"),
        QStringLiteral("nothanks"), QStringLiteral("nomail"), QStringLiteral("none@"), QStringLiteral("nobody"),
        QStringLiteral("fuck"),
    };
    if (lower.trimmed().isEmpty() || lower.startsWith(QLatin1String("no@")) || lower.startsWith(QLatin1Char('.'))
        || lower.endsWith(QLatin1Char('.')))
        return kBlockedByCompetitorBlocker;
    for (const QString &word : roleWords)
        if (lower.contains(word))
            return kBlockedByCompetitorBlocker;

    QString cleaned = address;
    if (!cleaned.contains(QLatin1Char('<')) && cleaned.contains(QLatin1Char(' ')))
        cleaned.remove(QLatin1Char(' '));
    if (cleaned.contains(QLatin1Char(',')))
        cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    if (HasInvalidCharacter(cleaned))
        return kInvalidAddressResult;
    if (cleaned.contains(QLatin1Char('@')) && cleaned.contains(QLatin1Char('.')) && !cleaned.startsWith(QLatin1Char('@')))
        return cleaned;
    return kInvalidAddressResult;
}

QStringList ExtractEmailAddresses(const QString &text)
{
    QStringList found;
    qsizetype from = 0;
    while (text.size() - from >= 2) {
        const qsizetype at = text.indexOf(QLatin1Char('@'), from);
        if (at < 0)
            break;
        qsizetype start = at;
        while (start > from && isAddressCharacter(text[start - 1]))
            --start;
        qsizetype end = at + 1;
        while (end < text.size() && isAddressCharacter(text[end]))
            ++end;
        const QString run = text.mid(start, end - start);
        const bool known = std::any_of(found.cbegin(), found.cend(),
                                       [&run](const QString &entry) { return entry.compare(run, Qt::CaseInsensitive) == 0; });
        if (!run.isEmpty() && !known)
            found.append(run);
        from = end;
    }
    return found;
}
