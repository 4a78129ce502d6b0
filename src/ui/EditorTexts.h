#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

// The texts and conversions behind the message editor and its send dialog, kept apart
// from the widgets so that they run without a display.

// The four ways the To line can show the recipient; the address field is the campaign's
// e-mail column.
enum class ToLineChoice { Address, NameAndAddress, FirstLastAndAddress, FixedText };

// The To line for a choice: the fields name columns, text is the fixed text shown.
QString ComposeToLine(ToLineChoice choice, const QString &addressField, const QString &nameField = QString(),
                      const QString &firstNameField = QString(), const QString &lastNameField = QString(),
                      const QString &text = QString());

// A text without paragraph or line tags keeps its line breaks in HTML: each line feed
// becomes "<br>".
QString HtmlWithLineBreaks(const QString &text);

// The HTML a view saved, as the message stores it: the prologue before <html>, the view's
// title and generator tag go; a fragment is wrapped in <html>; each "<BR>" starts a line.
QString NormaliseHtmlCode(const QString &html);

// The service reads delivery times in its own clock (UTC). The offset is the zone's at
// that very instant, so a date across a change of daylight time or a half-hour zone
// converts right.
QDateTime ServiceTimeOf(QDate date, QTime time, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The placeholder texts of the "Stationery Fields" folder: label, inserted text.
QList<std::pair<QString, QString>> StationeryPlaceholders();

// The pictures an HTML document loaded from a folder shows from this computer: each
// becomes an inline entry of the attachment list ("cid:" + path, in the form the message
// builder gives it, so the two never list one picture twice), and the document names it
// by its full path so the view finds it wherever the document came from. Web pictures
// and inline references stay as they are.
struct DocumentPictures {
    QString html;
    QStringList entries;
};
DocumentPictures CollectDocumentPictures(const QString &html, const QString &documentFolder);
