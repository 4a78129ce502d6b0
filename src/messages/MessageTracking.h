#pragma once

#include <QString>
#include <QUrl>

// Open and click tracking of a message's HTML. The tracking links carry two
// placeholders the delivery service fills per recipient: "[LTRACKINGID]" and the
// recipient's address as "[" + address field + "]".
//
// trackingBase is the web server that counts opens and clicks (scheme, host, port);
// its scheme decides between http and https links.

// Adds the open-tracking image before the last "</body>" (any letter case), or at the
// end of a body that has none, and with trackClicks sends every link of an <a> or <area>
// tag through the click-tracking page, its former address last as "T". Quoted and
// unquoted link addresses keep their quoting. Links to a place in the message ("#..."),
// mailto:, tel: and javascript: links, and links already tracked are left alone, as is
// a body that carries the image already.
QString TrackLinks(const QString &body, bool trackClicks, const QString &addressField, const QUrl &trackingBase);

// Undoes TrackLinks for the same tracking server (over http or https): the image goes
// and every tracked link gets its former address back exactly, quotes included.
QString RemoveTrackingInfo(const QString &body, const QUrl &trackingBase);

// Whether a body is tracked for opens or clicks, by the current links or the older ones
// ("/tu/t.asp?LMN=", "/tu/tr.asp?LMN="), in any letter case.
bool TracksOpens(const QString &body);
bool TracksClicks(const QString &body);
