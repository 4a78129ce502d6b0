/*
 * Backs a grid viewer over a campaign's contact list. It also decides the mailing status of each
 * address from the campaign's suppression lists, the bad-address records and the competitor list.
 * The model reads one page of rows starting at m_first from the data source. It keeps the source
 * open for kKeepOpenMs and reopens it through Fill after that. Each row keeps all its field values
 * as a key. Edits and deletes reopen the source and find the same record again by that key, not by
 * position. Deselected addresses are held in one text of lowercased entries, each ending with
 * kDeselectionEnd. Status changes write to the lists and then reload the cached StatusLists.
 */
#include "ui/DatabaseViewModel.h"

#include "config/FollowUpList.h"
#include "core/Prompts.h"
#include "lists/AddressRules.h"
#include "lists/InvalidAddressLog.h"
#include "lists/KSTDataSource.h"
#include "lists/QueryText.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// Exact comparison, so callers pass text that is already lowercased.
bool oneOf(const QString &lower, std::initializer_list<const char *> words)
{
    for (const char *word : words)
        if (lower == QLatin1String(word))
            return true;
    return false;
}

QString deselectionEntry(const QString &address)
{
    return address.toLower() + kDeselectionEnd;
}

} // namespace

// Loads the three suppression lists for this campaign name. Competitor entries are trimmed and
// lowercased, and blank ones are dropped. badReason can be left empty, and StatusOfAddress then
// skips the bad-address check.
StatusLists StatusLists::Load(const QString &campaignName)
{
    StatusLists lists;
    lists.negative = SuppressionList::Load(campaignName, SuppressionKind::Negative);
    lists.bounced = SuppressionList::Load(campaignName, SuppressionKind::Bounced);
    lists.unverified = SuppressionList::Load(campaignName, SuppressionKind::Unverified);
    for (const QString &entry : ReadCompetitorList())
        if (!entry.trimmed().isEmpty())
            lists.competitors << entry.trimmed().toLower();
    lists.badReason = [](const QString &address) { return IsBadAddress(address); };
    return lists;
}

// Checks in this order: empty address, recorded bad reason, address format, negative, bounced,
// unverified, competitor block. For a recorded bad reason, the reason text itself is returned and
// its kind is chosen by exact lowercase phrase. Recipient-unknown phrases win over a negative
// listing, but a negative listing wins over the relay, mailbox and host phrases. Example: an
// address on the negative list with reason "Mailbox Full" gives Negative with the text "Mailbox
// Full".
RowStatus StatusOfAddress(const QString &address, const StatusLists &lists)
{
    if (address.trimmed().isEmpty())
        return {RowStatusKind::EmptyAddress, QString()};
    const QString reason = lists.badReason ? lists.badReason(address) : QString();
    if (!reason.isEmpty()) {
        const QString lower = reason.toLower();
        // A reason that matches none of the phrases stays Invalid, but keeps its own text.
        RowStatusKind kind = RowStatusKind::Invalid;
        if (oneOf(lower, {"recipient unknown", "email account deactivated", "user unknown"}))
            kind = RowStatusKind::RecipientUnknown;
        else if (lists.negative.Contains(address))
            kind = RowStatusKind::Negative;
        else if (oneOf(lower, {"relay denied", "relaying denied"}))
            kind = RowStatusKind::RelayDenied;
        else if (oneOf(lower, {"mailbox is full", "mailbox full"}))
            kind = RowStatusKind::MailboxFull;
        else if (oneOf(lower, {"unknown host", "unable to connect to destination server", "host unknown"}))
            kind = RowStatusKind::UnknownHost;
        return {kind, reason};
    }
    if (!IsEmailAddressValid(address))
        return {RowStatusKind::Invalid, kStatusInvalid};
    if (lists.negative.Contains(address))
        return {RowStatusKind::Negative, kStatusNegative};
    if (lists.bounced.Contains(address))
        return {RowStatusKind::Bounced, kStatusBounced};
    if (lists.unverified.Contains(address))
        return {RowStatusKind::Unverified, kStatusUnverified};
    if (IsBlockedByLowerCase(address.toLower(), lists.competitors))
        return {RowStatusKind::Blocked, kStatusBlocked};
    return {RowStatusKind::Valid, kStatusValid};
}

// Whole entries only: "nn@x.org" is not deselected by "ann@x.org".
bool IsDeselected(const QString &deselectionText, const QString &address)
{
    const QString entry = deselectionEntry(address);
    // Checks each occurrence of the entry. A hit counts only at the start of the text or right
    // after an end marker.
    for (qsizetype at = deselectionText.indexOf(entry); at >= 0; at = deselectionText.indexOf(entry, at + 1))
        if (at == 0 || deselectionText[at - 1] == kDeselectionEnd)
            return true;
    return false;
}

// Adding appends the entry once. Removing rebuilds the text from the entries that differ from the
// lowercased address, so every copy goes, and any empty parts are dropped.
QString WithDeselected(const QString &deselectionText, const QString &address, bool deselected)
{
    if (deselected)
        return IsDeselected(deselectionText, address) ? deselectionText : deselectionText + deselectionEntry(address);
    const QString lower = address.toLower();
    QString text;
    for (const QString &entry : deselectionText.split(kDeselectionEnd, Qt::SkipEmptyParts))
        if (entry != lower)
            text += entry + kDeselectionEnd;
    return text;
}

// Maps a thumb value from 0 to kScrollScale onto a row from 0 to count-1, rounding to the nearest
// row. Example: a thumb of kScrollScale with count 1001 gives 1001, which is then clamped to 1000.
qint64 PositionForThumb(qint64 value, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 position = (qBound<qint64>(0, value, kScrollScale) * count + kScrollScale / 2) / kScrollScale;
    return qMin(position, count - 1);
}

// The inverse of PositionForThumb, truncating and capped at kScrollScale. Row 0 or an empty list
// gives 0.
int ThumbForPosition(qint64 position, qint64 count)
{
    if (count <= 0 || position <= 0)
        return 0;
    return int(qMin<qint64>(kScrollScale, position * kScrollScale / count));
}

// Holds references, so the source and the campaign must outlive the model. The model starts with
// no query and an empty order.
DatabaseViewModel::DatabaseViewModel(KSTDataSource &source, FollowUpList &campaign)
    : m_source(source), m_campaign(campaign), m_query(kNoQueryName)
{
}

QStringList DatabaseViewModel::QueryChoices() const
{
    return QStringList{kNoQueryName} + m_source.QueryNames();
}

// The no-query name matches in any case and is stored in its standard spelling. An unknown name is
// refused and the current query stays. Rows are not read here: the source is released, so the next
// scroll or page read refills through Fill.
bool DatabaseViewModel::SetQuery(const QString &name)
{
    if (name.compare(kNoQueryName, Qt::CaseInsensitive) != 0 && !m_source.DoesQueryNameExist(name))
        return false;
    m_query = name.compare(kNoQueryName, Qt::CaseInsensitive) == 0 ? kNoQueryName : name;
    Release();
    m_first = 0;
    m_thumb = 0;
    return true;
}

// Rebuilds the source's queries from the campaign. If the selected query no longer exists, the
// model falls back to no query. The position is kept.
void DatabaseViewModel::ReloadQueries()
{
    Release();
    m_source.ExtractQueries(m_campaign.queries);
    if (m_query != kNoQueryName && !m_source.DoesQueryNameExist(m_query))
        m_query = kNoQueryName;
}

void DatabaseViewModel::reloadLists()
{
    m_lists = StatusLists::Load(m_campaign.ListName);
}

// The plain table takes the order field and direction separately. A query, or an added condition,
// goes through OpenQuery with the two joined, as in "Name DESC".
bool DatabaseViewModel::openShown(const QString &addedCondition)
{
    const QString order = (m_orderField + QLatin1Char(' ') + m_direction).trimmed();
    if (m_query == kNoQueryName && addedCondition.isEmpty())
        return m_source.OpenDtb(QString(), m_orderField, m_direction);
    return m_source.OpenQuery(m_query, addedCondition, QString(), order);
}

// Matches against the field names of the last Fill, ignoring case. Returns -1 when the campaign's
// address field is missing.
int DatabaseViewModel::AddressColumn() const
{
    for (int i = 0; i < m_fieldNames.size(); ++i)
        if (m_fieldNames[i].compare(m_campaign.FollowUpAddress, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Takes the values of the current record's first fieldCount fields, in order. This snapshot is the
// identity that currentMatches compares.
QVariantList DatabaseViewModel::readKey(int fieldCount)
{
    QVariantList key;
    key.reserve(fieldCount);
    for (int i = 0; i < fieldCount; ++i)
        key << m_source.FieldValue(i);
    return key;
}

DatabaseViewModel::~DatabaseViewModel()
{
    Release();
}

// Closes the source only when Fill opened it. The methods that open the source themselves also
// close it themselves.
void DatabaseViewModel::Release()
{
    if (m_open)
        m_source.CloseDatabase();
    m_open = false;
}

// Reloads the suppression lists on every fill, so statuses pick up changes made elsewhere. On
// failure the grid is empty and the count is 0. On success the source stays open and the keep-open
// timer restarts.
bool DatabaseViewModel::Fill()
{
    Release();
    m_rows.clear();
    reloadLists();
    if (!openShown()) {
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
        m_count = 0;
        return false;
    }
    m_open = true;
    m_openedAt.start();
    m_count = m_source.RecordCount();
    m_fieldNames = m_source.FieldNames();
    readPage();
    return true;
}

// Reuses the open source while it is younger than kKeepOpenMs. Otherwise it reopens through Fill,
// which also refreshes the count and the field names.
void DatabaseViewModel::showPage()
{
    if (m_open && m_openedAt.isValid() && m_openedAt.elapsed() < kKeepOpenMs)
        readPage();
    else
        Fill();
}

// Clamps m_first to the last row: with a count of 50 and m_first at 80, reading starts at 49.
// Reads up to GridRowCapacity rows, or until the end of the data. Record numbers are 1-based.
// Without an address column, the status check and the tick check both use an empty address.
void DatabaseViewModel::readPage()
{
    m_rows.clear();
    if (m_first >= m_count)
        m_first = qMax<qint64>(0, m_count - 1);
    m_source.MoveTo(qint32(m_first));
    const int address = AddressColumn();
    const qint64 wanted = qMin<qint64>(GridRowCapacity(), m_count - m_first);
    for (qint64 i = 0; i < wanted && !m_source.Eof(); ++i) {
        ViewerRow row;
        row.recordNumber = m_first + i + 1;
        row.key = readKey(int(m_fieldNames.size()));
        for (int column = 0; column < m_fieldNames.size(); ++column)
            row.texts << m_source.FieldText(column);
        const QString addressText = address >= 0 ? row.texts[address] : QString();
        row.status = StatusOfAddress(addressText, m_lists);
        row.ticked = !IsDeselected(m_deselection, addressText);
        m_rows.push_back(std::move(row));
        m_source.MoveNext();
    }
}

// The page step keeps five rows of overlap: 20 grid rows give 15, and fewer than 6 rows also give
// 15. Up to kScrollScale records the scroll value is the row number itself. Beyond that, the value
// is the scaled thumb.
ScrollState DatabaseViewModel::Scroll() const
{
    ScrollState state;
    const qint64 gridRows = qint64(m_rows.size());
    state.pageStep = gridRows < 6 ? 15 : int(gridRows - 5);
    if (m_count <= kScrollScale) {
        state.maximum = int(m_count);
        state.value = int(m_first);
    } else {
        state.scaled = true;
        state.maximum = int(kScrollScale);
        state.value = m_thumb;
    }
    return state;
}

// Reads the value in the same mode Scroll reported, so scaled values go through PositionForThumb.
void DatabaseViewModel::ScrollTo(int value)
{
    if (m_count <= kScrollScale) {
        m_first = qBound<qint64>(0, qint64(value), qMax<qint64>(0, m_count - 1));
    } else {
        m_thumb = qBound(0, value, int(kScrollScale));
        m_first = PositionForThumb(m_thumb, m_count);
    }
    showPage();
}

// A relative move, which also updates the thumb through ShowPosition.
void DatabaseViewModel::ScrollBy(int change)
{
    ShowPosition(m_first + change);
}

void DatabaseViewModel::ShowPosition(qint64 position)
{
    // Kept at 0 rather than 1 at the top, so that arrows reach the first row of a long list too.
    m_first = qBound<qint64>(0, position, qMax<qint64>(0, m_count - 1));
    // Recomputed from the row, so a scaled scroll bar follows arrow keys and page moves.
    m_thumb = ThumbForPosition(m_first, m_count);
    showPage();
}

// A field that is not among the current field names (in any case) is ignored. m_first is kept, so
// the grid shows the same row numbers in the new order.
void DatabaseViewModel::SetOrder(const QString &field, bool ascending)
{
    if (!m_fieldNames.contains(field.trimmed(), Qt::CaseInsensitive))
        return;
    m_orderField = field.trimmed();
    m_direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    Fill();
}

// Compares the whole key field by field with QVariant equality. A different field count, such as
// after a column was added, never matches.
bool DatabaseViewModel::currentMatches(const QVariantList &key)
{
    if (m_source.Eof() || m_source.FieldNames().size() != key.size())
        return false;
    for (int i = 0; i < key.size(); ++i)
        if (m_source.FieldValue(i) != key[i])
            return false;
    return true;
}

// Needs an open source. It tries the remembered position first, then scans from the top. Returns
// the 0-based position, or -1 when the record is not found.
qint64 DatabaseViewModel::findInOpenRows(const ViewerRow &row)
{
    if (row.recordNumber >= 1 && row.recordNumber <= m_source.RecordCount()) {
        m_source.MoveTo(qint32(row.recordNumber - 1));
        if (currentMatches(row.key))
            return row.recordNumber - 1;
    }
    qint64 position = 0;
    for (m_source.MoveFirst(); !m_source.Eof(); m_source.MoveNext(), ++position)
        if (currentMatches(row.key))
            return position;
    return -1;
}

// Reopens the rows as shown and leaves the cursor on the matching record. Afterwards m_open is
// false even though the source is open, so the caller must close it.
bool DatabaseViewModel::locate(const ViewerRow &row)
{
    Release();
    if (!openShown())
        return false;
    if (row.recordNumber >= 1 && row.recordNumber <= m_source.RecordCount()) {
        m_source.MoveTo(qint32(row.recordNumber - 1));
        if (currentMatches(row.key))
            return true;
    }
    // The list changed under the viewer: look for the row among those with its address
    // (a bound comparison), or among all shown rows when it has none to compare.
    const int address = AddressColumn();
    const QString addressValue = address >= 0 ? row.key.value(address).toString() : QString();
    // The address is put into the condition text as it is. So the narrow search is used only when
    // the address holds neither the part separator nor the end marker.
    const bool narrow = !addressValue.isEmpty() && !addressValue.contains(kConditionPartSeparator)
                        && !addressValue.contains(kConditionEnd);
    if (narrow) {
        const QString condition = kNoConjunction + kConditionPartSeparator + m_fieldNames[address] + kConditionPartSeparator
                                  + QStringLiteral("=") + kConditionPartSeparator + addressValue + kConditionPartSeparator
                                  + kConditionEnd;
        m_source.CloseDatabase();
        if (!openShown(condition))
            return false;
    }
    for (m_source.MoveFirst(); !m_source.Eof(); m_source.MoveNext())
        if (currentMatches(row.key))
            return true;
    return false;
}

QString DatabaseViewModel::addressOf(int gridRow) const
{
    const int address = AddressColumn();
    if (gridRow < 0 || gridRow >= int(m_rows.size()) || address < 0)
        return QString();
    return m_rows[size_t(gridRow)].texts.value(address);
}

// Unchanged text and empty text are not stored. After Update the row is read back, so its key and
// texts match what was stored. The result is true only when the read-back text equals the input: a
// value the column stores differently reads back differently and gives false. The source is closed
// at the end, so the next page read refills.
bool DatabaseViewModel::StoreCell(int gridRow, int column, const QString &text)
{
    if (gridRow < 0 || gridRow >= int(m_rows.size()) || column < 0 || column >= m_fieldNames.size())
        return false;
    ViewerRow &row = m_rows[size_t(gridRow)];
    if (row.texts[column] == text || text.isEmpty())
        return false;
    if (!locate(row)) {
        m_source.CloseDatabase();
        ShowMessage(QStringLiteral("The record was changed or deleted by another program meanwhile, so the value was "
                                   "not stored. The list is shown again."),
                    PromptIcon::Warning);
        Fill();
        return false;
    }
    bool stored = false;
    if (m_source.Edit()) {
        m_source.PushData(m_fieldNames[column], text);
        m_source.Update();
        row.key = readKey(int(m_fieldNames.size()));
        row.texts.clear();
        for (int i = 0; i < m_fieldNames.size(); ++i)
            row.texts << m_source.FieldText(i);
        stored = row.texts[column] == text;
    }
    m_source.CloseDatabase();
    // Only the format and the negative and unverified lists are checked here. The full
    // StatusOfAddress order applies again at the next page read.
    if (column == AddressColumn()) {
        const QString address = row.texts[column];
        m_lists.negative = SuppressionList::Load(m_campaign.ListName, SuppressionKind::Negative);
        m_lists.unverified = SuppressionList::Load(m_campaign.ListName, SuppressionKind::Unverified);
        if (!IsEmailAddressValid(address))
            row.status = {RowStatusKind::Invalid, kStatusInvalid};
        else if (m_lists.negative.Contains(address))
            row.status = {RowStatusKind::Negative, kStatusNegative};
        else if (m_lists.unverified.Contains(address))
            row.status = {RowStatusKind::Unverified, kStatusUnverified};
        else
            row.status = {RowStatusKind::Valid, kStatusValid};
    }
    return stored;
}

bool DatabaseViewModel::DeleteRows(const QList<int> &gridRows)
{
    // Copies the rows before the question. Grid rows out of range are ignored.
    std::vector<ViewerRow> doomed;
    for (int gridRow : gridRows)
        if (gridRow >= 0 && gridRow < int(m_rows.size()))
            doomed.push_back(m_rows[size_t(gridRow)]);
    if (doomed.empty())
        return false;
    const QString question = doomed.size() == 1
                                 ? QStringLiteral("Do you really want to delete the selected record?")
                                 : QStringLiteral("Do you really want to delete the %1 selected records?").arg(doomed.size());
    if (ShowMessage(question, PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return false;

    qint64 missing = 0;
    Release();
    if (!openShown()) {
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
        return false;
    }
    // Every row is found by its key first; all are deleted afterwards, together.
    std::vector<qint64> positions;
    for (const ViewerRow &row : doomed) {
        const qint64 position = findInOpenRows(row);
        if (position < 0)
            ++missing;
        else if (std::find(positions.begin(), positions.end(), position) == positions.end())
            positions.push_back(position);
    }
    // Counts as success when none of the rows could be found, because there is nothing to delete.
    bool ok = positions.empty() || (m_source.BeginChanges() && m_source.DeleteEntries(positions) && m_source.CommitChanges());
    m_source.CloseDatabase();
    if (missing > 0)
        ShowMessage(QStringLiteral("%1 of the records had already been changed or deleted by another program and were "
                                   "left as they are.")
                        .arg(missing),
                    PromptIcon::Information);
    Fill();
    return ok;
}

// Adds an empty record to the plain table, whatever query or order is shown.
bool DatabaseViewModel::AddRecord()
{
    Release();
    if (!m_source.OpenDtb(QString())) {
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
        return false;
    }
    m_source.AddNew();
    m_source.Update();
    m_source.CloseDatabase();
    // The new row is the last of the whole list; shown at the end of the grid.
    if (m_query != kNoQueryName || !m_orderField.isEmpty()) {
        m_query = kNoQueryName;
        m_orderField.clear();
        m_direction.clear();
    }
    m_count += 1;
    // Example: a count of 100 becomes 101, and with a capacity of 20 the grid starts at row 82.
    // That reads 19 rows, 82 to 100, so the new record is last.
    ShowPosition(qMax<qint64>(0, m_count - GridRowCapacity() + 1));
    return true;
}

// Creates the column in the list's table. The name is added once to the campaign's
// DatabaseTableList and the campaign is saved. Fill then reads the new field names.
bool DatabaseViewModel::AddField(const QString &name, int typeCode)
{
    Release();
    if (!m_source.OpenDtb(QString())) {
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
        return false;
    }
    const bool created = m_source.CreateField(name, typeCode);
    m_source.CloseDatabase();
    if (!created)
        return false;
    if (!m_campaign.DatabaseTableList.contains(name))
        m_campaign.DatabaseTableList << name;
    m_campaign.SaveToAccess();
    Fill();
    return true;
}

// Refuses blanks, double quotes and line breaks. Otherwise it returns the cleaned address, except
// for a competitor-blocked result, where the trimmed value is kept so that the address still
// enters the list as typed.
QString SuppressionEntryFor(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('"')) || trimmed.contains(QLatin1Char('\r'))
        || trimmed.contains(QLatin1Char('\n')))
        return QString();
    const QString cleaned = CleanEmailAddress(trimmed);
    if (cleaned == kInvalidAddressResult || cleaned.isEmpty())
        return QString();
    return cleaned == kBlockedByCompetitorBlocker ? trimmed : cleaned;
}

// The address field is matched case-sensitively. If it is missing, nothing is read but opened is
// still true. An entry the negative list does not take counts as neither added nor refused. Events
// are processed every 2000 records, and Fill shows the result at the end.
SuppressionImportCounts DatabaseViewModel::ImportSuppression(KSTDataSource &from, const QString &addressField)
{
    SuppressionImportCounts counts;
    if (!from.OpenDtb(QString()))
        return counts;
    counts.opened = true;
    const int column = int(from.FieldNames().indexOf(addressField));
    int sinceEvents = 0;
    for (from.MoveFirst(); column >= 0 && !from.Eof(); from.MoveNext()) {
        const QString entry = SuppressionEntryFor(from.FieldText(column));
        if (entry.isEmpty())
            ++counts.refused;
        else if (AddToNegativeList(entry, m_campaign.ListName))
            ++counts.added;
        if (++sinceEvents == 2000) {
            sinceEvents = 0;
            QCoreApplication::processEvents();
        }
    }
    from.CloseDatabase();
    Fill();
    return counts;
}

void DatabaseViewModel::setStatus(int gridRow, const RowStatus &status)
{
    if (gridRow >= 0 && gridRow < int(m_rows.size()))
        m_rows[size_t(gridRow)].status = status;
}

// A row that was not Valid also leaves the bounced list. The row shows Negative whatever
// AddToNegativeList returns.
void DatabaseViewModel::MarkNegative(int gridRow)
{
    const QString address = addressOf(gridRow);
    if (address.trimmed().isEmpty() || gridRow >= int(m_rows.size()))
        return;
    if (m_rows[size_t(gridRow)].status.kind != RowStatusKind::Valid)
        RemoveFromBouncedList(address, m_campaign.ListName);
    AddToNegativeList(address, m_campaign.ListName);
    m_lists.negative = SuppressionList::Load(m_campaign.ListName, SuppressionKind::Negative);
    setStatus(gridRow, {RowStatusKind::Negative, kStatusNegative});
}

// A Negative row leaves only the negative list. Any other status clears the bounced list, the
// negative list and the bad-address record. All lists are then reloaded.
void DatabaseViewModel::MarkValid(int gridRow)
{
    const QString address = addressOf(gridRow);
    if (address.trimmed().isEmpty() || gridRow >= int(m_rows.size()))
        return;
    const RowStatusKind kind = m_rows[size_t(gridRow)].status.kind;
    if (kind == RowStatusKind::Valid)
        return;
    if (kind == RowStatusKind::Negative) {
        RemoveFromNegativeList(address, m_campaign.ListName);
    } else {
        RemoveFromBouncedList(address, m_campaign.ListName);
        RemoveFromNegativeList(address, m_campaign.ListName);
        RemoveBadAddress(address);
    }
    reloadLists();
    setStatus(gridRow, {RowStatusKind::Valid, kStatusValid});
}

// Flips only between Valid and Negative. Rows with any other status are left as they are, but the
// negative list is reloaded either way.
void DatabaseViewModel::ToggleStatus(int gridRow)
{
    if (gridRow < 0 || gridRow >= int(m_rows.size()))
        return;
    const QString address = addressOf(gridRow);
    const RowStatusKind kind = m_rows[size_t(gridRow)].status.kind;
    if (kind == RowStatusKind::Valid) {
        AddToNegativeList(address, m_campaign.ListName);
        setStatus(gridRow, {RowStatusKind::Negative, kStatusNegative});
    } else if (kind == RowStatusKind::Negative) {
        RemoveFromNegativeList(address, m_campaign.ListName);
        setStatus(gridRow, {RowStatusKind::Valid, kStatusValid});
    }
    m_lists.negative = SuppressionList::Load(m_campaign.ListName, SuppressionKind::Negative);
}

// Works only in Selection mode. Deselection is stored by address, so every row with the same
// address shows the same tick at the next page read.
void DatabaseViewModel::ToggleTick(int gridRow)
{
    if (m_mode != Mode::Selection || gridRow < 0 || gridRow >= int(m_rows.size()))
        return;
    ViewerRow &row = m_rows[size_t(gridRow)];
    row.ticked = !row.ticked;
    m_deselection = WithDeselected(m_deselection, addressOf(gridRow), !row.ticked);
}

// Clears the deselections for the whole list, not only for the rows in the grid.
void DatabaseViewModel::SelectAll()
{
    m_deselection.clear();
    for (ViewerRow &row : m_rows)
        row.ticked = true;
}

void DatabaseViewModel::DeselectAll()
{
    // Every shown row of the list, not only those in the grid: the mailing reaches none.
    const int address = AddressColumn();
    Release();
    if (address < 0 || !openShown())
        return;
    int sinceEvents = 0;
    // The set keeps each lowercased address from being appended twice, including the ones that
    // were already deselected.
    QSet<QString> listed;
    for (const QString &entry : m_deselection.split(kDeselectionEnd, Qt::SkipEmptyParts))
        listed.insert(entry);
    for (m_source.MoveFirst(); !m_source.Eof(); m_source.MoveNext()) {
        const QString value = m_source.FieldText(address).toLower();
        if (!value.trimmed().isEmpty() && !listed.contains(value)) {
            listed.insert(value);
            m_deselection += value + kDeselectionEnd;
        }
        if (++sinceEvents == 2000) {
            sinceEvents = 0;
            QCoreApplication::processEvents();
        }
    }
    m_source.CloseDatabase();
    for (ViewerRow &row : m_rows)
        row.ticked = false;
}

// Unlike the other opens, this one passes the campaign's password. The address field is matched
// case-sensitively. A record counts as invalid when it has a bad-address reason or when cleaning
// rejects its address. Returns the number deleted, or 0 when nothing was found, the user declined
// or the delete failed.
qint64 DatabaseViewModel::DeleteInvalidRecords()
{
    Release();
    if (!m_source.OpenDtb(m_campaign.DatabasePassword)) {
        ShowMessage(QStringLiteral("Could not open database."), PromptIcon::Warning);
        return 0;
    }
    // The open rows are held by their keys: the positions found here name the same
    // records when they are deleted, whatever another run does to the list meanwhile.
    const int address = int(m_source.FieldNames().indexOf(m_campaign.FollowUpAddress, 0));
    std::vector<qint64> doomed;
    qint64 position = 0;
    int sinceEvents = 0;
    for (m_source.MoveFirst(); address >= 0 && !m_source.Eof(); m_source.MoveNext(), ++position) {
        const QString value = m_source.FieldText(address);
        if (!IsBadAddress(value).isEmpty() || CleanEmailAddress(value) == kInvalidAddressResult)
            doomed.push_back(position);
        if (++sinceEvents == 2000) {
            sinceEvents = 0;
            QCoreApplication::processEvents();
        }
    }
    if (doomed.empty()) {
        m_source.CloseDatabase();
        ShowMessage(QStringLiteral("The list holds no records with invalid addresses."), PromptIcon::Information);
        return 0;
    }
    const QString question = QStringLiteral("Do you really want to delete the %1 records with invalid addresses?").arg(doomed.size());
    if (ShowMessage(question, PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes) {
        m_source.CloseDatabase();
        return 0;
    }
    const bool ok = m_source.BeginChanges() && m_source.DeleteEntries(doomed) && m_source.CommitChanges();
    m_source.CloseDatabase();
    Fill();
    return ok ? qint64(doomed.size()) : 0;
}

// A shorter order than StatusOfAddress: there is no empty check, no bad reason and no competitor
// check. An empty address falls to the format check.
QString RecordStatusText(const QString &address, const StatusLists &lists)
{
    if (!IsEmailAddressValid(address))
        return kStatusInvalid;
    if (lists.negative.Contains(address))
        return kStatusNegative;
    if (lists.bounced.Contains(address))
        return kStatusBounced;
    if (lists.unverified.Contains(address))
        return kStatusUnverified;
    return kStatusValid;
}

// A file that already exists is refused. The target table "Contacts" gets each source field as
// Date, Double or Text, all accepting empty text, plus a RecordStatus column at the end.
bool DatabaseViewModel::ExportTo(const QString &path)
{
    if (QFileInfo::exists(path)) {
        ShowMessage(QStringLiteral("Error: The file already exists. Please choose a different filename"));
        return false;
    }
    Release();
    if (!m_source.OpenDtb(QString())) {
        ShowMessage(QStringLiteral("Error 3666984 while opening original dtb"));
        return false;
    }
    const QStringList fields = m_source.FieldNames();
    TableDef table{QStringLiteral("Contacts"), {}, {}};
    for (const QString &field : fields) {
        const QString type = m_source.GetFieldType(field);
        // Numbers keep their fractions and their size: a 16-bit column would cut both.
        FieldDef column = MakeField(field, type == QLatin1String("Date")     ? FieldType::Date
                                           : type == QLatin1String("Number") ? FieldType::Double
                                                                             : FieldType::Text);
        column.allowZeroLength = true;
        table.fields << column;
    }
    FieldDef status = MakeField(QStringLiteral("RecordStatus"), FieldType::Text);
    status.allowZeroLength = true;
    table.fields << status;

    TableDatabase target;
    Recordset rows;
    // The target's calls report success as false or zero, hence the negations. Any failure stops
    // the loop and skips the commit.
    bool ok = !target.Create(path) && !target.CreateTable(table) && !target.OpenRecordset(table.name, rows) && !target.BeginTrans();
    const StatusLists lists = StatusLists::Load(m_campaign.ListName);
    const int address = int(fields.indexOf(m_campaign.FollowUpAddress));
    int sinceEvents = 0;
    for (m_source.MoveFirst(); ok && !m_source.Eof(); m_source.MoveNext()) {
        ok = !rows.AddNew();
        for (int i = 0; ok && i < fields.size(); ++i) {
            const QVariant value = m_source.FieldValue(i);
            // Null values are left unset. A non-null value is first set as it is.
            if (!value.isNull() && rows.SetValue(i, value))
                ok = !rows.SetValue(i, m_source.FieldText(i));   // a value the column's type refuses goes as text
        }
        // The status column comes right after all the source fields, at index fields.size().
        ok = ok && !rows.SetValue(int(fields.size()), RecordStatusText(address >= 0 ? m_source.FieldText(address) : QString(), lists))
             && !rows.Update();
        if (++sinceEvents == 2000) {
            sinceEvents = 0;
            QCoreApplication::processEvents();
        }
    }
    ok = ok && !target.CommitTrans();
    rows.Close();
    target.Close();
    m_source.CloseDatabase();
    if (!ok)
        ShowMessage(QStringLiteral("Error while exporting the list to '") + path + QStringLiteral("'."));
    return ok;
}
