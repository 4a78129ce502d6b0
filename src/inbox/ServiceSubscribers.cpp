/*
 * Splits a delivery-service subscriber list into items and each item into parts, removing each
 * part's label.
 */
#include "inbox/ServiceSubscribers.h"

#include <QStringList>

namespace {

QString withoutLabel(const QString &part, QLatin1String label)
{
    // The label must match exactly at the start: "subject: x" keeps its lowercase label.
    return part.startsWith(label) ? part.mid(label.size()) : part;
}

} // namespace

QList<ServiceSubscriber> ParseServiceSubscribers(const QString &listText)
{
    QList<ServiceSubscriber> subscribers;
    const QStringList items = listText.split(QStringLiteral("\r\n----------END-OF-ITEM------------"));
    for (const QString &item : items) {
        const QStringList parts = item.split(QStringLiteral("\r\n#delimit#"));
        // A trailing empty item after the last separator has one part and is skipped here.
        if (parts.size() < 2)
            continue;
        ServiceSubscriber subscriber;
        // Only the subject is trimmed, which drops the line break that may open an item after a
        // separator; date, IP and text keep their spacing.
        subscriber.subject = withoutLabel(parts.at(0).trimmed(), QLatin1String("Subject: "));
        subscriber.date = withoutLabel(parts.at(1), QLatin1String("Date: "));
        if (parts.size() > 2)
            subscriber.ip = withoutLabel(parts.at(2), QLatin1String("IP: "));
        // The text may itself hold the delimiter: everything after the third part is text.
        if (parts.size() > 3)
            subscriber.text = parts.mid(3).join(QStringLiteral("\r\n#delimit#"));
        subscribers.append(subscriber);
    }
    return subscribers;
}
