#pragma once

#include <QString>

// Turns non-ASCII characters of message texts and field values into HTML character
// references before they go to the delivery service, in one pass: ISO 8859-1 letters and signs become their
// HTML 4 named entity ("&eacute;"), and sixteen typographic characters become a
// hexadecimal reference carrying their Windows-1252 byte ("–" gives "&#x96;"), which
// HTML readers map back to the same character. Everything else is returned unchanged,
// including "&", "<", ">", quotation marks, U+00A0, "¡", the soft hyphen and "ø".
QString ConvertASCIIToHTMLEncoding(const QString &text);

// The named reference ConvertASCIIToHTMLEncoding writes for a character from U+00A0 to
// U+00FF ("&eacute;" for "é"); empty for the ones it leaves alone and for any other.
// Readers of the references take their names from here.
QStringView Latin1NamedReference(char16_t unit);

// Characters for the references the program writes (the Latin-1 names and numeric
// references; "&#x80;" to "&#x9F;" carry 1252 byte values). "&amp;", "&lt;" and the
// like are left alone: the program never writes them, so they are the author's text.
QString DecodeCharacterReferences(const QString &text);

// Numeric references in the 1252 range rewritten to the character's real code point,
// the form every HTML reader understands.
QString NormalizeHtmlReferences(const QString &html);

