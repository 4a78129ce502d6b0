#pragma once

#include "ui/DatabaseViewModel.h"

#include <QHash>
#include <QMainWindow>

#include <memory>

class FollowUpList;
class KSTDataSource;
class QAction;
class QComboBox;
class QLabel;
class QScrollBar;
class QTableWidget;
class QTableWidgetItem;

// The address-list viewer's window: a grid over DatabaseViewModel with an external
// scroll bar, so that a list of any length is shown a page at a time. Editing mode edits
// the list; selection mode adds a tick column whose unticked rows become the mailing's
// deselection text.
class frmDatabaseView : public QMainWindow
{
    Q_OBJECT
public:
    explicit frmDatabaseView(QWidget *parent = nullptr);
    ~frmDatabaseView() override;

    void SetFollowUpList(KSTDataSource *source, FollowUpList *campaign);
    // Shows the rows in a mode (0 editing, 1 selection); allSelected is set when the
    // deselection text is empty.
    bool ViewDataSource(KSTDataSource *source, int mode, const QString &deselectionText, bool *allSelected);
    QString GetSelectedRecords() const;
    void SetQuery(const QString &name);
    QString GetSelectedQuery() const;
    // Releases the data source; the window goes with it.
    void KillMe();

    // The viewer owns these from now on (a caller that shows it without waiting).
    KSTDataSource *AdoptDataSource(std::unique_ptr<KSTDataSource> source);
    void KeepCampaign(std::shared_ptr<FollowUpList> campaign) { m_keptCampaign = std::move(campaign); }

    // Makes the record commands unavailable (the message editor's selection mode).
    void DisableRecordCommands();

    DatabaseViewModel *model() const { return m_model.get(); }
    KSTDataSource *DataSource() const { return m_source; }
    QTableWidget *grid() const { return m_grid; }
    QScrollBar *scrollBar() const { return m_scroll; }
    QComboBox *queryChooser() const { return m_queries; }
    QAction *command(const QString &name) const;

    // Grid columns before the fields.
    int statusColumn() const;
    int firstFieldColumn() const { return statusColumn() + 1; }
    // The grid row shown for a model row (row 0 of the grid is the first model row).
    void refresh();

Q_SIGNALS:
    // The user closed the window (it is only hidden).
    void Hidden();

protected:
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void layOutColumns();
    void updateRowsThatFit(bool refill);
    void fillRow(int gridRow);
    void cellChanged(QTableWidgetItem *item);
    void cellClicked(int row, int column);
    void scrollAction(int action);
    void sort(bool ascending);
    void chooseQuery(int index);
    void addQuery();
    void editQuery();
    void newRecord();
    void deleteRecords();
    void markCurrent(bool valid);
    void toggleStatusDescription(bool shown);
    void exportList();
    void addField();
    void importSuppression();
    void cleanUp();
    void importAddresses();
    // Stores the cell being edited before a command changes the rows.
    void storeEditedCell();
    // After the cell editor stored its cell: Enter and Tab move to the next field (the
    // next row's first, a new record after the last), Up and Down one row.
    void moveAfterEditing(int key);
    void applyReadOnly();
    QList<int> selectedRows() const;

    std::unique_ptr<KSTDataSource> m_ownedSource;
    std::shared_ptr<FollowUpList> m_keptCampaign;
    KSTDataSource *m_source = nullptr;
    FollowUpList *m_campaign = nullptr;
    std::unique_ptr<DatabaseViewModel> m_model;
    QTableWidget *m_grid;
    QScrollBar *m_scroll;
    QComboBox *m_queries;
    QLabel *m_total;
    QMenu *m_selectMenu = nullptr;
    class CellEditorDelegate *m_cellEditor = nullptr;
    QHash<QString, QAction *> m_commands;
    bool m_busy = false;
    bool m_readOnly = false;
    bool m_statusWide = false;
};
