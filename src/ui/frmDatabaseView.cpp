/*
 * Shows a list's records in an editable grid, backed by a DatabaseViewModel that holds the records
 * and a separate vertical scroll bar that stands for the whole list, while the grid holds only the
 * rows that fit in the window. SetFollowUpList builds the model from a data source and a campaign.
 * ViewDataSource then picks the mode and the first record, lays out the columns and fills the
 * grid. Each user action changes the model first, then refresh() rebuilds every grid item from the
 * model's Rows() and sets the scroll bar from its Scroll() state. The m_busy flag and blocked
 * signals stop that rebuilding from coming back as edits. Commands are QActions kept by name in
 * m_commands, so read-only and record-command switching can find them. Closing only hides the
 * window, and hiding releases the model's hold on the list.
 */
#include "ui/frmDatabaseView.h"

#include "config/FollowUpList.h"
#include "core/Help.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "lists/KSTDataSource.h"
#include "lists/ListExport.h"
#include "lists/QueryEditing.h"
#include "lists/QueryText.h"
#include "ui/DlgCleanUpDatasource.h"
#include "ui/DlgQueryEditor.h"
#include "ui/RecordImport.h"
#include "ui/dlgAddField.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QHideEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QWheelEvent>

namespace {

// Column widths in pixels (a twip is 1/15 of a pixel at 96 dpi).
constexpr int kNumberWidth = 40;
constexpr int kTickWidth = 20;
// Status column widths before padding: layOutColumns adds 8 or 40, giving 28 px when narrow and
// 140 px when the description is shown.
constexpr int kStatusNarrow = 20;
constexpr int kStatusWide = 100;

// Tick cell texts; fillRow paints them in a transparent colour, so only the icon shows and the
// tooltip carries the readable word.
const QString kChecked = QStringLiteral("     Checked");
const QString kUnchecked = QStringLiteral("     Unchecked");
// Only its first character, one space, is used, to separate the status icon from the status text.
const QString kStatusGap = QStringLiteral("     ");

// Fixed colour per status kind; Invalid, and any value the switch does not list, falls out of the
// switch to the dark red at the end.
QColor colourOf(RowStatusKind kind)
{
    switch (kind) {
    case RowStatusKind::Valid: return QColor(0x2e, 0x9d, 0x4a);
    case RowStatusKind::Negative: return QColor(0xd3, 0x2f, 0x2f);
    case RowStatusKind::Bounced: return QColor(0xef, 0x8a, 0x17);
    case RowStatusKind::Unverified: return QColor(0x9e, 0x9e, 0x9e);
    case RowStatusKind::Blocked: return QColor(0x6a, 0x3d, 0x9a);
    case RowStatusKind::EmptyAddress: return QColor(0xe0, 0xe0, 0xe0);
    case RowStatusKind::RecipientUnknown: return QColor(0x8d, 0x1b, 0x1b);
    case RowStatusKind::RelayDenied: return QColor(0xc6, 0x28, 0x28);
    case RowStatusKind::MailboxFull: return QColor(0xf5, 0x7c, 0x00);
    case RowStatusKind::UnknownHost: return QColor(0x5d, 0x40, 0x37);
    case RowStatusKind::Invalid: break;
    }
    return QColor(0xb7, 0x1c, 0x1c);
}

// A small picture per status: a filled dot, a cross for negative and invalid kinds.
QIcon statusIcon(RowStatusKind kind)
{
    // Cache keyed by the kind's integer value and kept for the program's life, so each kind's icon
    // is painted only once.
    static QHash<int, QIcon> icons;
    const auto found = icons.constFind(int(kind));
    if (found != icons.cend())
        return *found;
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = colourOf(kind);
    if (kind == RowStatusKind::Negative || kind == RowStatusKind::Invalid) {
        painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(2, 2, 10, 10);
        painter.drawLine(10, 2, 2, 10);
    } else if (kind == RowStatusKind::EmptyAddress) {
        painter.setPen(QPen(QColor(0x9e, 0x9e, 0x9e), 1.2));
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(1, 1, 10, 10));
    }
    painter.end();
    // insert returns an iterator to the stored icon; value() hands back that cached copy.
    return icons.insert(int(kind), QIcon(pixmap)).value();
}

// Not cached: a fresh 13×13 box is painted on each call, with a green check mark inside when
// ticked.
QIcon tickIcon(bool ticked)
{
    QPixmap pixmap(13, 13);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(0.5, 0.5, 12, 12));
    if (ticked) {
        painter.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(3, 6.5), QPointF(5.5, 9), QPointF(10, 3.5)}));
    }
    painter.end();
    return QIcon(pixmap);
}

// Default pixel width of a field column. The campaign's follow-up columns are matched by name,
// case-insensitively, and so are Clicks and Views. layOutColumns widens the result to fit the
// header text: a "Clicks" header 40 px wide gives max(53, 40 + 16) = 56.
int fieldWidth(const QString &name, const FollowUpList *campaign)
{
    if (campaign) {
        if (name.compare(campaign->FollowUpAddress, Qt::CaseInsensitive) == 0)
            return 160;
        if (name.compare(campaign->FollowUpProgress, Qt::CaseInsensitive) == 0)
            return 53;
        if (name.compare(campaign->NextFollowUp, Qt::CaseInsensitive) == 0)
            return 67;
    }
    if (name.compare(QLatin1String("Clicks"), Qt::CaseInsensitive) == 0 || name.compare(QLatin1String("Views"), Qt::CaseInsensitive) == 0)
        return 53;
    return 87;
}

// Enabled and selectable but not editable, so the edit triggers never open an editor on the
// number, tick or status cells.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

// The cell editor's keys: Enter, Tab, Up and Down store the cell before the viewer moves
// on (Escape, as usual, closes it without storing).
class CellEditorDelegate : public QStyledItemDelegate
{
public:
    // moveOn runs after the cell is stored, with the key that ended the edit; the viewer passes
    // its moveAfterEditing.
    CellEditorDelegate(std::function<void(int)> moveOn, QObject *parent)
        : QStyledItemDelegate(parent), m_moveOn(std::move(moveOn))
    {
    }

    // commitData writes the editor's text into the item, which raises itemChanged and so reaches
    // cellChanged. NoHint keeps the view from moving the cursor itself, leaving the move to
    // m_moveOn. storeEditedCell also calls this.
    void store(QWidget *editor)
    {
        Q_EMIT commitData(editor);
        Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

protected:
    // The delegate filters its own editors' events. Storing comes before moving so the value lands
    // in the cell it was typed into. Returning true swallows the key, so the default Tab or Enter
    // handling does not run as well.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        auto *editor = qobject_cast<QWidget *>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Up || key == Qt::Key_Down) {
                store(editor);
                m_moveOn(key);
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::function<void(int)> m_moveOn;
};

frmDatabaseView::frmDatabaseView(QWidget *parent)
    : QMainWindow(parent), m_grid(new QTableWidget(this)), m_scroll(new QScrollBar(Qt::Vertical, this)),
      m_queries(new QComboBox(this)), m_total(new QLabel(this))
{
    setObjectName(QStringLiteral("frmDatabaseView"));
    // Application-modal: the rest of the program takes no input while the viewer is shown.
    setWindowModality(Qt::ApplicationModal);
    // The saved choice, off by default, decides whether the status column shows its text or only
    // the icon.
    m_statusWide = SettingIsTrue(GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ShowStatusDescription"), QStringLiteral("0")));

    auto *centre = new QWidget(this);
    auto *layout = new QHBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_grid->setObjectName(QStringLiteral("grid"));
    // The grid's own scroll bar is off because the grid holds only the visible rows; m_scroll
    // stands for the whole list.
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height of the font height plus 8 lets updateRowsThatFit count rows by simple
    // division.
    m_grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->setAlternatingRowColors(true);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    m_grid->horizontalHeader()->setHighlightSections(false);
    m_grid->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The viewport filter catches Resize and Wheel events; see eventFilter.
    m_grid->viewport()->installEventFilter(this);
    // Right-clicking the grid shows the actions added to it: the two sort commands added at the
    // end of buildMenus.
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_cellEditor = new CellEditorDelegate([this](int key) { moveAfterEditing(key); }, m_grid);
    m_grid->setItemDelegate(m_cellEditor);
    m_scroll->setObjectName(QStringLiteral("scrollBar"));
    layout->addWidget(m_grid);
    layout->addWidget(m_scroll);
    setCentralWidget(centre);
    m_queries->setObjectName(QStringLiteral("queryChooser"));
    m_queries->setMinimumContentsLength(16);
    m_total->setObjectName(QStringLiteral("totalRecords"));
    statusBar()->addWidget(m_total);

    buildMenus();
    // itemChanged also fires when items are set from code, which is why refresh blocks the grid's
    // signals and sets m_busy.
    connect(m_grid, &QTableWidget::itemChanged, this, &frmDatabaseView::cellChanged);
    connect(m_grid, &QTableWidget::cellClicked, this, &frmDatabaseView::cellClicked);
    connect(m_scroll, &QScrollBar::actionTriggered, this, &frmDatabaseView::scrollAction);
    // activated fires only on a user's choice, not on setCurrentIndex or setCurrentText, so the
    // chooser can be changed from code without running chooseQuery.
    connect(m_queries, &QComboBox::activated, this, &frmDatabaseView::chooseQuery);
    resize(900, 560);
}

frmDatabaseView::~frmDatabaseView()
{
    // The model refers to the source; it goes first.
    m_model.reset();
}

// Takes ownership of a source and returns a plain pointer to it, to pass on to SetFollowUpList or
// ViewDataSource.
KSTDataSource *frmDatabaseView::AdoptDataSource(std::unique_ptr<KSTDataSource> source)
{
    m_ownedSource = std::move(source);
    return m_ownedSource.get();
}

void frmDatabaseView::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // A hidden viewer holds no open list: other runs write to it meanwhile.
    if (m_model)
        m_model->Release();
    // Hidden is sent only when the program hides the window (Close, or closeEvent), not when the
    // window system hides it, for example on minimising.
    if (!event->spontaneous())
        Q_EMIT Hidden();
}

QAction *frmDatabaseView::command(const QString &name) const
{
    // Returns a null pointer for a name buildMenus did not register.
    return m_commands.value(name);
}

void frmDatabaseView::buildMenus()
{
    // Creates an action, wires it to a member function or lambda and files it in m_commands under
    // its name. A repeated name would replace the earlier entry.
    const auto add = [this](QMenu *menu, const QString &name, const QString &caption, auto handler) {
        auto *action = new QAction(caption, this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        menu->addAction(action);
        m_commands.insert(name, action);
        return action;
    };
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, QStringLiteral("ImportAddresses"), QStringLiteral("&Import Addresses From...."), &frmDatabaseView::importAddresses);
    add(file, QStringLiteral("ImportSuppression"), QStringLiteral("Import &Suppression List..."), &frmDatabaseView::importSuppression);
    add(file, QStringLiteral("Export"), QStringLiteral("&Export Addresses to MS Access..."), &frmDatabaseView::exportList);
    file->addSeparator();
    // Close hides the window directly, so closeEvent does not run.
    add(file, QStringLiteral("Close"), QStringLiteral("&Close"), &QWidget::hide);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    add(edit, QStringLiteral("NewRecord"), QStringLiteral("&New Record"), &frmDatabaseView::newRecord)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    add(edit, QStringLiteral("DeleteRecord"), QStringLiteral("&Delete Record"), &frmDatabaseView::deleteRecords)
        ->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    QMenu *mark = edit->addMenu(QStringLiteral("&Mark Record As"));
    add(mark, QStringLiteral("MarkValid"), QStringLiteral("&Valid"), [this] { markCurrent(true); });
    add(mark, QStringLiteral("MarkNegative"), QStringLiteral("&Negative"), [this] { markCurrent(false); });
    edit->addSeparator();
    add(edit, QStringLiteral("AddField"), QStringLiteral("&Add Field..."), &frmDatabaseView::addField);

    m_selectMenu = menuBar()->addMenu(QStringLiteral("&Select"));
    add(m_selectMenu, QStringLiteral("SelectSelected"), QStringLiteral("Select &Selected Items"), [this] {
        // Ticks only the rows among the selected ones that are still unticked; toggling ticked
        // rows would untick them. Rows outside the model's rows are skipped.
        for (int row : selectedRows())
            if (row < int(m_model->Rows().size()) && !m_model->Rows()[size_t(row)].ticked)
                m_model->ToggleTick(row);
        refresh();
    });
    add(m_selectMenu, QStringLiteral("SelectAll"), QStringLiteral("Select &All"), [this] {
        m_model->SelectAll();
        refresh();
    });
    add(m_selectMenu, QStringLiteral("DeselectAll"), QStringLiteral("&Deselect All"), [this] {
        setCursor(Qt::WaitCursor);
        m_model->DeselectAll();
        unsetCursor();
        refresh();
    });

    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    QMenu *sortMenu = view->addMenu(QStringLiteral("&Sort"));
    // The sort actions are kept so the toolbar and the grid's context menu can trigger the same
    // commands.
    QAction *ascending = add(sortMenu, QStringLiteral("SortAscending"), QStringLiteral("Sort &Ascending"), [this] { sort(true); });
    QAction *descending = add(sortMenu, QStringLiteral("SortDescending"), QStringLiteral("Sort &Descending"), [this] { sort(false); });
    QAction *description = add(view, QStringLiteral("StatusDescription"), QStringLiteral("Status Description"),
                               &frmDatabaseView::toggleStatusDescription);
    // Being checkable, the action passes its new checked state to toggleStatusDescription.
    description->setCheckable(true);
    description->setChecked(m_statusWide);

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    QAction *addQueryAction = add(tools, QStringLiteral("AddQuery"), QStringLiteral("Add &Query..."), &frmDatabaseView::addQuery);
    QAction *editQueryAction = add(tools, QStringLiteral("EditQuery"), QStringLiteral("&Edit Query..."), &frmDatabaseView::editQuery);
    tools->addSeparator();
    add(tools, QStringLiteral("Cleanup"), QStringLiteral("&Clean-up Address List..."), &frmDatabaseView::cleanUp);
    add(tools, QStringLiteral("DeleteInvalid"), QStringLiteral("&Delete Records with Invalid Addresses..."), [this] {
        if (!m_model || m_readOnly)
            return;
        storeEditedCell();
        setCursor(Qt::WaitCursor);
        m_model->DeleteInvalidRecords();
        unsetCursor();
        refresh();
    });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    // The help entries are not filed in m_commands, so nothing else can enable or disable them.
    help->addAction(QStringLiteral("&Table of Contents..."), this, [] { ShowHelpTopic(QStringLiteral("index")); });
    help->addAction(QStringLiteral("&Documentation..."), this, [] { ShowHelpTopic(QStringLiteral("managecontacts")); });

    QToolBar *bar = addToolBar(QStringLiteral("Viewer"));
    bar->setObjectName(QStringLiteral("viewerToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    QAction *newButton = bar->addAction(style()->standardIcon(QStyle::SP_FileIcon), QStringLiteral("New Record"));
    // The toolbar buttons forward to the menu actions and are filed as toolNewRecord and
    // toolDeleteRecord, so applyReadOnly and DisableRecordCommands switch them too.
    connect(newButton, &QAction::triggered, m_commands.value(QStringLiteral("NewRecord")), &QAction::trigger);
    m_commands.insert(QStringLiteral("toolNewRecord"), newButton);
    QAction *deleteButton = bar->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete"));
    connect(deleteButton, &QAction::triggered, m_commands.value(QStringLiteral("DeleteRecord")), &QAction::trigger);
    m_commands.insert(QStringLiteral("toolDeleteRecord"), deleteButton);
    bar->addSeparator();
    bar->addAction(style()->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Ascending"), ascending, &QAction::trigger);
    bar->addAction(style()->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("Descending"), descending, &QAction::trigger);
    bar->addSeparator();
    bar->addWidget(new QLabel(QStringLiteral(" Query: "), bar));
    bar->addWidget(m_queries);
    bar->addAction(QStringLiteral("Add Query..."), addQueryAction, &QAction::trigger);
    bar->addAction(QStringLiteral("Edit Query..."), editQueryAction, &QAction::trigger);

    // These become the grid's right-click menu, through ActionsContextMenu.
    m_grid->addAction(ascending);
    m_grid->addAction(descending);
}

void frmDatabaseView::SetFollowUpList(KSTDataSource *source, FollowUpList *campaign)
{
    m_source = source;
    m_campaign = campaign;
    // The model keeps references to the source and the campaign, so both must outlive it; that is
    // why the destructor resets the model first.
    m_model = std::make_unique<DatabaseViewModel>(*source, *campaign);
    // The campaign's queries are read from the source before the chooser is filled from the
    // model's choices.
    m_source->ExtractQueries(campaign->queries);
    m_queries->clear();
    m_queries->addItems(m_model->QueryChoices());
    m_queries->setCurrentIndex(0);
    // A chooser with a single entry has nothing to choose, so it is disabled.
    m_queries->setEnabled(m_queries->count() > 1);
    // Edit Query stays off until chooseQuery shows a named query.
    m_commands.value(QStringLiteral("EditQuery"))->setEnabled(false);
    QString caption = kProductName + QStringLiteral(" - Edit Contacts of ") + QLatin1Char(' ') + campaign->ListName;
    m_readOnly = source->IsReadOnly();
    if (m_readOnly)
        caption += QStringLiteral(" (Readonly)");
    setWindowTitle(caption);
    applyReadOnly();
}

void frmDatabaseView::applyReadOnly()
{
    // Every record-changing command is enabled for a writable source and disabled for a read-only
    // one.
    for (const char *name : {"NewRecord", "DeleteRecord", "toolNewRecord", "toolDeleteRecord", "DeleteInvalid", "AddField", "Cleanup", "ImportAddresses"})
        m_commands.value(QString::fromLatin1(name))->setEnabled(!m_readOnly);
    // A server's tables are the server administrator's to change.
    if (m_source && m_source->DatabaseType.contains(QLatin1String("odbc"), Qt::CaseInsensitive))
        m_commands.value(QStringLiteral("AddField"))->setEnabled(false);
}

void frmDatabaseView::DisableRecordCommands()
{
    // Switches off the same eight commands whatever m_readOnly says; a later SetFollowUpList,
    // through applyReadOnly, switches them back on.
    for (const char *name : {"NewRecord", "DeleteRecord", "toolNewRecord", "toolDeleteRecord", "DeleteInvalid", "AddField", "Cleanup", "ImportAddresses"})
        m_commands.value(QString::fromLatin1(name))->setEnabled(false);
}

bool frmDatabaseView::ViewDataSource(KSTDataSource *source, int mode, const QString &deselectionText, bool *allSelected)
{
    // A different source rebuilds the model, but only once a campaign is known.
    if (source != m_source && m_campaign)
        SetFollowUpList(source, m_campaign);
    if (!m_model)
        return true;
    // Mode 1 is selection, with ticks and the Select menu; any other value is editing.
    m_model->SetMode(mode == 1 ? DatabaseViewModel::Mode::Selection : DatabaseViewModel::Mode::Editing);
    m_selectMenu->menuAction()->setVisible(mode == 1);
    m_model->SetDeselectionText(deselectionText);
    // allSelected is set only when there is no deselection text; otherwise the caller's value is
    // left as it was.
    if (allSelected && deselectionText.isEmpty())
        *allSelected = true;
    m_model->ShowPosition(0);
    // A count above two thousand million, for example 2,000,000,001, is refused. The window
    // schedules its own deletion, and the function still returns true, as it does on every path.
    if (m_model->RecordCount() > 2000000000) {
        ShowMessage(QStringLiteral("Sorry, at the moment, the Orbelle Address List Editor can only display lists with up to "
                                   "2,000,000,000 records. Nevertheless, you can send mailings to lists larger than that."),
                    PromptIcon::Information);
        deleteLater();
        return true;
    }
    layOutColumns();
    updateRowsThatFit(true);
    return true;
}

QString frmDatabaseView::GetSelectedRecords() const
{
    // The model's deselection text, or an empty string with no model.
    return m_model ? m_model->DeselectionText() : QString();
}

void frmDatabaseView::SetQuery(const QString &name)
{
    const int index = m_queries->findText(name);
    // The chooser moves only if the name is listed and the model accepts it. Unlike chooseQuery,
    // this keeps the deselection text and the scroll position.
    if (index >= 0 && m_model && m_model->SetQuery(name))
        m_queries->setCurrentIndex(index);
}

QString frmDatabaseView::GetSelectedQuery() const
{
    // The chooser's text, which is available even without a model.
    return m_queries->currentText();
}

void frmDatabaseView::KillMe()
{
    // With a model, the model releases the list; without one, the source closes its database
    // directly. Deletion is then scheduled.
    if (m_model)
        m_model->Release();
    else if (m_source)
        m_source->CloseDatabase();
    m_model.reset();
    m_source = nullptr;
    deleteLater();
}

int frmDatabaseView::statusColumn() const
{
    // In selection mode the tick column takes column 1 and pushes the status column to 2; without
    // a model it counts as editing.
    return m_model && m_model->GetMode() == DatabaseViewModel::Mode::Selection ? 2 : 1;
}

void frmDatabaseView::layOutColumns()
{
    // The headers are blank for the number, tick and status columns, then the field names. For
    // example, in selection mode with fields Name and Email, first is 3 and the columns are number
    // at 40 px, tick at 24 px, status at 28 or 140 px, then Name and Email.
    const QStringList &fields = m_model->FieldNames();
    const int first = firstFieldColumn();
    m_grid->setColumnCount(first + int(fields.size()));
    QStringList headers{QString()};
    if (first == 3)
        headers << QString();
    headers << QString();
    headers << fields;
    m_grid->setHorizontalHeaderLabels(headers);
    m_grid->setColumnWidth(0, kNumberWidth);
    if (first == 3)
        m_grid->setColumnWidth(1, kTickWidth + 4);
    m_grid->setColumnWidth(statusColumn(), m_statusWide ? kStatusWide + 40 : kStatusNarrow + 8);
    // Each field column is wide enough for its header text plus 16 px, but never narrower than
    // fieldWidth.
    for (int i = 0; i < fields.size(); ++i)
        m_grid->setColumnWidth(first + i, qMax(fieldWidth(fields[i], m_campaign), m_grid->horizontalHeader()->fontMetrics().horizontalAdvance(fields[i]) + 16));
}

void frmDatabaseView::updateRowsThatFit(bool refill)
{
    if (!m_model)
        return;
    // The row height is clamped to 1 to avoid dividing by zero. With a 500 px viewport and 25 px
    // rows, 20 whole rows fit.
    const int rowHeight = qMax(1, m_grid->verticalHeader()->defaultSectionSize());
    const int whole = m_grid->viewport()->height() / rowHeight;
    // A capacity equal to whole + 1 counts as unchanged, so an unchanged size with refill false
    // repaints nothing.
    const bool changed = whole + 1 != m_model->GridRowCapacity();
    m_model->SetRowsThatFit(whole);
    if (changed || refill) {
        // Showing again from the current first record refills the rows for the new capacity.
        m_model->ShowPosition(m_model->FirstShownPosition());
        refresh();
    }
}

void frmDatabaseView::refresh()
{
    if (!m_model)
        return;
    // m_busy and the blocked signals keep each setItem from being taken as a user edit in
    // cellChanged.
    m_busy = true;
    m_grid->blockSignals(true);
    // The columns are laid out again when the field count or the mode changed since the last
    // layout.
    if (m_grid->columnCount() != firstFieldColumn() + m_model->FieldNames().size())
        layOutColumns();
    m_grid->setRowCount(int(m_model->Rows().size()));
    for (int row = 0; row < int(m_model->Rows().size()); ++row)
        fillRow(row);
    m_grid->blockSignals(false);

    const ScrollState state = m_model->Scroll();
    // Signals are blocked so setting the range and value does not call scrollAction.
    m_scroll->blockSignals(true);
    m_scroll->setRange(0, state.maximum);
    m_scroll->setPageStep(state.pageStep);
    m_scroll->setValue(state.value);
    m_scroll->blockSignals(false);
    // Every row fits: no scroll bar.
    m_scroll->setVisible(m_model->RecordCount() > qint64(m_model->GridRowCapacity()) - 1);
    m_total->setText(m_model->StatusBarText());
    m_busy = false;
}

void frmDatabaseView::fillRow(int gridRow)
{
    // Every cell is a new item; setItem hands it to the grid and deletes the item it replaces.
    const ViewerRow &row = m_model->Rows()[size_t(gridRow)];
    auto *number = readOnlyItem(QString::number(row.recordNumber));
    number->setBackground(palette().color(QPalette::Button));
    number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_grid->setItem(gridRow, 0, number);
    if (m_model->GetMode() == DatabaseViewModel::Mode::Selection) {
        auto *tick = readOnlyItem(row.ticked ? kChecked : kUnchecked);
        tick->setIcon(tickIcon(row.ticked));
        tick->setToolTip(row.ticked ? QStringLiteral("Checked") : QStringLiteral("Unchecked"));
        tick->setForeground(Qt::transparent);
        m_grid->setItem(gridRow, 1, tick);
    }
    // The raw status text is kept in UserRole, next to the displayed copy with its leading space.
    // The icon is set even when the text is empty.
    auto *status = readOnlyItem(row.status.text.isEmpty() ? QString() : kStatusGap.left(1) + row.status.text);
    status->setIcon(statusIcon(row.status.kind));
    status->setToolTip(row.status.text);
    status->setData(Qt::UserRole, row.status.text);
    m_grid->setItem(gridRow, statusColumn(), status);
    const int first = firstFieldColumn();
    for (int i = 0; i < row.texts.size(); ++i) {
        auto *item = new QTableWidgetItem(row.texts[i]);
        // Field cells are editable unless the source is read-only.
        if (m_readOnly)
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_grid->setItem(gridRow, first + i, item);
    }
}

void frmDatabaseView::cellChanged(QTableWidgetItem *item)
{
    // Changes made by refresh, and the store below, are ignored, as are edits outside the field
    // columns.
    if (m_busy || !m_model)
        return;
    const int column = item->column() - firstFieldColumn();
    if (column < 0)
        return;
    m_busy = true;
    setCursor(Qt::WaitCursor);
    const int row = item->row();
    m_model->StoreCell(row, column, item->text());
    unsetCursor();
    // m_busy is cleared before refresh, which sets and clears it itself.
    m_busy = false;
    refresh();
}

void frmDatabaseView::cellClicked(int row, int column)
{
    if (!m_model || m_busy)
        return;
    // Clicking a record number selects the whole row, since the grid otherwise selects single
    // cells.
    if (column == 0) {
        m_grid->selectRow(row);
    } else if (column == statusColumn()) {
        // The status column is tested first. In editing mode it is column 1, so column 1 toggles
        // the tick only in selection mode.
        m_model->ToggleStatus(row);
        refresh();
    } else if (column == 1 && m_model->GetMode() == DatabaseViewModel::Mode::Selection) {
        m_model->ToggleTick(row);
        refresh();
    }
}

bool frmDatabaseView::eventFilter(QObject *watched, QEvent *event)
{
    // A resize recounts the rows that fit, and the event still goes on to the grid.
    if (watched == m_grid->viewport() && event->type() == QEvent::Resize)
        updateRowsThatFit(false);
    if (watched == m_grid->viewport() && event->type() == QEvent::Wheel && m_model) {
        // One wheel notch is a delta of 120 and scrolls 3 records, upward for a positive delta:
        // one notch up gives ScrollBy(-3). Smaller deltas give no steps, and the event is still
        // swallowed so the grid never scrolls itself.
        const int steps = static_cast<QWheelEvent *>(event)->angleDelta().y() / 120;
        if (steps != 0) {
            m_model->ScrollBy(-3 * steps);
            refresh();
        }
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmDatabaseView::scrollAction(int action)
{
    if (!m_model || action == QAbstractSlider::SliderNoAction)
        return;
    // actionTriggered comes before the slider applies the action, so sliderPosition already holds
    // the position the action will give.
    const int target = m_scroll->sliderPosition();
    const ScrollState state = m_model->Scroll();
    // Unscaled, or while dragging, the slider position maps straight to a position in the list.
    // When scaled, the ends jump to the first or last record, and steps and pages move by their
    // difference from the model's value.
    if (!state.scaled || action == QAbstractSlider::SliderMove)
        m_model->ScrollTo(target);
    else if (action == QAbstractSlider::SliderToMinimum)
        m_model->ShowPosition(0);
    else if (action == QAbstractSlider::SliderToMaximum)
        m_model->ShowPosition(m_model->RecordCount() - 1);
    else
        m_model->ScrollBy(target - state.value);
    refresh();
    // The thumb stands where the model put it, not where the step would put it.
    QMetaObject::invokeMethod(this, [this] {
        if (m_model) {
            m_scroll->blockSignals(true);
            m_scroll->setValue(m_model->Scroll().value);
            m_scroll->blockSignals(false);
        }
    }, Qt::QueuedConnection);
}

void frmDatabaseView::resizeEvent(QResizeEvent *event)
{
    // The grid's own resize follows and refills when the rows that fit change.
    QMainWindow::resizeEvent(event);
}

void frmDatabaseView::closeEvent(QCloseEvent *event)
{
    // Closing only hides: the message editor shows the same viewer again with its ticks.
    event->ignore();
    hide();
}

QList<int> frmDatabaseView::selectedRows() const
{
    // Distinct grid rows of the selected cells, in selection order: cells (2,3), (2,4) and (5,3)
    // give [2, 5]. With nothing selected, the current row is used, and with no current row the
    // list is empty.
    QList<int> rows;
    for (const QModelIndex &index : m_grid->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows << index.row();
    if (rows.isEmpty() && m_grid->currentRow() >= 0)
        rows << m_grid->currentRow();
    return rows;
}

void frmDatabaseView::sort(bool ascending)
{
    // An open edit is stored first, since sorting rebuilds the grid's items.
    storeEditedCell();
    const int column = m_grid->currentColumn() - firstFieldColumn();
    // Nothing happens unless the current cell lies in a field column; that column's field name
    // sets the order.
    if (!m_model || column < 0 || column >= m_model->FieldNames().size())
        return;
    m_model->SetOrder(m_model->FieldNames()[column], ascending);
    refresh();
}

void frmDatabaseView::chooseQuery(int index)
{
    if (!m_model)
        return;
    const QString name = m_queries->itemText(index);
    // Choosing the query already shown changes nothing, so its ticks and position are kept.
    if (name == m_model->ShownQuery())
        return;
    m_model->SetQuery(name);
    // Only a named query can be edited.
    m_commands.value(QStringLiteral("EditQuery"))->setEnabled(name != kNoQueryName);
    // A new query starts with no deselection text, from the first record.
    m_model->SetDeselectionText(QString());
    m_model->ShowPosition(0);
    refresh();
}

void frmDatabaseView::addQuery()
{
    if (!m_model)
        return;
    QStringList names = m_model->QueryChoices();
    // The query dialog is passed in as DlgQueryEditor::Run; nothing changes unless the query was
    // saved.
    const QueryChange change = AddCampaignQuery(*m_campaign, *m_source, names, &DlgQueryEditor::Run);
    if (!change.saved)
        return;
    m_model->ReloadQueries();
    m_queries->clear();
    m_queries->addItems(m_model->QueryChoices());
    m_queries->setEnabled(m_queries->count() > 1);
    // A query marked to run now is shown; otherwise the chooser returns to the query already
    // shown, which chooseQuery then leaves as it is.
    const QString shown = change.runNow ? change.name : m_model->ShownQuery();
    m_queries->setCurrentText(shown);
    chooseQuery(m_queries->currentIndex());
}

void frmDatabaseView::editQuery()
{
    // Without a named query shown there is nothing to edit.
    if (!m_model || m_model->ShownQuery() == kNoQueryName)
        return;
    QStringList names = m_model->QueryChoices();
    const QueryChange change = EditCampaignQuery(*m_campaign, *m_source, names, m_model->ShownQuery(), &DlgQueryEditor::Run);
    if (!change.saved)
        return;
    m_model->ReloadQueries();
    m_queries->clear();
    m_queries->addItems(m_model->QueryChoices());
    // The saved name, possibly changed in the dialog, is shown from its first record. The
    // deselection text and the Edit Query state are left as they were.
    m_queries->setCurrentText(change.name);
    m_model->SetQuery(change.name);
    m_model->ShowPosition(0);
    refresh();
}

void frmDatabaseView::newRecord()
{
    if (!m_model || m_readOnly)
        return;
    // An open edit is stored before the new record rebuilds the grid.
    storeEditedCell();
    m_model->AddRecord();
    // setCurrentIndex does not emit activated, so only the chooser's displayed entry changes here.
    m_queries->setCurrentIndex(0);
    refresh();
    // The cursor goes to the first field of the last grid row.
    m_grid->setCurrentCell(m_grid->rowCount() - 1, firstFieldColumn());
}

void frmDatabaseView::deleteRecords()
{
    if (!m_model || m_readOnly)
        return;
    storeEditedCell();
    // Deletes the rows of all selected cells, or the current row when nothing is selected.
    m_model->DeleteRows(selectedRows());
    refresh();
}

void frmDatabaseView::markCurrent(bool valid)
{
    // Only the current row is marked, not the selection.
    const int row = m_grid->currentRow();
    if (!m_model || row < 0)
        return;
    if (valid)
        m_model->MarkValid(row);
    else
        m_model->MarkNegative(row);
    refresh();
}

void frmDatabaseView::exportList()
{
    if (!m_model)
        return;
    const QString folder = GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ExpDefDir"), DataFolder());
    // The loop asks again after an existing file or an unsupported name; cancelling ends the
    // export. Each new dialog opens in the first folder, although the chosen folder is saved.
    for (;;) {
        QFileDialog dialog(this, QStringLiteral("Please enter a file name..."), folder,
                           QStringLiteral("Microsoft Access database (*.mdb);;CSV file (*.csv);;Text file (*.txt);;dBase table (*.dbf)"));
        dialog.setObjectName(QStringLiteral("exportDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("mdb"));
        // The program's own question about an existing file follows.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        const QString path = dialog.selectedFiles().first();
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ExpDefDir"), QFileInfo(path).absolutePath());
        if (QFileInfo::exists(path)) {
            ShowMessage(QStringLiteral("Error: The file already exists. Please choose a different filename"));
            continue;
        }
        const QString suffix = QFileInfo(path).suffix().toLower();
        // Names that ExportFormatOf rejects are still accepted if they end in .mdb or .accdb.
        if (!ExportFormatOf(path) && suffix != QLatin1String("mdb") && suffix != QLatin1String("accdb")) {
            ShowMessage(QStringLiteral("Cannot export to %1: the list is exported as an Access database (.mdb), as CSV (.csv or .txt) "
                                       "or as a dBase table (.dbf).")
                            .arg(QDir::toNativeSeparators(path)));
            continue;
        }
        setCursor(Qt::WaitCursor);
        // A name that ExportFormatOf rejects, which here means .mdb or .accdb, is exported by the
        // model.
        if (!ExportFormatOf(path)) {
            m_model->ExportTo(path);
            unsetCursor();
            return;
        }
        // The whole list, as the database export writes it.
        m_model->Release();
        // The list is opened afresh, directly from the source, and closed again after the export,
        // whatever its result.
        if (!m_source->OpenDtb(QString())) {
            unsetCursor();
            ShowMessage(QStringLiteral("Error 3666984 while opening original dtb"));
            return;
        }
        // The progress callback keeps the window responsive by processing events every 2000 rows,
        // and returns true on every call.
        const ListExportResult result = ExportListToFile(*m_source, path, [](qint64 rows, qint64) {
            if (rows % 2000 == 0)
                QCoreApplication::processEvents();
            return true;
        });
        m_source->CloseDatabase();
        unsetCursor();
        if (!result.ok) {
            ShowMessage(result.error);
            return;
        }
        QStringList summary{QStringLiteral("%1 records were exported to '%2'.").arg(result.rows).arg(QDir::toNativeSeparators(path))};
        summary << ExportNotes(result);
        ShowMessage(summary.join(QLatin1Char('\n')), PromptIcon::Information);
        return;
    }
}

void frmDatabaseView::toggleStatusDescription(bool shown)
{
    // The choice is saved as "1" or "0" for later sessions; only the column widths change, without
    // refilling the rows.
    m_statusWide = shown;
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("ShowStatusDescription"), shown ? QStringLiteral("1") : QStringLiteral("0"));
    if (m_model)
        layOutColumns();
}

void frmDatabaseView::storeEditedCell()
{
    // An open cell editor is the current cell's index widget.
    if (QWidget *editor = m_grid->indexWidget(m_grid->currentIndex()))
        m_cellEditor->store(editor);
}

void frmDatabaseView::moveAfterEditing(int key)
{
    const int row = m_grid->currentRow();
    const int column = m_grid->currentColumn();
    if (!m_model || row < 0 || column < 0)
        return;
    // Up and Down keep the column. Past the first or last grid row, the list scrolls one record
    // and the cursor stays on the same grid row: Down on row 19 of 20 rows gives ScrollBy(1) and
    // row 19 again.
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int next = row + (key == Qt::Key_Down ? 1 : -1);
        if (next >= 0 && next < m_grid->rowCount()) {
            m_grid->setCurrentCell(next, column);
        } else {
            // Past the grid's edge the list scrolls by one row under the cursor.
            m_model->ScrollBy(key == Qt::Key_Down ? 1 : -1);
            refresh();
            m_grid->setCurrentCell(row, column);
        }
        return;
    }
    // Enter and Tab move right, then wrap to the first field of the next row. After the last cell,
    // a new record is added when that command is enabled.
    if (column + 1 < m_grid->columnCount())
        m_grid->setCurrentCell(row, column + 1);
    else if (row + 1 < m_grid->rowCount())
        m_grid->setCurrentCell(row + 1, firstFieldColumn());
    else if (!m_readOnly && m_commands.value(QStringLiteral("NewRecord"))->isEnabled())
        newRecord();
}

void frmDatabaseView::addField()
{
    if (!m_model || m_readOnly)
        return;
    storeEditedCell();
    dlgAddField dialog(this);
    for (;;) {
        // The dialog reopens after a duplicate or refused name; cancelling ends the loop.
        if (dialog.exec() != QDialog::Accepted || !dialog.GetResult())
            return;
        const QString typed = dialog.FieldName().trimmed();
        // This duplicate check is exact and case-sensitive.
        if (m_model->FieldNames().contains(typed)) {
            ShowMessage(QStringLiteral("There already is a field named '") + typed
                            + QStringLiteral("'. Please enter a different name for your new field."),
                        PromptIcon::Warning);
            continue;
        }
        // NewFieldNameFor may alter the typed name. An empty name means it was refused, and
        // refusal carries the reason.
        const NewFieldName field = NewFieldNameFor(typed, m_model->FieldNames());
        if (field.name.isEmpty()) {
            ShowMessage(field.refusal, PromptIcon::Information);
            continue;
        }
        setCursor(Qt::WaitCursor);
        const bool added = m_model->AddField(field.name, FieldTypeCodeOf(dialog.FieldTypeName()));
        unsetCursor();
        // A failed add returns without a message. On success the columns are laid out again and
        // the cursor goes back to its column, with the row clamped to 0.
        if (added) {
            const int current = m_grid->currentColumn();
            layOutColumns();
            refresh();
            if (current >= 0)
                m_grid->setCurrentCell(qMax(0, m_grid->currentRow()), current);
        }
        return;
    }
}

void frmDatabaseView::importSuppression()
{
    if (!m_model)
        return;
    storeEditedCell();
    const QString caption = kProductName + QStringLiteral(" - Import Suppression List");
    const QString file = QFileDialog::getOpenFileName(this, caption, DataFolder(),
                                                      QStringLiteral("Address lists (*.mdb *.accdb *.db *.sqlite *.dbf *.csv *.txt *.xls *.xlsx);;All files (*)"));
    if (file.isEmpty())
        return;
    const std::optional<FollowUpList> chosen = ImportSourceOfFile(file, this);
    if (!chosen)
        return;
    // A separate source describing the chosen file; it is handed to the model's import and not
    // opened here.
    KSTDataSource from;
    from.Location = chosen->DatabaseFile;
    from.Table = chosen->DatabaseTable;
    from.DatabaseType = chosen->DatabaseType;
    const QStringList fields = chosen->DatabaseTableList;
    int preset = 0;
    // The loop does not stop at the first match, so the last field containing "email" is offered
    // first: Name, Email, WorkEmail gives index 2.
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].contains(QLatin1String("email"), Qt::CaseInsensitive))
            preset = i;
    bool picked = false;
    const QString field = QInputDialog::getItem(this, caption, QStringLiteral("Which field in your data source contains the email address ?"),
                                                fields, preset, false, &picked);
    if (!picked)
        return;
    if (field.isEmpty()) {
        ShowMessage(QStringLiteral("Please select the field that contains the email address."), PromptIcon::Warning);
        return;
    }
    setCursor(Qt::WaitCursor);
    const SuppressionImportCounts counts = m_model->ImportSuppression(from, field);
    unsetCursor();
    refresh();
    // No message follows when every entry was a valid address.
    if (!counts.opened)
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
    else if (counts.refused > 0)
        ShowMessage(QStringLiteral("%1 addresses were added to the negative list; %2 entries were no valid addresses and were left out.")
                        .arg(counts.added)
                        .arg(counts.refused),
                    PromptIcon::Information);
}

void frmDatabaseView::cleanUp()
{
    if (!m_model || m_readOnly || !m_campaign)
        return;
    storeEditedCell();
    // The passes open the list themselves.
    m_model->Release();
    DlgCleanUpDatasource wizard(this);
    wizard.SetFollowUpList(*m_campaign);
    // The wizard opens with the duplicates pass ticked and the invalid-address pass unticked.
    wizard.duplicatesOption()->setChecked(true);
    wizard.invalidOption()->setChecked(false);
    wizard.exec();
    m_model->Fill();
    refresh();
}

void frmDatabaseView::importAddresses()
{
    if (!m_model || m_readOnly || !m_campaign)
        return;
    storeEditedCell();
    m_model->Release();
    ImportAddresses(*m_campaign, this);
    m_model->Fill();
    // An import can add fields, so the columns are laid out again before refreshing.
    layOutColumns();
    refresh();
}
