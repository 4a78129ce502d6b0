#pragma once

#include <QString>

// The Content-ID of an inline picture, and the name its "cid:" reference carries: plain
// ASCII that a message header and a URL both hold as it is. A file name of letters,
// digits and ".-_" stays; every other character becomes "=" and the hex bytes of its
// UTF-8 ("Bild ä.gif" gives "Bild=20=C3=A4.gif"), so different names stay different.
QString AsciiContentId(const QString &fileName);
