/*
 * Builds the HTML of the reporting pages, and an inline SVG bar chart, from data the callers hand
 * in. Every page goes through pageOf, which wraps a body in one fixed document with an inline
 * stylesheet. The job pages start with a navigation bar built from the job's reference. Text from
 * jobs, users or recipients passes through esc before it lands in markup, while fixed labels,
 * numbers and element ids go in as they are. The functions keep no state, so they can be called in
 * any order.
 */
#include "ReportPages.h"

#include <QUrl>

#include <algorithm>

namespace {

// Qt's escaping turns <, >, & and double quotes into entities, so the result can go into element
// text and into a double-quoted attribute alike.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Only the title is escaped here and body goes in raw, so each caller must already have escaped
// whatever it put into body. Both values are substituted in one pass by the two-argument arg, so a
// "%2" inside a title is not replaced by the body.
QString pageOf(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width\"><title>%1</title><style>"
                          "body{font-family:sans-serif;margin:2em;color:#222}"
                          "table{border-collapse:collapse;margin:1em 0}"
                          "td,th{border:1px solid #ccc;padding:.3em .6em;text-align:left}"
                          "td.n{text-align:right}nav a{margin-right:1em}"
                          "</style></head><body>%2</body></html>\n")
        .arg(esc(title), body);
}

// Share of part in whole with one decimal, e.g. 37 of 200 gives "18.5%". A zero or negative whole
// gives "0%" instead of a division by zero.
QString percent(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return QStringLiteral("0%");
    return QString::number(100.0 * double(part) / double(whole), 'f', 1) + QLatin1Char('%');
}

// Percent-encodes the reference as the j query parameter, e.g. "a b&c" becomes "?j=a%20b%26c", so
// that spaces or ampersands cannot end the parameter early.
QString refQuery(const QString &reference)
{
    return QStringLiteral("?j=") + QString::fromLatin1(QUrl::toPercentEncoding(reference));
}

// The single arg fills both %1 markers, so both job links carry the same query. After being
// percent-encoded, the query is escaped again for the href attribute.
QString navigation(const ReportData &data)
{
    return QStringLiteral("<nav><a href=\"/reporting/Jobs.aspx\">All mailings</a>"
                          "<a href=\"/reporting/DeliverySummary.aspx%1\">Delivery summary</a>"
                          "<a href=\"/reporting/ClickViewSummary.aspx%1\">Opens and clicks</a>"
                          "<a href=\"/reporting/logout.aspx\">Log out</a></nav>")
        .arg(esc(refQuery(data.reference)));
}

// Label and value are escaped but the id is not, so callers pass only fixed ids. The value cell is
// right-aligned by the "n" class.
QString row(const QString &label, const QString &value, const QString &id)
{
    return QStringLiteral("<tr><th>%1</th><td class=\"n\" id=\"%3\">%2</td></tr>").arg(esc(label), esc(value), id);
}

} // namespace

// Draws one bar per entry of perHour, which must be sorted by hour in ascending order. The first
// and last entries fix the time span, and the loop stops at the first entry past the drawn span.
// Bar heights are scaled to the largest count.
QString DeliveryChartSvg(const QList<HourCount> &perHour)
{
    // Margins in SVG units: left leaves room for the peak label, bottom for the axis and hour
    // labels, top for the space above the tallest bar.
    const int width = 640, height = 200, left = 40, bottom = 30, top = 10;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"delivery-chart\" width=\"%1\" height=\"%2\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Messages delivered per hour\">")
                      .arg(width).arg(height);
    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#444\"/>")
               .arg(left).arg(height - bottom).arg(width - 5);
    if (perHour.isEmpty()) {
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"14\">Nothing delivered yet</text>")
                   .arg(left + 10).arg(height / 2);
        return svg + QStringLiteral("</svg>");
    }
    // Every hour from the first to the last gets a place, so that gaps show as gaps.
    const qint64 first = perHour.first().hour.toSecsSinceEpoch() / 3600;
    // Dividing seconds since the epoch by 3600 numbers each whole hour, so two hours one apart
    // land in neighbouring slots.
    const qint64 last = perHour.last().hour.toSecsSinceEpoch() / 3600;
    // At most 24*14 = 336 hourly slots are drawn. Entries later than that are left out by the
    // break below.
    const qint64 hours = std::min<qint64>(last - first + 1, 24 * 14);
    // Starting at 1 keeps the scale divisor positive even when every count is zero.
    qint64 peak = 1;
    for (const HourCount &h : perHour)
        peak = std::max(peak, h.count);
    // The usable width of 640-40-10 = 590 is shared evenly, e.g. 10 hours give slots 59 wide and
    // bars 47.2 wide. At 336 hours a slot is about 1.76, and bars are widened to the 2-unit
    // minimum.
    const double slot = double(width - left - 10) / double(hours);
    const double barWidth = std::max(2.0, slot * 0.8);
    // 200-30-10 = 160 units of height go to the tallest bar. A count of 50 under a peak of 200
    // gives a bar 40 high whose top sits at y = 170-40 = 130.
    const int plot = height - bottom - top;
    svg += QStringLiteral("<text x=\"2\" y=\"%1\" font-size=\"11\">%2</text>").arg(top + 10).arg(peak);
    for (const HourCount &h : perHour) {
        const qint64 index = h.hour.toSecsSinceEpoch() / 3600 - first;
        if (index >= hours)
            break;
        const double barHeight = double(plot) * double(h.count) / double(peak);
        // Centres the bar in its slot: with slot 59 and bar 47.2 the offset is 5.9, so index 3
        // starts at 40+177+5.9 = 222.9.
        const double x = left + double(index) * slot + (slot - barWidth) / 2;
        const QString hourText = h.hour.toString(QStringLiteral("yyyy-MM-dd HH:00")) + QStringLiteral(" UTC");
        svg += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#3a7bd5\" "
                              "data-hour=\"%5\" data-count=\"%6\"><title>%5: %6</title></rect>")
                   .arg(x, 0, 'f', 1).arg(double(height - bottom) - barHeight, 0, 'f', 1).arg(barWidth, 0, 'f', 1)
                   .arg(barHeight, 0, 'f', 1).arg(esc(hourText)).arg(h.count);
        // With twelve entries or fewer, every bar gets an hour label. With more, only the first
        // slot and the last entry are labelled.
        if (perHour.size() <= 12 || index == 0 || h.hour == perHour.last().hour)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\">%3</text>")
                       .arg(x, 0, 'f', 1).arg(height - bottom + 14).arg(h.hour.toString(QStringLiteral("HH:00")));
    }
    return svg + QStringLiteral("</svg>");
}

// Shows the counts, the delivery chart, every bounce and the first ten links in the order
// data.links holds them.
QString DeliverySummaryHtml(const ReportData &data)
{
    const JobSummary &s = data.summary;
    // Recipients not yet delivered, bounced or canceled, floored at zero: 1000 recipients with 900
    // delivered, 30 bounced and 20 canceled leave 50 waiting.
    const qint64 waiting = std::max<qint64>(0, data.total - s.delivered - s.failed - s.canceled);
    QString body = navigation(data);
    body += QStringLiteral("<h1>Delivery summary: %1</h1>").arg(esc(data.title));
    body += QStringLiteral("<table id=\"counts\">");
    body += row(QStringLiteral("Recipients"), QString::number(data.total), QStringLiteral("recipients"));
    body += row(QStringLiteral("Delivered"), QString::number(s.delivered), QStringLiteral("delivered"));
    body += row(QStringLiteral("Bounced"), QString::number(s.failed), QStringLiteral("bounced"));
    body += row(QStringLiteral("Waiting"), QString::number(waiting), QStringLiteral("waiting"));
    body += row(QStringLiteral("Canceled"), QString::number(s.canceled), QStringLiteral("canceled"));
    // Opens and clicks are shown as shares of delivered messages, not of all recipients.
    body += row(QStringLiteral("Opened"), QStringLiteral("%1 (%2)").arg(s.uniqueOpens).arg(percent(s.uniqueOpens, s.delivered)),
                QStringLiteral("opened"));
    body += row(QStringLiteral("Clicked"), QStringLiteral("%1 (%2)").arg(s.uniqueClicks).arg(percent(s.uniqueClicks, s.delivered)),
                QStringLiteral("clicked"));
    body += QStringLiteral("</table>");
    body += QStringLiteral("<h2>Delivered per hour</h2>") + DeliveryChartSvg(data.perHour);

    body += QStringLiteral("<h2>Bounces</h2>");
    if (data.failures.isEmpty()) {
        body += QStringLiteral("<p id=\"no-bounces\">No message bounced.</p>");
    } else {
        body += QStringLiteral("<table id=\"bounces\"><tr><th>Address</th><th>Code</th><th>Reason</th></tr>");
        for (const RecipientRow &r : data.failures)
            body += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(esc(r.address), esc(r.code), esc(r.text));
        body += QStringLiteral("</table>");
    }

    body += QStringLiteral("<h2>Top links</h2>");
    if (data.links.isEmpty()) {
        body += QStringLiteral("<p id=\"no-links\">No link was clicked.</p>");
    } else {
        body += QStringLiteral("<table id=\"top-links\"><tr><th>Link</th><th>Clicks</th></tr>");
        // Only the first ten links are listed. Nothing sorts data.links here, so its order decides
        // which ten appear.
        for (qsizetype i = 0; i < data.links.size() && i < 10; ++i)
            body += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td></tr>").arg(esc(data.links[i].target)).arg(data.links[i].clicks);
        body += QStringLiteral("</table>");
    }
    return pageOf(QStringLiteral("Delivery summary: ") + data.title, body);
}

// Unlike the delivery summary, this page lists every link and every engaged recipient without a
// cap.
QString ClickViewSummaryHtml(const ReportData &data)
{
    const JobSummary &s = data.summary;
    QString body = navigation(data);
    body += QStringLiteral("<h1>Opens and clicks: %1</h1>").arg(esc(data.title));
    body += QStringLiteral("<table id=\"counts\">");
    body += row(QStringLiteral("Opens"), QString::number(s.opens), QStringLiteral("opens"));
    body += row(QStringLiteral("Recipients who opened"), QString::number(s.uniqueOpens), QStringLiteral("unique-opens"));
    body += row(QStringLiteral("Clicks"), QString::number(s.clicks), QStringLiteral("clicks"));
    body += row(QStringLiteral("Recipients who clicked"), QString::number(s.uniqueClicks), QStringLiteral("unique-clicks"));
    body += QStringLiteral("</table><h2>Links</h2>");
    if (data.links.isEmpty()) {
        body += QStringLiteral("<p id=\"no-links\">No link was clicked.</p>");
    } else {
        body += QStringLiteral("<table id=\"links\"><tr><th>Link</th><th>Clicks</th><th>Recipients</th></tr>");
        for (const ReportData::Link &l : data.links)
            body += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td></tr>")
                        .arg(esc(l.target)).arg(l.clicks).arg(l.recipients);
        body += QStringLiteral("</table>");
    }
    body += QStringLiteral("<h2>Recipients</h2>");
    if (data.engaged.isEmpty()) {
        body += QStringLiteral("<p id=\"no-recipients\">Nobody has opened or clicked yet.</p>");
    } else {
        body += QStringLiteral("<table id=\"recipients\"><tr><th>Address</th><th>Opens</th><th>Clicks</th></tr>");
        for (const RecipientRow &r : data.engaged)
            body += QStringLiteral("<tr><td>%1</td><td class=\"n\">%2</td><td class=\"n\">%3</td></tr>")
                        .arg(esc(r.address)).arg(r.opens).arg(r.clicks);
        body += QStringLiteral("</table>");
    }
    return pageOf(QStringLiteral("Opens and clicks: ") + data.title, body);
}

// Each job links to its delivery summary by its log file name, or by its numeric id when that name
// is empty. It shows the trimmed name or, for a blank name, that same reference.
QString JobListHtml(const QString &user, const QList<JobRow> &jobs)
{
    QString body = QStringLiteral("<nav><a href=\"/reporting/logout.aspx\">Log out</a></nav><h1>Mailings of %1</h1>").arg(esc(user));
    if (jobs.isEmpty())
        return pageOf(QStringLiteral("Mailings"), body + QStringLiteral("<p>No mailing yet.</p>"));
    body += QStringLiteral("<table id=\"jobs\"><tr><th>Mailing</th><th>Accepted</th><th>Recipients</th></tr>");
    for (const JobRow &j : jobs) {
        const QString reference = j.logfile.isEmpty() ? QString::number(j.id) : j.logfile;
        const QString title = j.name.trimmed().isEmpty() ? reference : j.name.trimmed();
        // The three-argument arg fills %1 to %3, and the following arg fills the remaining %4 with
        // the recipient count. The quoted 'UTC' is literal text in the date format.
        body += QStringLiteral("<tr><td><a href=\"/reporting/DeliverySummary.aspx%1\">%2</a></td><td>%3</td><td class=\"n\">%4</td></tr>")
                    .arg(esc(refQuery(reference)), esc(title), j.created.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")))
                    .arg(j.recipientCount);
    }
    return pageOf(QStringLiteral("Mailings"), body + QStringLiteral("</table>"));
}

// The hidden j and f fields carry the report reference and the form token back with the post. The
// password field is never given a value, so a failed login does not echo it.
QString LoginHtml(const QString &user, const QString &reference, const QString &problem, const QString &formToken)
{
    QString body = QStringLiteral("<h1>Delivery reports</h1>");
    if (!problem.isEmpty())
        body += QStringLiteral("<p id=\"problem\"><strong>%1</strong></p>").arg(esc(problem));
    // The multi-argument arg maps by number, so the user fills %1 in the name field even though %2
    // and %3 come first in the text.
    body += QStringLiteral("<form method=\"post\" action=\"/reporting/login.aspx\">"
                           "<input type=\"hidden\" name=\"j\" value=\"%2\">"
                           "<input type=\"hidden\" name=\"f\" value=\"%3\">"
                           "<p><label>User name <input name=\"u\" value=\"%1\" autocomplete=\"username\"></label></p>"
                           "<p><label>Password <input type=\"password\" name=\"p\" autocomplete=\"current-password\"></label></p>"
                           "<p><button type=\"submit\">Log in</button></p></form>")
                .arg(esc(user), esc(reference), esc(formToken));
    return pageOf(QStringLiteral("Log in to the delivery reports"), body);
}

// Both title and text are escaped, so neither can carry markup.
QString MessageHtml(const QString &title, const QString &text)
{
    return pageOf(title, QStringLiteral("<h1>%1</h1><p>%2</p>").arg(esc(title), esc(text)));
}
