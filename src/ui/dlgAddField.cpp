/*
 * Holds the rules for new database fields and the dialog that asks for one. FieldTypeCodeOf maps a
 * chosen type name to a field type code, and NewFieldNameFor checks a typed name and makes it
 * unique among the existing columns. The dlgAddField dialog collects a name and type name; its
 * accept refuses only an empty name, and GetResult reports whether OK went through.
 */
#include "ui/dlgAddField.h"

#include "core/Prompts.h"
#include "core/Settings.h"
#include "tabledb/FieldTypes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

int FieldTypeCodeOf(const QString &typeName)
{
    // Comparisons are exact and case-sensitive; Text, and any name not listed, give the text code.
    if (typeName == QLatin1String("Number"))
        return FieldType::Integer;
    if (typeName == QLatin1String("Date"))
        return FieldType::Date;
    if (typeName == QLatin1String("Yes/No"))
        return FieldType::Boolean;
    if (typeName == QLatin1String("Currency"))
        return FieldType::Currency;
    return FieldType::Text;
}

NewFieldName NewFieldNameFor(const QString &typed, const QStringList &existingFields)
{
    NewFieldName result;
    // Any one forbidden character refuses the whole name; nothing is cleaned out of it.
    for (const QChar c : typed) {
        // C0 and C1 controls, DEL, and separators of lines and paragraphs: a name holding
        // one cannot be shown or typed again. A double quotation mark does not survive
        // the way a list's columns are read back.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph || c == QLatin1Char('"')) {
            result.refusal = QStringLiteral("The field name contains invalid Characters.");
            return result;
        }
    }
    // Dots are removed before trimming, so a name of only dots and spaces is refused as empty.
    const QString base = QString(typed).remove(QLatin1Char('.')).trimmed();
    if (base.isEmpty()) {
        result.refusal = QStringLiteral("Please enter a name for your field");
        return result;
    }
    const auto taken = [&existingFields](const QString &name) {
        return existingFields.contains(name, Qt::CaseInsensitive);
    };
    QString name = base;
    // The number is always appended to the base, not to the last try: with base Email and existing
    // columns email and EMAIL1, Email and Email1 are taken, so the result is Email2.
    for (int number = 1; taken(name); ++number)
        name = base + QString::number(number);
    result.name = name;
    return result;
}

dlgAddField::dlgAddField(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(kProductName + QStringLiteral(" - Add Field"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Add A New Field To Your Database"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("fieldName"));
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("fieldType"));
    // The chooser lists the type names in the order of kFieldTypeNames, with the first one, Text,
    // preselected.
    m_type->addItems(kFieldTypeNames);
    m_type->setCurrentIndex(0);
    form->addRow(QStringLiteral("Field Name"), m_name);
    form->addRow(QStringLiteral("Field Type"), m_type);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &dlgAddField::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    m_name->setFocus();
}

QString dlgAddField::FieldName() const
{
    return m_name->text();
}

QString dlgAddField::FieldTypeName() const
{
    return m_type->currentText();
}

void dlgAddField::SetFieldName(const QString &name)
{
    m_name->setText(name);
}

void dlgAddField::accept()
{
    // Only emptiness is checked here; the caller applies NewFieldNameFor's rules to the name.
    if (m_name->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please enter a name for your field"), PromptIcon::Warning);
        return;
    }
    // Set only on an accepted OK, so GetResult stays false after Cancel or closing.
    m_result = true;
    QDialog::accept();
}
