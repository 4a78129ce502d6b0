#pragma once

#include "config/FollowUpList.h"
#include "config/FormHandlerDefinition.h"
#include "core/NelMessage.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Divides a form definition's stored key and variable entries into label and delimiter.
inline constexpr QChar kFormEntrySeparator = QChar(0x00B0);

// Names of the delimiters a form item can use instead of literal text.
inline const QString kDefaultDelimiter = QStringLiteral("Default Delimiter");
inline const QString kEndOfLine = QStringLiteral("End Of Line");
inline const QString kEmptyLine = QStringLiteral("Empty Line");
inline const QString kSpaceDelimiter = QStringLiteral("Space");
inline const QString kTabDelimiter = QStringLiteral("Tab");
// The definition's delimiter that selects XML receipts.
inline const QString kXmlReceipt = QStringLiteral("XML");

// One field of a form receipt: the label looked for, what separates it from the value,
// what ends the value, and the list column that receives it.
struct FormHandlerItem {
    QString TargetField;
    QString EndDelimiter = kEndOfLine;
    QString BeginDelimiter = kDefaultDelimiter;
    QString LookFor;
    bool operator==(const FormHandlerItem &) const = default;
};

// The working items of a stored definition: the i-th key with the i-th variable.
QList<FormHandlerItem> FormItemsOf(const FormHandlerDefinition &definition);
// Rewrites the stored keys and variables from the items.
void StoreFormItems(FormHandlerDefinition &definition, const QList<FormHandlerItem> &items);

// The labels of a sample receipt: the text before the delimiter on every line that has one.
QStringList GetListOfFields(const QString &sample, const QString &delimiter);
// One item per label of a sample, each saved into the list column of the same name
// (spaces left out, any case), or into none.
QList<FormHandlerItem> ItemsForSample(const QString &sample, const QString &delimiter, const QStringList &columns);
// The names of the elements of an XML sample that hold a value, each once.
QStringList XmlElementNames(const QString &sample);
// Whether a sample is an XML receipt.
bool IsXmlReceipt(const QString &sample);

// A subscriber's record as a receipt gives it: the address and the values by column.
struct FormRecord {
    QString address;
    QHash<QString, QVariant> values;
};

// Takes the values of one e-mailed form out of its text, per the campaign's definition,
// and stores them as a record of the campaign's list.
class FormHandler
{
public:
    struct Found {
        int position = 0;      // index of the item that gave the value
        QString targetField;
        QString value;
    };

    NelMessage Message;
    FollowUpList *Campaign = nullptr;
    FormHandlerDefinition FormHandlerDef;
    // Items to use instead of the stored definition's (a definition not yet stored).
    QList<FormHandlerItem> Items;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // Reads the message's text; true when the definition has at least one usable item.
    bool searchData();
    // Stores the record per the campaign's duplicate handling; false when it could not be
    // stored. A receipt without a usable address stores nothing and answers true.
    bool PushToAccess();
    // The address stored by the last PushToAccess.
    QString GetEmailAddress() const { return m_storedAddress; }

    const QList<Found> &ValuesFound() const { return m_found; }
    const QStringList &LabelsTried() const { return m_tried; }
    // The record the values make; an empty address when the receipt names none usable.
    FormRecord Record() const;

private:
    QList<FormHandlerItem> workingItems() const;
    QString specialValue(const QString &token, bool *isSpecial) const;
    QString compositeValue(const QString &lookFor) const;
    void parseDelimited(const QList<FormHandlerItem> &items);
    void parseXml(const QList<FormHandlerItem> &items);

    QList<Found> m_found;
    QStringList m_tried;
    QString m_storedAddress;
};
