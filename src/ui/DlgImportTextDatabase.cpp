/*
 * Runs a two-page wizard that describes a delimited text file. Page one takes the delimiter, the
 * header-row flag and the character set. Every change there calls rebuildSample, which re-previews
 * the file into the sample grid. Next on page one validates the choices, and evaluateFile then
 * rebuilds m_columns from the file's captions, each with the Text type. On page two, clicking a
 * column loads it into the name and type fields, and edits to those fields are written back to
 * that column. Next on page two writes the schema.ini section and accepts only if the write
 * succeeds.
 */
#include "ui/DlgImportTextDatabase.h"

#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/AddressRules.h"
#include "lists/TextFileLayout.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The order matters elsewhere. The constructor checks index 1 (Comma) as the default, and Next
// treats the last entry, Other:, as the free-text choice.
const QStringList kDelimiterChoices = {QStringLiteral("Tab"), QStringLiteral("Comma"), QStringLiteral("Semicolon"),
                                       QStringLiteral("Colon"), QStringLiteral("Space"), QStringLiteral("Other:")};

QLabel *headingLabel(const QString &text, QWidget *parent)
{
    auto *heading = new QLabel(text, parent);
    QFont bold = heading->font();
    bold.setBold(true);
    // The heading is 1.2 times the label's normal size, so a 10-point font becomes 12 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    return heading;
}

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *result = new QPushButton(text, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

void fillGrid(QTableWidget *grid, const QStringList &captions, const QList<QStringList> &rows)
{
    // clear() drops the old cells and header labels before the new shape is set.
    grid->clear();
    grid->setColumnCount(int(captions.size()));
    grid->setHorizontalHeaderLabels(captions);
    grid->setRowCount(int(rows.size()));
    // A row with more fields than there are captions has its extra fields dropped. A shorter row
    // leaves its trailing cells empty. For example, with 3 captions, a 4-field row shows only its
    // first 3 fields.
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < rows[r].size() && c < captions.size(); ++c)
            grid->setItem(r, c, new QTableWidgetItem(rows[r][c]));
}

} // namespace

DlgImportTextDatabase::DlgImportTextDatabase(const QString &file, QWidget *parent) : QDialog(parent), m_file(file)
{
    setObjectName(QStringLiteral("DlgImportTextDatabase"));
    setWindowTitle(QStringLiteral("Import Text Database"));
    resize(600, 440);
    auto *layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // Page one: the delimiter and the header row.
    auto *first = new QWidget(m_pages);
    auto *firstLayout = new QVBoxLayout(first);
    firstLayout->addWidget(headingLabel(QStringLiteral("Import Text Database"), first));
    firstLayout->addWidget(new QLabel(QStringLiteral("Choose delimiter that separates your fields:"), first));
    auto *choiceRow = new QHBoxLayout;
    auto *group = new QButtonGroup(first);
    for (const QString &choice : kDelimiterChoices) {
        auto *radio = new QRadioButton(choice, first);
        // The colon is removed, so "Other:" becomes the object name "delimiterOther".
        radio->setObjectName(QStringLiteral("delimiter") + QString(choice).remove(QLatin1Char(':')));
        group->addButton(radio);
        choiceRow->addWidget(radio);
        m_choices << radio;
        // toggled fires both for the button being unchecked and for the one being checked.
        // Reacting only to the checked one rebuilds the sample once per change.
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on)
                rebuildSample();
        });
    }
    m_other = new QLineEdit(first);
    m_other->setObjectName(QStringLiteral("otherDelimiter"));
    m_other->setMaximumWidth(60);
    choiceRow->addWidget(m_other);
    choiceRow->addStretch(1);
    // The sample is rebuilt on every keystroke in the Other field.
    connect(m_other, &QLineEdit::textChanged, this, [this] { rebuildSample(); });
    firstLayout->addLayout(choiceRow);
    m_header = new QCheckBox(QStringLiteral("First row contains field names"), first);
    m_header->setObjectName(QStringLiteral("firstRowNames"));
    connect(m_header, &QCheckBox::toggled, this, [this] { rebuildSample(); });
    firstLayout->addWidget(m_header);
    auto *characterSetRow = new QHBoxLayout;
    characterSetRow->addWidget(new QLabel(QStringLiteral("Character set:"), first));
    m_characterSet = new QComboBox(first);
    m_characterSet->setObjectName(QStringLiteral("characterSet"));
    m_characterSet->addItem(QStringLiteral("ANSI"), int(SchemaIniSection::CharacterSet::Ansi));
    m_characterSet->addItem(QStringLiteral("UTF-8"), int(SchemaIniSection::CharacterSet::Utf8));
    // The combo is preset from the file's bytes. Index 1 is UTF-8 because of the order the items
    // were added in. The signal is connected only afterwards, so this preset does not trigger a
    // rebuild.
    m_characterSet->setCurrentIndex(DetectTextCharacterSet(file) == SchemaIniSection::CharacterSet::Utf8 ? 1 : 0);
    connect(m_characterSet, &QComboBox::currentIndexChanged, this, [this] { rebuildSample(); });
    characterSetRow->addWidget(m_characterSet);
    characterSetRow->addStretch(1);
    firstLayout->addLayout(characterSetRow);
    firstLayout->addWidget(new QLabel(QStringLiteral("Sample data from your file:"), first));
    m_sample = new QTableWidget(first);
    m_sample->setObjectName(QStringLiteral("sampleGrid"));
    m_sample->setEditTriggers(QAbstractItemView::NoEditTriggers);
    firstLayout->addWidget(m_sample, 1);
    auto *firstButtons = new QHBoxLayout;
    firstButtons->addStretch(1);
    auto *next1 = button(QStringLiteral("&Next >"), "next1", first);
    auto *cancel1 = button(QStringLiteral("&Cancel"), "cancel1", first);
    firstButtons->addWidget(next1);
    firstButtons->addWidget(cancel1);
    firstLayout->addLayout(firstButtons);
    connect(next1, &QPushButton::clicked, this, &DlgImportTextDatabase::Next);
    connect(cancel1, &QPushButton::clicked, this, &QDialog::reject);
    m_pages->addWidget(first);

    // Page two: the columns' names and types.
    auto *second = new QWidget(m_pages);
    auto *secondLayout = new QVBoxLayout(second);
    secondLayout->addWidget(headingLabel(QStringLiteral("Import Text Database - Determine Field Names"), second));
    m_fields = new QTableWidget(second);
    m_fields->setObjectName(QStringLiteral("fieldGrid"));
    m_fields->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_fields->setSelectionBehavior(QAbstractItemView::SelectColumns);
    connect(m_fields->horizontalHeader(), &QHeaderView::sectionClicked, this, &DlgImportTextDatabase::SelectColumn);
    // Clicking either the header or any cell selects that column, so the form always follows the
    // clicked column.
    connect(m_fields, &QTableWidget::cellClicked, this, [this](int, int column) { SelectColumn(column); });
    secondLayout->addWidget(m_fields, 1);
    auto *form = new QFormLayout;
    m_name = new QLineEdit(second);
    m_name->setObjectName(QStringLiteral("columnName"));
    m_type = new QComboBox(second);
    m_type->setObjectName(QStringLiteral("columnType"));
    m_type->addItems(SchemaTypeNames());
    form->addRow(QStringLiteral("Field Name:"), m_name);
    form->addRow(QStringLiteral("Field Type:"), m_type);
    secondLayout->addLayout(form);
    // textEdited fires only on user input, so SelectColumn's programmatic setText does not write
    // back into m_columns.
    connect(m_name, &QLineEdit::textEdited, this, &DlgImportTextDatabase::SetColumnName);
    // currentTextChanged also fires on programmatic changes. m_updating suppresses it while
    // SelectColumn is showing a column.
    connect(m_type, &QComboBox::currentTextChanged, this, [this](const QString &type) {
        if (!m_updating)
            SetColumnType(type);
    });
    auto *secondButtons = new QHBoxLayout;
    secondButtons->addStretch(1);
    auto *back2 = button(QStringLiteral("< &Back"), "back2", second);
    auto *next2 = button(QStringLiteral("&Next >"), "next2", second);
    auto *cancel2 = button(QStringLiteral("&Cancel"), "cancel2", second);
    secondButtons->addWidget(back2);
    secondButtons->addWidget(next2);
    secondButtons->addWidget(cancel2);
    secondLayout->addLayout(secondButtons);
    connect(back2, &QPushButton::clicked, this, &DlgImportTextDatabase::Back);
    connect(next2, &QPushButton::clicked, this, &DlgImportTextDatabase::Next);
    connect(cancel2, &QPushButton::clicked, this, &QDialog::reject);
    m_pages->addWidget(second);

    // Checking Comma fires its toggled handler, which builds the first sample. This is done last
    // so that every widget rebuildSample reads already exists.
    m_choices[1]->setChecked(true);
}

bool DlgImportTextDatabase::DescribeTextFile(const QString &file, QWidget *parent)
{
    // When the folder's schema.ini already describes the file, no dialog is shown.
    if (CheckSchemeIni(file))
        return true;
    DlgImportTextDatabase pages(file, parent);
    // This is true only after Next on page two has written the section and called accept().
    return pages.exec() == QDialog::Accepted;
}

int DlgImportTextDatabase::currentPage() const
{
    return m_pages->currentIndex();
}

QChar DlgImportTextDatabase::GetDelimiter() const
{
    for (const QRadioButton *choice : m_choices)
        if (choice->isChecked())
            return DelimiterOfChoice(choice->text(), m_other->text());
    // Comma is the fallback used when no radio button is checked.
    return QLatin1Char(',');
}

SchemaIniSection::CharacterSet DlgImportTextDatabase::CharacterSet() const
{
    return SchemaIniSection::CharacterSet(m_characterSet->currentData().toInt());
}

void DlgImportTextDatabase::ChooseCharacterSet(SchemaIniSection::CharacterSet characterSet)
{
    // findData returns -1 for a value the combo does not hold, and setCurrentIndex(-1) then leaves
    // no item selected.
    m_characterSet->setCurrentIndex(m_characterSet->findData(int(characterSet)));
}

void DlgImportTextDatabase::ChooseDelimiter(const QString &choice, const QString &otherText)
{
    // The Other text is set before any radio button is checked. If the Other button is chosen, its
    // toggled handler then previews with the new text.
    m_other->setText(otherText);
    for (QRadioButton *radio : m_choices)
        if (radio->text() == choice)
            radio->setChecked(true);
}

void DlgImportTextDatabase::SetFirstRowFieldNames(bool names)
{
    m_header->setChecked(names);
}

void DlgImportTextDatabase::rebuildSample()
{
    // This guards calls made while the constructor has not yet created the grid.
    if (!m_sample)
        return;
    const QChar delimiter = GetDelimiter();
    // A null delimiter clears the sample grid instead of previewing.
    if (delimiter.isNull()) {
        m_sample->clear();
        return;
    }
    const TextFilePreview preview = PreviewTextFile(m_file, delimiter, m_header->isChecked(), CharacterSet());
    // The error is shown, but the grid is still filled with whatever the preview returned.
    if (!preview.error.isEmpty())
        ShowMessage(QStringLiteral("Error in frmImportTextDatabase.EvaluateFile: 0 ") + preview.error, PromptIcon::Warning);
    fillGrid(m_sample, preview.captions, preview.rows);
}

void DlgImportTextDatabase::evaluateFile()
{
    // Next has already rejected an empty or quote-containing Other text before it calls this.
    const TextFilePreview preview = PreviewTextFile(m_file, GetDelimiter(), m_header->isChecked(), CharacterSet());
    fillGrid(m_fields, preview.captions, preview.rows);
    m_columns.clear();
    for (const QString &caption : preview.captions)
        m_columns << SchemaColumn{caption, *SchemaTypeOf(QStringLiteral("Text")), 0};
    // A file without captions selects -1, which disables the name and type fields.
    SelectColumn(m_columns.isEmpty() ? -1 : 0);
}

void DlgImportTextDatabase::SelectColumn(int column)
{
    m_column = column;
    m_updating = true;
    const bool valid = column >= 0 && column < m_columns.size();
    m_name->setText(valid ? m_columns[column].name : QString());
    // With no valid column, the type field shows Text.
    m_type->setCurrentText(valid ? SchemaTypeName(m_columns[column].type) : QStringLiteral("Text"));
    m_name->setEnabled(valid);
    m_type->setEnabled(valid);
    if (valid)
        m_fields->selectColumn(column);
    m_updating = false;
}

void DlgImportTextDatabase::SetColumnName(const QString &typed)
{
    if (m_column < 0 || m_column >= m_columns.size())
        return;
    QString name = typed;
    // Only the first invalid character found is reported, but every occurrence of it is removed.
    // Another invalid character is reported at the next edit. setText does not emit textEdited, so
    // the correction does not re-enter this method.
    const QString invalid = FirstInvalidCharacter(name);
    if (!invalid.isEmpty()) {
        ShowMessage(QStringLiteral("The field name may not contain the character '") + invalid + QStringLiteral("'."),
                    PromptIcon::Information);
        name.remove(invalid);
        m_name->setText(name);
    }
    m_columns[m_column].name = name;
    // The grid's header shows the new name immediately.
    m_fields->setHorizontalHeaderItem(m_column, new QTableWidgetItem(name));
}

void DlgImportTextDatabase::SetColumnType(const QString &type)
{
    if (m_column < 0 || m_column >= m_columns.size())
        return;
    // A type name that SchemaTypeOf does not know leaves the column's type unchanged.
    if (const std::optional<int> code = SchemaTypeOf(type))
        m_columns[m_column].type = *code;
}

bool DlgImportTextDatabase::writeSection()
{
    QString error;
    // On failure the error is shown, false is returned and the dialog stays on page two.
    if (WriteSchemaIniSection(m_file, GetDelimiter(), m_header->isChecked(), m_columns, &error, CharacterSet()))
        return true;
    ShowMessage(QStringLiteral("Error in frmImportTextDatabase.UpdateSchemeIni: ") + error, PromptIcon::Warning);
    return false;
}

void DlgImportTextDatabase::Next()
{
    // Index 1 is the second page.
    if (m_pages->currentIndex() == 1) {
        if (writeSection())
            accept();
        return;
    }
    // The last radio button is Other:, whose text must be non-empty and free of quote characters.
    if (m_choices.last()->isChecked()) {
        if (m_other->text().isEmpty()) {
            ShowMessage(QStringLiteral("Please specify the delimiter in you database file."), PromptIcon::Warning);
            return;
        }
        if (m_other->text().contains(QLatin1Char('"'))) {
            ShowMessage(QStringLiteral("Sorry, but the delimiter may not contain a \""), PromptIcon::Warning);
            return;
        }
    }
    if (m_header->isChecked()) {
        // Only the header row's captions are checked here, using the delimiter and character set
        // chosen on page one.
        const TextFilePreview preview = PreviewTextFile(m_file, GetDelimiter(), true, CharacterSet(), 0);
        const bool invalid = std::any_of(preview.captions.cbegin(), preview.captions.cend(),
                                         [](const QString &caption) { return !FirstInvalidCharacter(caption).isEmpty(); });
        if (invalid) {
            ShowMessage(QStringLiteral("You have selected that the first line of your sheet contains the field names, however, some "
                                       "of these items contain invalid characters. Please enter field names manually."),
                        PromptIcon::Information);
            // With the flag cleared, the file's first row is treated as data, and the user names
            // the columns on page two.
            m_header->setChecked(false);
            rebuildSample();
        }
    }
    // The columns are rebuilt from the file before page two is shown, so the field grid and the
    // form match the current choices.
    evaluateFile();
    m_pages->setCurrentIndex(1);
}

void DlgImportTextDatabase::Back()
{
    QStringList captions;
    for (const SchemaColumn &column : m_columns)
        captions << column.name;
    m_pages->setCurrentIndex(0);
    // The edited names are copied back only when the column counts match. For example, 3 columns
    // in m_columns and 3 in the sample grid take over the names. A changed delimiter that yields 4
    // columns keeps the sample grid's own headers.
    if (captions.size() == m_sample->columnCount())
        m_sample->setHorizontalHeaderLabels(captions);
}
