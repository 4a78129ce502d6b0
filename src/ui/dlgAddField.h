#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QLineEdit;

// The type names a user chooses from, in chooser order, and the type code each becomes
// (any other name: text).
inline const QStringList kFieldTypeNames = {QStringLiteral("Text"), QStringLiteral("Number"), QStringLiteral("Date"),
                                            QStringLiteral("Yes/No"), QStringLiteral("Currency")};
int FieldTypeCodeOf(const QString &typeName);

// The column name a name typed for a new field becomes, or the reason it cannot:
// control characters and double quotation marks are refused; "." is removed; a name that then matches a column
// of the list in any letter case (the engines compare names that way) gets the first
// free number appended. The name reaches the table's definition only as a quoted
// identifier, so any other character is the user's to choose.
struct NewFieldName {
    QString name;     // empty when refused
    QString refusal;  // the message shown instead
};
NewFieldName NewFieldNameFor(const QString &typed, const QStringList &existingFields);

// "Add Field": a name and one of the type names; OK with an empty name warns and keeps
// the dialog open.
class dlgAddField : public QDialog
{
    Q_OBJECT
public:
    explicit dlgAddField(QWidget *parent = nullptr);

    bool GetResult() const { return m_result; }
    QString FieldName() const;
    QString FieldTypeName() const;
    void SetFieldName(const QString &name);

    QLineEdit *nameBox() const { return m_name; }

    void accept() override;

private:
    QLineEdit *m_name;
    QComboBox *m_type;
    bool m_result = false;
};
