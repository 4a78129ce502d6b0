#pragma once

#include "config/FollowUpMail.h"

#include <QByteArray>
#include <QString>

// A differential check of the merged preview against delivery: a list of international
// recipients, a message that exercises every rule of the merge, and two independent
// MIME readers (GMime, Python's email package) that print a delivered message the way
// the merged preview prints a row.

// The list's rows; with followUp, two more columns for a sequence's progress and next
// date (empty, so every row is due).
void WriteInternationalList(const QString &listFile, bool followUp);
int InternationalRecipientCount();
// Fills a message's texts and attachments (files made in the folder): placeholders in
// every text, conditional blocks on text, number, address and condition-only fields, a
// local picture and an attachment with non-ASCII names.
void FillInternationalMessage(FollowUpMail &message, const QString &folder);

// A delivered message printed as the merged preview prints a row.
QString PrintedByGMime(const QByteArray &raw);
QString PrintedByPython(const QString &file);
// The merged preview of a row of the campaign's list, its parts' own line ends dropped.
QString MergedPreviewOfRow(const QString &campaign, const QString &message, int row);

// Every message in the folder equals, by both readers, the preview of the row whose
// address its To line names; every row got exactly one. Failures are reported by gtest.
void ExpectDeliveredAsPreviewed(const QString &messageFolder, const QString &campaign, const QString &message);
