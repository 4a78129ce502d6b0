/*
 * Builds the bounce notice that deliverOne sends: a multipart/report with a plain-text
 * explanation, a delivery-status part and, when present, the original headers. Every copied value
 * passes through fieldText, so no value can start a new header line, and EnhancedStatus derives
 * the Status field from the reply.
 */
#include "DeliveryStatus.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// A field value of the report: one line of printable ASCII.
QByteArray fieldText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Printable ASCII passes through, tab, CR and LF become spaces, and everything else
        // becomes '?'; for example, an accented letter turns into '?'.
        out += (u >= 0x20 && u < 0x7f) ? char(u) : (u == '\t' || u == '\r' || u == '\n') ? ' ' : '?';
    }
    return out.trimmed();
}

QByteArray dateText(const QDateTime &when)
{
    // An invalid time is replaced by the current UTC time, so the date is never empty.
    return (when.isValid() ? when : QDateTime::currentDateTimeUtc()).toString(Qt::RFC2822Date).toLatin1();
}

} // namespace

QString EnhancedStatus(const QString &code, const QString &text)
{
    // The reply's own enhanced status is used when its class digit matches the code: "550" with
    // "5.1.1 no such user" gives 5.1.1, but "451" with the same text gives 4.0.0. An empty code
    // counts as class 5.
    static const QRegularExpression leading(QStringLiteral("^([245])\\.(\\d{1,3})\\.(\\d{1,3})\\b"));
    const auto m = leading.match(text.trimmed());
    if (m.hasMatch() && code.startsWith(m.captured(1)))
        return m.captured(0);
    const QChar cls = code.isEmpty() ? QLatin1Char('5') : code.at(0);
    return QString(cls == QLatin1Char('4') ? QLatin1Char('4') : QLatin1Char('5')) + QStringLiteral(".0.0");
}

QByteArray BuildDeliveryStatusNotification(const FailedDelivery &failure, const QString &messageId)
{
    const QByteArray host = fieldText(failure.reportingHost);
    const QByteArray recipient = fieldText(failure.recipient);
    const QByteArray reply = fieldText(failure.code + QLatin1Char(' ') + failure.text);
    // A random 64-bit number written in base 36 names the boundary.
    const QByteArray boundary = "=_dsn_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // A final 4xx means the retries ran out, and the text part then says so with the attempt
    // count.
    const bool gaveUp = failure.code.startsWith(QLatin1Char('4'));

    QByteArray out;
    // The notice comes from the sender's domain when deliverOne chose that domain for signing, and
    // otherwise from the reporting host.
    out += "From: Mail Delivery System <MAILER-DAEMON@"
        + (failure.fromDomain.isEmpty() ? host : fieldText(failure.fromDomain)) + ">\r\n";
    out += "To: <" + fieldText(failure.sender) + ">\r\n";
    out += "Subject: Undelivered Mail Returned to Sender\r\n";
    out += "Date: " + dateText(failure.lastAttempt) + "\r\n";
    out += "Message-ID: <" + fieldText(messageId) + ">\r\n";
    out += "Auto-Submitted: auto-replied\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/report; report-type=delivery-status;\r\n boundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a MIME-encapsulated delivery status notification.\r\n";

    out += "\r\n--" + boundary + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    out += "Your message could not be delivered to <" + recipient + ">.\r\n\r\n";
    if (gaveUp)
        out += "The receiving server refused it for the time being " + QByteArray::number(failure.attempts)
            + " times; no further attempt will be made.\r\n\r\n";
    out += "The receiving server answered:\r\n    " + reply + "\r\n";

    out += "\r\n--" + boundary + "\r\nContent-Type: message/delivery-status\r\n\r\n";
    out += "Reporting-MTA: dns; " + host + "\r\n";
    if (failure.arrived.isValid())
        out += "Arrival-Date: " + dateText(failure.arrived) + "\r\n";
    out += "\r\n";
    out += "Final-Recipient: rfc822; " + recipient + "\r\n";
    out += "Action: failed\r\n";
    out += "Status: " + EnhancedStatus(failure.code, failure.text).toLatin1() + "\r\n";
    out += "Diagnostic-Code: smtp; " + reply + "\r\n";
    out += "Last-Attempt-Date: " + dateText(failure.lastAttempt) + "\r\n";

    // The headers part is left out when there are none. Otherwise it gets a closing CRLF, if
    // missing, before the boundary.
    if (!failure.originalHeaders.isEmpty()) {
        out += "\r\n--" + boundary + "\r\nContent-Type: text/rfc822-headers\r\n\r\n";
        QByteArray headers = failure.originalHeaders;
        if (!headers.endsWith("\r\n"))
            headers += "\r\n";
        out += headers;
    }
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}
