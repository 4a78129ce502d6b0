#pragma once

#include <QString>
#include <QStringList>

// The delivery service's spam-check mailbox, which the role-word filter lets through.
inline const QString kSpamCheckMailbox = QStringLiteral("spamcheck@skyvernd.local");  // lower case

// What CleanEmailAddress answers for an address that must not be written to.
inline const QString kBlockedByCompetitorBlocker = QStringLiteral("Blocked by Competitor Blocker");
inline const QString kInvalidAddressResult = QStringLiteral("-1");

// An address (it holds "@" and is longer than five characters) with a character outside
// letters, digits and + - . < > @ _ of code page 1252.
bool HasInvalidCharacter(const QString &text);
// "@" when a field name holds one, else its disallowed character of lowest code, else "".
QString FirstInvalidCharacter(const QString &name);
// Whether an address as it stands in a list will be mailed: after outer white space, it
// holds "@" and ".", begins with neither "@" nor a point and does not end with one, has
// no disallowed character (HasInvalidCharacter), no role or refusal word and does not
// begin with "no@". The list viewer shows it as valid, the inbox adds no subscriber
// without it, and for an address without blanks or commas it agrees with
// CleanEmailAddress (which passes the spam-check mailbox as well).
bool IsEmailAddressValid(const QString &address);
// The address to write to, "-1" when it is no address, or "Blocked by Competitor
// Blocker" for role and refusal words.
QString CleanEmailAddress(const QString &address);
// The same with the address already lower-cased, for callers that have it.
QString CleanEmailAddress(const QString &address, const QString &lower);
// Every address in a text, in order, each once whatever the case of its letters.
QStringList ExtractEmailAddresses(const QString &text);
