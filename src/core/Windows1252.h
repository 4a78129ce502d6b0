#pragma once

#include <QByteArray>
#include <QString>

// Code page 1252, the single-byte text of the delivery service's wire format and of
// older files.

// Every byte maps to one character. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control characters of the same number, so
// that decoding and encoding give back the bytes read.
QString DecodeWindows1252(const QByteArray &bytes);

// Characters the code page holds become their byte. Any other character (Cyrillic, CJK,
// emoji, ...) becomes the decimal character reference "&#N;" of its code point, so text
// sent on is never silently corrupted; a lone surrogate becomes "&#65533;".
QByteArray EncodeWindows1252(const QString &text);

// The code page's byte for a character, or -1 when it has none.
int Windows1252ByteOf(char32_t character);

// Undoes the references EncodeWindows1252 writes: "&#N;" (one to seven decimal digits) for
// a character the code page has no byte for becomes that character. Any other reference
// stays as written, since the encoder never makes it: "&#233;" is the author's text, as
// are "&#0;", a surrogate's number and one past U+10FFFF.
QString DecodeWindows1252References(const QString &text);
