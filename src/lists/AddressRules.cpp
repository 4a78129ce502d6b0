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

// What the character test and the "@" test need of a cleaned address, taken a character
// at a time: its first character, and whether a disallowed character stands between its
// outer white space (which the test skips).
struct CleanedView
{
    QChar first;
    bool disallowedInside = false;

    void take(QChar c, bool space, bool disallowed)
    {
        if (!m_started)
            first = c;
        m_started = true;
        if (!space) {
            disallowedInside = disallowedInside || disallowed || m_disallowedSpaceAfterText;
            m_seenText = true;
        } else if (m_seenText && disallowed) {
            // Inside only once more text follows.
            m_disallowedSpaceAfterText = true;
        }
    }

private:
    bool m_started = false;
    bool m_seenText = false;
    bool m_disallowedSpaceAfterText = false;
};

// Whether the lower-cased text holds one of the role and refusal words at a position.
bool roleWordAt(QStringView lower, qsizetype at)
{
    const auto startsHere = [&](QLatin1StringView word) { return lower.sliced(at).startsWith(word); };
    switch (lower[at].unicode()) {
    case 'a':
        return startsHere(QLatin1StringView("abuse"));
    case 'r':
        return startsHere(QLatin1StringView("root@"));
    case 's':
        return startsHere(QLatin1StringView("spam"));
    case 'n':   // "nospam" holds "spam"
        return startsHere(QLatin1StringView("nothanks")) || startsHere(QLatin1StringView("nomail"))
            || startsHere(QLatin1StringView("none@")) || startsHere(QLatin1StringView("nobody"));
    case 'f':
        return startsHere(QLatin1StringView("fuck"));
    default:
        return false;
    }
}

// White space only, "no@" or a point at either end, or a role word anywhere: told by
// the lower-cased address before anything is cleaned.
bool isBlockedAtFirstSight(QStringView lower)
{
    if (lower.startsWith(QLatin1StringView("no@")) || lower.startsWith(QLatin1Char('.')) || lower.endsWith(QLatin1Char('.')))
        return true;
    bool onlySpace = true;
    for (qsizetype i = 0; i < lower.size(); ++i) {
        onlySpace = onlySpace && lower[i].isSpace();
        if (roleWordAt(lower, i))
            return true;
    }
    return onlySpace;
}

} // namespace

bool HasInvalidCharacter(const QString &text)
{
    if (!text.contains(QLatin1Char('@')) || text.size() <= 5)
        return false;
    const QStringView trimmed = QStringView(text).trimmed();
    return std::any_of(trimmed.begin(), trimmed.end(), isDisallowed);
}

bool IsEmailAddressValid(const QString &address)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@')) || !trimmed.contains(QLatin1Char('.'))
        || trimmed.startsWith(QLatin1Char('@')))
        return false;
    return !HasInvalidCharacter(trimmed) && !isBlockedAtFirstSight(trimmed.toLower());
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
    if (isBlockedAtFirstSight(lower))
        return kBlockedByCompetitorBlocker;

    // One walk over the address answers for it both as it is and with its blanks gone,
    // since whether they go depends on a "<" that may come last.
    CleanedView kept, withoutBlanks;
    bool hasLessThan = false, hasAt = false, hasPoint = false, hasComma = false;
    qsizetype blanks = 0;
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        hasLessThan = hasLessThan || u == '<';
        hasAt = hasAt || u == '@';
        hasPoint = hasPoint || u == '.';
        hasComma = hasComma || u == ',';
        // A comma is written as a point, which is allowed.
        const QChar cleaned = u == ',' ? QLatin1Char('.') : c;
        const bool space = cleaned.isSpace();
        const bool disallowed = isDisallowed(cleaned);
        kept.take(cleaned, space, disallowed);
        if (u == ' ')
            ++blanks;
        else
            withoutBlanks.take(cleaned, space, disallowed);
    }
    const bool dropBlanks = !hasLessThan && blanks > 0;
    const CleanedView &view = dropBlanks ? withoutBlanks : kept;
    const qsizetype size = address.size() - (dropBlanks ? blanks : 0);
    if (hasAt && size > 5 && view.disallowedInside)
        return kInvalidAddressResult;
    if (!hasAt || !(hasPoint || hasComma) || view.first == QLatin1Char('@'))
        return kInvalidAddressResult;
    if (!dropBlanks && !hasComma)
        return address;
    QString cleaned;
    cleaned.reserve(size);
    for (const QChar c : address) {
        if (c == QLatin1Char(','))
            cleaned += QLatin1Char('.');
        else if (!dropBlanks || c != QLatin1Char(' '))
            cleaned += c;
    }
    return cleaned;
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
