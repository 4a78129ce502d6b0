#pragma once

#include <QString>

// Texts of the form: Ann Lee <ann@example.com>

// The text before the first "<", trimmed; a text without "<" is returned unchanged.
QString GetNamePart(const QString &text);
// As GetNamePart, but a text without "<" gives the empty text.
QString GetNamePartOrEmpty(const QString &text);
// The text after the first "<" with every ">" removed, trimmed; a text without "<" is
// returned unchanged.
QString GetAddressPart(const QString &text);

// A To line may carry " cc:" and " bcc:" sections, in either order, found without regard
// to case and only with the leading blank: "x1 cc: x2 bcc: x3". Each part is trimmed;
// a missing section gives the empty text.
QString GetToPart(const QString &toLine);
QString GetCCPart(const QString &toLine);
QString GetBCCPart(const QString &toLine);
