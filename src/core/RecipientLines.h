#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// Recipient lines: how a job's recipients travel from the program to the delivery
// service. The program writes them and the service reads them with this one unit, so
// both keep to the same rules.
//
//     Email;FirstName;City;\r\n                           header of a transmit file
//     ann@example.org;Ann;Caf&eacute; a:semicolonb;\r\n   one line per recipient
//
// A test job runs the same lines together, without header and line ends. Every field
// is closed by ";". In a value, ";" travels as ":semicolon", a line break as ":crlf",
// Latin-1 letters and signs as HTML references ("&eacute;", "&#x96;"), the other control
// characters but the tab (NUL too) as "&#N;", and characters outside code page 1252
// become "&#N;" when the line is turned into bytes. A ";" that closes a reference of
// those forms belongs to the field; every other ";" closes it. Where the value's own
// text would read as a reference or an escape, its "&" travels as "&#38;" and its ":"
// as "&#58;" ("x&not" at the end of a value, a literal ":crlf"), so every value is read
// back exactly as it was written.
// Values without "&", ":", ";" and control characters travel byte for byte.

// --- Writing -------------------------------------------------------------------------

// A field as it travels, before the code page: EncodeWindows1252 of it gives the bytes
// the Append functions below write (without the closing ";").
QString RecipientValueText(QStringView value);
// A checked address: ";" becomes ",", "'" and control characters are dropped.
QString RecipientAddressText(QStringView checkedAddress);
// A field name, in the header and in the job's fields line: ";" and control characters
// travel as "&#N;".
QString RecipientFieldNameText(QStringView fieldName);

// One recipient's whole line without line end, the form test jobs run together.
QString RecipientLineText(QStringView checkedAddress, const QStringList &values);
// The header of a transmit file without line end: "Email;" then each name and ";".
QString RecipientHeaderText(const QStringList &fieldNames);

// The field and its closing ";" appended to a line that is already in the code page.
// A mailing to a million recipients appends one line each: plain ASCII is copied
// straight into the line.
void AppendRecipientAddress(QByteArray &line, QStringView checkedAddress);
void AppendRecipientValue(QByteArray &line, QStringView value);
// The line end of the transmit file.
void EndRecipientLine(QByteArray &line);

// --- Reading -------------------------------------------------------------------------

// A value field (without its closing ";") as the recipient should see it: references
// back to characters, ":semicolon" to ";", ":crlf" to a line break, in one pass.
QString DecodeRecipientValue(QStringView field);
// An address or a field name: trimmed (line ends of the file fall before the next
// address), references back to characters.
QString DecodeRecipientAddress(QStringView field);
QString DecodeRecipientFieldName(QStringView field);

// A transmit file's text: the field names of its header (without "Email") and the
// recipient lines after it. False, with the reason, when the header is not
// "Email;...;".
bool SplitTransmitText(QStringView text, QStringList &fieldNames, QStringView &lines, QString *error);

// Reads recipient lines one recipient at a time: a transmit file's lines after the
// header, or a test job's run-together lines. The text must outlive the reader.
class RecipientLineReader
{
public:
    enum class Step { Recipient, End, Error };

    // countBefore: recipients read from earlier pieces of the same list, for a list read
    // a piece at a time; Count() and the errors go on from there.
    RecipientLineReader(QStringView lines, qsizetype fieldCount, qint64 countBefore = 0)
        : m_text(lines), m_fieldCount(fieldCount), m_count(countBefore) {}

    // The next recipient: its address and values decoded into the arguments given (a
    // null one is only checked). End after the last one; Error, for good, at a recipient
    // without address or a list that ends inside a recipient.
    Step Next(QString *address, QStringList *values);
    // Recipients read so far.
    qint64 Count() const { return m_count; }
    QString Error() const { return m_error; }
    // Where the text after the last recipient read begins.
    qsizetype Position() const { return m_from; }

private:
    Step fail(const QString &why);

    QStringView m_text;
    qsizetype m_fieldCount;
    qsizetype m_from = 0;
    qint64 m_count = 0;
    QString m_error;
};
