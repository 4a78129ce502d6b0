#pragma once

#include "lists/SuppressionLists.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

class FollowUpList;
class KSTDataSource;

// What the status cell of a row shows: a kind (its picture) and a text.
enum class RowStatusKind {
    Valid, Invalid, Negative, Bounced, Unverified, Blocked, EmptyAddress,
    RecipientUnknown, RelayDenied, MailboxFull, UnknownHost
};
struct RowStatus {
    RowStatusKind kind = RowStatusKind::Valid;
    QString text;
    bool operator==(const RowStatus &) const = default;
};

inline const QString kStatusValid = QStringLiteral("Valid");
inline const QString kStatusInvalid = QStringLiteral("Invalid");
inline const QString kStatusNegative = QStringLiteral("Negative");
inline const QString kStatusBounced = QStringLiteral("Bounced");
inline const QString kStatusUnverified = QStringLiteral("Unverified");
inline const QString kStatusBlocked = QStringLiteral("Blocked by Competitor Blocker");

// The suppression state a status is judged by, loaded once per fill.
struct StatusLists {
    SuppressionList negative;
    SuppressionList bounced;
    SuppressionList unverified;
    QStringList competitors;   // lower-cased
    // The invalid-address log's reason for an address, "" for none.
    std::function<QString(const QString &)> badReason;

    static StatusLists Load(const QString &campaignName);
};

// The status of an address: a logged reason first (a negative mark still outranks the
// generic log kinds), then the viewer's validity rule, the negative, bounced and
// unverified lists and the competitor blocker, in that order.
RowStatus StatusOfAddress(const QString &address, const StatusLists &lists);

// The "RecordStatus" an export writes: Invalid, Negative, Bounced, Unverified or Valid.
QString RecordStatusText(const QString &address, const StatusLists &lists);

// The deselection text holds each lower-cased address followed by U+00AC.
inline constexpr QChar kDeselectionEnd(0x00AC);
bool IsDeselected(const QString &deselectionText, const QString &address);
// Unticking adds the address once; ticking removes every occurrence.
QString WithDeselected(const QString &deselectionText, const QString &address, bool deselected);

// The external scroll bar: up to 1000 rows it counts rows; above, it runs 0..1000 and
// the first shown position is kept beside it.
inline constexpr qint64 kScrollScale = 1000;
struct ScrollState {
    int maximum = 0;
    int value = 0;
    int pageStep = 15;
    bool scaled = false;
};
// First shown position for a dragged thumb value: v × count / 1000 rounded, at most count − 1.
qint64 PositionForThumb(qint64 value, qint64 count);
// Thumb value for a first shown position of a scaled list, at most 1000.
int ThumbForPosition(qint64 position, qint64 count);

// The entry a value of a suppression source becomes on the negative list: the address
// as the address check cleans it (role words are kept: they may be suppressed too), or
// empty for a value that is no address or holds a quotation mark or a line break, which
// would break the list file's lines.
QString SuppressionEntryFor(const QString &value);

struct SuppressionImportCounts {
    qint64 added = 0;
    qint64 refused = 0;
    bool opened = false;
};

// One grid row as read: its number among the shown rows, its values as text and, as its
// key, every value as stored. Later changes find the row again by that key, so another
// run that adds or deletes rows meanwhile cannot redirect an edit to another record.
struct ViewerRow {
    qint64 recordNumber = 0;
    QStringList texts;
    QVariantList key;
    RowStatus status;
    bool ticked = true;
};

// The address-list viewer without its window: which rows are shown, what each cell
// holds, and every command on them. Only the rows that fit are read. The open rows (their
// keys) are kept while the user moves through the list, so that a page costs only its
// own rows; they are read again after a command, a new order or query, and when they
// have been kept a while, so that another run's changes show.
class DatabaseViewModel
{
public:
    enum class Mode { Editing = 0, Selection = 1 };

    DatabaseViewModel(KSTDataSource &source, FollowUpList &campaign);
    ~DatabaseViewModel();
    DatabaseViewModel(const DatabaseViewModel &) = delete;
    DatabaseViewModel &operator=(const DatabaseViewModel &) = delete;

    // How long page moves reuse the open rows before the list is opened again.
    static constexpr qint64 kKeepOpenMs = 3000;

    // The query chooser: "(none)" and the campaign's queries.
    QStringList QueryChoices() const;
    QString ShownQuery() const { return m_query; }
    // Chooses the query whose rows are shown; false for a name the chooser does not hold.
    bool SetQuery(const QString &name);
    void ReloadQueries();

    void SetMode(Mode mode) { m_mode = mode; }
    Mode GetMode() const { return m_mode; }
    void SetDeselectionText(const QString &text) { m_deselection = text; }
    QString DeselectionText() const { return m_deselection; }

    // How many whole rows the grid's height holds; the grid shows one more (a partly
    // visible last row).
    void SetRowsThatFit(int whole) { m_rowsThatFit = qMax(0, whole); }
    int GridRowCapacity() const { return m_rowsThatFit + 1; }

    // Opens the list again and reads the rows from the first shown position on; false
    // (after the prompt) when the list cannot be opened.
    bool Fill();
    // Closes the open rows (the window goes, or another part of the program writes).
    void Release();
    const std::vector<ViewerRow> &Rows() const { return m_rows; }
    const QStringList &FieldNames() const { return m_fieldNames; }
    qint64 RecordCount() const { return m_count; }
    qint64 FirstShownPosition() const { return m_first; }
    // The column of the campaign's address field among FieldNames, -1 for none.
    int AddressColumn() const;

    ScrollState Scroll() const;
    // The scroll bar moved: a drag sets the thumb value, steps move by the change.
    void ScrollTo(int value);
    void ScrollBy(int change);
    // Shows the row at a position (0-based) as the first, as far as the rows allow.
    void ShowPosition(qint64 position);

    void SetOrder(const QString &field, bool ascending);
    QString OrderField() const { return m_orderField; }
    QString OrderDirection() const { return m_direction; }

    // Stores a cell's text into the row the grid row was read from. An unchanged or
    // empty text stores nothing (a cleared cell shows its stored value again).
    bool StoreCell(int gridRow, int column, const QString &text);
    // Deletes the rows of these grid rows after asking with their count; by key, in one
    // transaction.
    bool DeleteRows(const QList<int> &gridRows);
    // Deletes, after asking with their count, the records whose address the invalid-address
    // log holds or that is no address; all in one transaction. The number deleted.
    qint64 DeleteInvalidRecords();
    // Writes the list into a new database file with the table "Contacts": one column per
    // field (dates as dates, numbers as numbers, the rest as text) and "RecordStatus".
    bool ExportTo(const QString &path);
    // A new record with the list's placeholder values; the view moves to show it.
    bool AddRecord();
    // Adds a column to the list (a name NewFieldNameFor gave, a type code) and to the
    // campaign's columns, and saves the campaign; false after a reported error.
    bool AddField(const QString &name, int typeCode);
    // Puts the address in a field of every row of another list on the campaign's
    // negative list, each checked first (SuppressionEntryFor); the source is opened
    // whole and closed again.
    SuppressionImportCounts ImportSuppression(KSTDataSource &from, const QString &addressField);

    void MarkNegative(int gridRow);
    void MarkValid(int gridRow);
    // A click on a status cell toggles Valid and Negative; other states stay.
    void ToggleStatus(int gridRow);
    // Selection mode: a click on a tick cell.
    void ToggleTick(int gridRow);
    // Ticks or unticks every row of the list (the deselection text follows).
    void SelectAll();
    void DeselectAll();

    QString StatusBarText() const { return QStringLiteral("Total Records: ") + QString::number(m_count); }

private:
    bool openShown(const QString &addedCondition = QString());
    // Fill when the open rows are kept no longer, else only the page's rows.
    void showPage();
    void readPage();
    // Puts the list on the row with this key; false when no shown row has it any longer.
    bool locate(const ViewerRow &row);
    // The position of the row with this key among the open rows, -1 for none.
    qint64 findInOpenRows(const ViewerRow &row);
    bool currentMatches(const QVariantList &key);
    QVariantList readKey(int fieldCount);
    QString addressOf(int gridRow) const;
    void setStatus(int gridRow, const RowStatus &status);
    void reloadLists();

    KSTDataSource &m_source;
    FollowUpList &m_campaign;
    Mode m_mode = Mode::Editing;
    QString m_deselection;
    QString m_query;
    QString m_orderField;
    QString m_direction;
    int m_rowsThatFit = 20;
    qint64 m_first = 0;
    qint64 m_count = 0;
    int m_thumb = 0;
    QStringList m_fieldNames;
    std::vector<ViewerRow> m_rows;
    StatusLists m_lists;
    bool m_open = false;   // the shown rows are open in m_source
    QElapsedTimer m_openedAt;
};
