/*
 * Runs the "Match Fields" page of a record import as a grid with one row per campaign field. Each
 * row's left cell is an editable combo box of source field names, and its right cell is the
 * read-only target field name. Initialize must fill the rows before the dialog is shown, and
 * GetResultSet reads them back once it closes. Back, Next and Cancel all pass through finish,
 * which records the choice in m_result before closing the dialog. Only Next accepts; Back and
 * Cancel both reject, so callers tell them apart through GetResult.
 */
#include "ui/DlgMatchFields.h"

#include "config/FollowUpList.h"
#include "core/Settings.h"
#include "lists/KSTDataSource.h"
#include "mailclients/OutlookOptions.h"
#include "ui/RecordImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

DlgMatchFields::DlgMatchFields(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgMatchFields"));
    setWindowTitle(kProductName + QStringLiteral(" - Match Fields"));
    resize(560, 420);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Match Fields"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto *text = new QLabel(QStringLiteral("In order to import records from the selected datasource, you need to match the fields "
                                           "with the corresponding fields in your existing address list."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);

    // Starts with no rows, because Initialize adds them; column 0 holds the import chooser and
    // column 1 the target name.
    m_grid = new QTableWidget(0, 2, this);
    m_grid->setObjectName(QStringLiteral("matchGrid"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Import"), QStringLiteral("To Database Field")});
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->verticalHeader()->hide();
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_grid, 1);

    // Names like O'Brien are real; the replacement is for other programs that read the list.
    m_apostrophes = new QCheckBox(QStringLiteral("Replace apostrophes (') by grave accents (`)"), this);
    m_apostrophes->setObjectName(QStringLiteral("replaceApostrophes"));
    layout->addWidget(m_apostrophes);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *back = new QPushButton(QStringLiteral("< &Back"), this);
    back->setObjectName(QStringLiteral("back"));
    auto *next = new QPushButton(QStringLiteral("&Next >"), this);
    next->setObjectName(QStringLiteral("next"));
    next->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    buttons->addWidget(back);
    buttons->addWidget(next);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // All three buttons share finish, so Back and Cancel both reject the dialog but leave
    // different values in m_result.
    connect(back, &QPushButton::clicked, this, [this] { finish(Result::Back); });
    connect(next, &QPushButton::clicked, this, [this] { finish(Result::Next); });
    connect(cancel, &QPushButton::clicked, this, [this] { finish(Result::Cancel); });
}

void DlgMatchFields::Initialize(const FollowUpList &target, const FollowUpList &source)
{
    // An Outlook source offers the fixed list of contact field names instead of the column list
    // stored with the source.
    m_candidates = source.DatabaseType == kOutlookSourceName ? OutlookContactFieldNames() : source.DatabaseTableList;
    const QStringList targets = CampaignFieldNames(target);
    // presets is indexed by row alongside targets, one suggested source name per target field; the
    // target's address field is passed as well.
    const QStringList presets = PresetFieldMatches(targets, m_candidates, target.FollowUpAddress);
    // Going through zero rows drops the rows and choosers of an earlier call, so a second
    // Initialize rebuilds the grid instead of adding to it.
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(targets.size()));
    for (int row = 0; row < targets.size(); ++row) {
        auto *chooser = new QComboBox(m_grid);
        chooser->setEditable(true);
        // The leading empty item lets a row map to no source field; because the box is editable, a
        // name not in the list can also be typed.
        chooser->addItem(QString());
        chooser->addItems(m_candidates);
        // On an editable box this selects the matching item if there is one and otherwise just
        // sets the edit text.
        chooser->setCurrentText(presets[row]);
        m_grid->setCellWidget(row, 0, chooser);
        auto *name = new QTableWidgetItem(targets[row]);
        // Clearing the editable flag keeps the target names fixed, because GetResultSet reads them
        // as the mapping keys.
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        m_grid->setItem(row, 1, name);
    }
}

QComboBox *DlgMatchFields::importCell(int row) const
{
    // Yields null when the cell has no widget or one that is not a combo box; GetResultSet copes
    // with both.
    return qobject_cast<QComboBox *>(m_grid->cellWidget(row, 0));
}

FieldMapping DlgMatchFields::GetResultSet() const
{
    FieldMapping mapping;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        // Rows without an item or with an empty name are skipped, so the mapping has one pair per
        // named target field.
        const QString target = m_grid->item(row, 1) ? m_grid->item(row, 1)->text() : QString();
        if (target.isEmpty())
            continue;
        const QComboBox *chooser = importCell(row);
        // The source name is trimmed, and a row without a chooser maps to an empty name; for
        // example, target "Email" with chooser text " E-mail " gives the pair ("Email", "E-mail").
        mapping << qMakePair(target, chooser ? chooser->currentText().trimmed() : QString());
    }
    return mapping;
}

bool DlgMatchFields::ReplaceApostrophes() const
{
    return m_apostrophes->isChecked();
}

void DlgMatchFields::finish(Result result)
{
    // Stored before closing, so the value is already set when exec returns.
    m_result = result;
    if (result == Result::Next)
        accept();
    else
        reject();
}
