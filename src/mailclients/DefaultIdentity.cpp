/*
 * Finds the user's Thunderbird profile and reads the default mail identity from its prefs.js.
 * ThunderbirdProfileOfHome picks the first of three profile folders that holds profiles.ini.
 * DefaultThunderbirdProfile parses that INI into sections to choose a profile directory, and
 * ReadUserPrefs turns prefs.js lines into a name-to-text map through a regular expression and the
 * unquote helper. identityOfProfile follows the chain from the default account to its first
 * identity, then to that identity's name and address. Nothing is cached: each call reads the files
 * again, and any failure along the way ends in the empty text.
 */
#include "mailclients/DefaultIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace {

// A JavaScript string literal's text; nothing when it is malformed.
std::optional<QString> unquote(const QString &literal)
{
    // The literal must be at least two characters long, opening and closing with a double quote;
    // the loop below walks only the characters between them.
    if (literal.size() < 2 || literal.front() != QLatin1Char('"') || literal.back() != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    for (qsizetype i = 1; i < literal.size() - 1; ++i) {
        const QChar c = literal.at(i);
        // An unescaped quote inside the literal means it ended early, as in "a"b", so the whole
        // literal is refused.
        if (c == QLatin1Char('"'))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // A backslash right before the closing quote has nothing left to escape, so the literal is
        // refused.
        if (++i >= literal.size() - 1)
            return std::nullopt;
        const QChar escaped = literal.at(i);
        switch (escaped.unicode()) {
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'u': {
            if (i + 4 > literal.size() - 2)
                return std::nullopt;
            bool ok = false;
            const uint code = literal.mid(i + 1, 4).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            out += QChar(char16_t(code));
            i += 4;
            break;
        }
        // Any other escaped character, such as a quote or a backslash, is kept as itself.
        default: out += escaped; break;
        }
    }
    return out;
}

// The identity in the profile folder's prefs.js; see DefaultMailIdentity.
QString identityOfProfile(const QString &profile)
{
    if (profile.isEmpty())
        return QString();
    QFile file(profile + QStringLiteral("/prefs.js"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QHash<QString, QString> prefs = ReadUserPrefs(file.readAll());
    QString account = prefs.value(QStringLiteral("mail.accountmanager.defaultaccount"));
    // The account named as the default wins; without one, the first entry of the comma-separated
    // account list is used.
    if (account.isEmpty())
        account = prefs.value(QStringLiteral("mail.accountmanager.accounts")).section(QLatin1Char(','), 0, 0).trimmed();
    // Only the account's first identity counts: identities "id2,id5" gives id2, whose useremail
    // and fullName are then read.
    const QString identity = prefs.value(QStringLiteral("mail.account.%1.identities").arg(account)).section(QLatin1Char(','), 0, 0).trimmed();
    if (identity.isEmpty())
        return QString();
    const QString address = prefs.value(QStringLiteral("mail.identity.%1.useremail").arg(identity));
    if (address.isEmpty())
        return QString();
    // Only the address decides whether there is an identity; fullName may be missing.
    return prefs.value(QStringLiteral("mail.identity.%1.fullName").arg(identity)) + QStringLiteral(" <") + address + QLatin1Char('>');
}

} // namespace

// An install's default first, then the profile marked Default=1, then the only or first
// profile.
QString DefaultThunderbirdProfile(const QString &profilesFolder)
{
    QFile ini(profilesFolder + QStringLiteral("/profiles.ini"));
    if (!ini.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    struct Section {
        QString name;
        QHash<QString, QString> values;
    };
    QList<Section> sections;
    // Sections are kept in file order. Key=value lines before the first header, lines with nothing
    // before the "=", and any other lines are dropped, and a key repeated in a section keeps its
    // last value.
    for (const QByteArray &raw : ini.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.append({line.mid(1, line.size() - 2), {}});
        } else if (const qsizetype eq = line.indexOf(QLatin1Char('=')); eq > 0 && !sections.isEmpty()) {
            sections.last().values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
        }
    }
    // A relative path is resolved against the folder that holds profiles.ini.
    const auto locate = [&](const QString &path, bool relative) {
        return relative ? QDir(profilesFolder).filePath(path) : path;
    };
    // The first Install section with a non-empty Default is taken, and its path counts as relative
    // unless it is absolute.
    for (const Section &section : sections) {
        if (section.name.startsWith(QLatin1String("Install")) && !section.values.value(QStringLiteral("Default")).isEmpty())
            return locate(section.values.value(QStringLiteral("Default")), !QDir::isAbsolutePath(section.values.value(QStringLiteral("Default"))));
    }
    const Section *chosen = nullptr;
    for (const Section &section : sections) {
        if (!section.name.startsWith(QLatin1String("Profile")))
            continue;
        // The first Profile section is kept as a fallback until one with Default=1 appears, which
        // ends the search: Profile0 without Default and Profile1 with Default=1 give Profile1.
        if (!chosen || section.values.value(QStringLiteral("Default")) == QLatin1String("1"))
            chosen = &section;
        if (section.values.value(QStringLiteral("Default")) == QLatin1String("1"))
            break;
    }
    if (!chosen)
        return QString();
    // IsRelative is taken as 1 when absent, so Path is used as given only with IsRelative=0.
    return locate(chosen->values.value(QStringLiteral("Path")), chosen->values.value(QStringLiteral("IsRelative"), QStringLiteral("1")) == QLatin1String("1"));
}

QHash<QString, QString> ReadUserPrefs(const QByteArray &prefsJs)
{
    // The name must be a double-quoted string with backslash escapes, and the value a quoted
    // string, an optional minus with digits, true or false. The call must fill the whole trimmed
    // line, so two calls on one line, or one call spread over several lines, match nothing.
    static const QRegularExpression line(QStringLiteral(
        R"(^\s*user_pref\(\s*("(?:[^"\\]|\\.)*")\s*,\s*("(?:[^"\\]|\\.)*"|-?\d+|true|false)\s*\)\s*;\s*$)"));
    QHash<QString, QString> prefs;
    for (const QByteArray &raw : prefsJs.split('\n')) {
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw).trimmed());
        if (!match.hasMatch())
            continue;
        const std::optional<QString> name = unquote(match.captured(1));
        const QString value = match.captured(2);
        // Only quoted values are unquoted; numbers and booleans keep their text, such as "42" or
        // "true". A pref whose name or value fails to unquote is dropped, and a later line with
        // the same name overwrites an earlier one.
        const std::optional<QString> text = value.startsWith(QLatin1Char('"')) ? unquote(value) : std::optional<QString>(value);
        if (name && text)
            prefs.insert(*name, *text);
    }
    return prefs;
}

QString ThunderbirdProfileOfHome(const QString &home)
{
    // The distribution's package, then the sandboxed installs, which keep the profiles
    // inside their own folders.
    for (const char *folder : {"/.thunderbird", "/.var/app/org.mozilla.Thunderbird/.thunderbird", "/snap/thunderbird/common/.thunderbird"}) {
        const QString candidate = home + QLatin1String(folder);
        // The first folder that holds a profiles.ini ends the search, even when that file names no
        // profile.
        if (QFileInfo::exists(candidate + QStringLiteral("/profiles.ini")))
            return DefaultThunderbirdProfile(candidate);
    }
    return QString();
}

QString DefaultMailIdentityFrom(const QString &profilesFolder)
{
    return identityOfProfile(DefaultThunderbirdProfile(profilesFolder));
}

QString DefaultMailIdentity()
{
    return identityOfProfile(ThunderbirdProfileOfHome(QDir::homePath()));
}
