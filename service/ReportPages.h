#pragma once

#include "ServiceStore.h"

#include <QList>
#include <QString>

// The report pages of one job (or of the jobs sharing one log reference), as HTML the
// service writes itself: no scripts, every value from a job or a recipient escaped.
struct ReportData
{
    QString user;
    QString reference;   // the log reference the pages were asked for
    QString title;       // the mailing's name, else the reference
    qint64 total = 0;    // recipients of the jobs, stored as rows or not yet
    JobSummary summary;
    QList<HourCount> perHour;
    QList<RecipientRow> failures;
    struct Link
    {
        QString target;
        qint64 clicks = 0, recipients = 0;
    };
    QList<Link> links;
    QList<RecipientRow> engaged;
};

// Bars of the messages delivered in each hour (UTC), from the first hour to the last.
QString DeliveryChartSvg(const QList<HourCount> &perHour);

QString DeliverySummaryHtml(const ReportData &data);
QString ClickViewSummaryHtml(const ReportData &data);
QString JobListHtml(const QString &user, const QList<JobRow> &jobs);
// The login form; problem is shown above it when not empty.
QString LoginHtml(const QString &user, const QString &reference, const QString &problem, const QString &formToken);
// A page of one title and one paragraph.
QString MessageHtml(const QString &title, const QString &text);
