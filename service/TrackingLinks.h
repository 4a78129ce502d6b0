#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program marks tracked links and the open image with placeholders the service fills
// per recipient:
//   href="http://HOST/tu/tr.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=http://shop.example/sale"
//   <img src="http://HOST/tu/t.aspx?ID=[LTRACKINGID]&LEA=[Email]&T=V" ...>
// Before a job's message is merged, each click link is rewritten to name its target by
// number (&L=n) instead of carrying it, and the LEA part goes: the recipient's address
// never travels in a URL, and the redirect can only lead to a link of the job's own
// message, never to whatever a crafted URL names.
struct TrackedMessage
{
    QString message;     // the job's message with the links rewritten
    QStringList links;   // the click targets as written in the message, by number from 0
};

TrackedMessage RewriteTrackingLinks(const QString &message);

// Where a click on link number `index` of the message goes: the target with its HTML
// character references resolved; empty when there is no such link or it is neither a
// web address (http, https) nor a mailto: or tel: link.
QString RedirectTarget(const QStringList &links, qsizetype index);

// The link a request names by its old form (&T=URL after the tracking id): its number
// when the message holds exactly that target, else -1.
qsizetype LinkIndexOf(const QStringList &links, const QString &target);

// An opaque, unguessable tracking id for one recipient.
QString NewTrackingId();
