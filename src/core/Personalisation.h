#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The personalisation language of message texts, read the same way by the program's
// preview and by the delivery service, so that what the preview shows for a recipient is
// what the recipient receives.
//
//     Dear [FirstName],                       a field placeholder (exact case)
//     <!CONDITION:|nonex|±City±=±Köln²&>…<!END OF CONDITION>   inside a conditional block

// One recipient's values as the merge sees them.
struct MergeValues
{
    QString address;                 // "[Email]", unless a field is named Email
    QStringList names;               // field names, exact case
    QStringList values;              // the texts the recipient should see, same order
    QHash<QString, QString> named;   // further placeholders by name ("DateToday", "LTRACKINGID")
};

// Where a merged text goes, which decides how a value is written into it.
enum class MergeTarget {
    PlainText,
    // Values are HTML-escaped, and a value of several lines becomes "<p>…</p><p>…</p>".
    Html,
    // One header line: line breaks become blanks, other control characters are dropped.
    Header,
};

// Conditional blocks first, then every placeholder in one pass: a value is inserted once
// and never read again, so a value holding "[Other]" or a block marker stays as written.
QString PersonaliseText(const QString &text, const MergeValues &values, MergeTarget target);

// The placeholders only. A bracketed text that names no field nor named placeholder stays.
QString MergePlaceholders(const QString &text, const MergeValues &values, MergeTarget target);

// A value as it is written into a text of the target.
QString MergedValueText(const QString &value, MergeTarget target);

// Blocks between the begin and end marker pictures. The folder in the markers' paths is
// the author's, so any folder matches; a block whose condition is cut short leaves the
// whole text as it was.
QString ProcessConditionalBlocks(const QString &text, const MergeValues &values);
// The conditions of the blocks in a text, in order.
QStringList ConditionTexts(const QString &text);
// The field names a condition tests.
QStringList ConditionFieldNames(const QString &condition);
// The condition text with every clause on the field renamed (exact case) to the new name.
QString RenameConditionField(const QString &condition, const QString &from, const QString &to);

// One clause of a condition text: clauses end with U+00B2, their four parts are
// separated by U+00B1, "|nonex|" standing for no conjunction.
struct ConditionClause
{
    QString conjunction;
    QString field;
    QString op;
    QString value;
};
// The clauses as written, read with the tokenizer (parts trimmed, empty pieces skipped,
// so a missing value reads as the empty text).
QList<ConditionClause> ParseConditionClauses(const QString &condition);

// Clauses of four parts (conjunction, field, operator, value) folded left to right with
// no precedence; a clause on a field the recipient does not have changes nothing. The
// separators may be written as character references, as an HTML editor leaves them.
bool DoesConditionApply(const QString &condition, const MergeValues &values);

// One clause. "=", "<", ">" and "NOT" compare as numbers when both sides are numbers
// (so 10 > 9 and 7 = 7.0), else as lower-cased texts; "CONTAINS", "BEGINS WITH",
// "ENDS WITH" and the query editor's LIKE with "*" compare lower-cased texts.
bool EvaluateCondition(const QString &fieldText, const QString &value, const QString &op);

// The marker pictures that open and close a conditional block, for a data folder.
QString ConditionalMarker(const QString &installationFolder, bool begin);
// Where the next marker of the kind stands from a position: its start and end, or -1, -1.
std::pair<qsizetype, qsizetype> FindConditionalMarker(const QString &text, bool begin, qsizetype from = 0);
bool IsConditionalMarkerPicture(const QString &reference);

// One mailbox of an address list: a display name (may be empty) and an address.
struct AddressTemplate
{
    QString name;
    QString address;
};
// The mailboxes of an address-list template ("[First] <[Email]>, [Boss]") merged for one
// recipient. The template is split at every "," and ";" outside quotes and angle
// brackets before any value goes in, so a value ("Smith, Bob") can fill a name or an
// address but never add a mailbox. Pieces join again where they are one display name:
// a piece whose merged text holds no address, followed by one with an angle address
// ("[Last], [First] <[Email]>", "Doe, John <j@x.org>"). A placeholder standing for a whole
// mailbox ("Bob <b@x.org>") gives its name and address; quotes around a name go; a
// mailbox whose address is not a plain address is left out.
QList<AddressTemplate> MergeMailboxes(const QString &list, const MergeValues &values);
// Whether a text is an address a header can carry as it is: ASCII atoms around one "@".
bool IsMailboxAddress(const QString &address);
// A mailbox as a reader shows it: the display name quoted where it needs to be.
QString FormatMailbox(const QString &name, const QString &address);
