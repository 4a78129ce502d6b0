/*
 * Presents one group of a contact file as an address list, keyed by the cards' CATEGORIES values.
 * The static helpers build and parse table texts (two names joined by U+0001) and collect every
 * category in a file. OpenDtb only checks that the file exists and keeps its path, so it must come
 * before OpenTable. OpenTable turns the table text into a category, opens the store through the
 * base class with the chosen fields and refuses an empty group. isRow and makeRow tell the base
 * class which cards are rows and tag new cards. DeleteEntry rewrites the card without the category
 * before it drops the row.
 */
#include "lists/KSTActAccess.h"

#include "core/Prompts.h"
#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Joins the two names of a table text; CategoryOf splits at its first occurrence.
constexpr QChar kKeySeparator(0x0001);
const QString kCategories = QStringLiteral("CATEGORIES");

QStringList selectedDatabaseFields()
{
    // The setting is a ';'-separated list; empty pieces, such as the one after the default's
    // trailing ';', are dropped.
    return GetSetting(kProgramTitle, QStringLiteral("ActOptions"), QStringLiteral("SelectedFields"),
                      QStringLiteral("EmailAddress;First Name;Last Name;"))
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// CATEGORIES is a list: commas separate, "\," is a comma inside one.
QStringList splitList(const QString &value)
{
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash takes the next character literally, except that "\n" or "\N" becomes a
        // newline; a lone backslash at the very end stays as it is. Example: "a\,b, c" gives "a,b"
        // and "c".
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            current += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : next;
        } else if (c == QLatin1Char(',')) {
            items.append(current.trimmed());
            current.clear();
        } else {
            current += c;
        }
    }
    items.append(current.trimmed());
    // Items that are empty after trimming are dropped, e.g. from ",," or a blank value, so an
    // empty value gives an empty list.
    items.removeAll(QString());
    return items;
}

QString joinList(const QStringList &items)
{
    QStringList escaped;
    for (QString item : items) {
        // Backslashes are escaped first so the ones added for commas, semicolons and newlines are
        // not doubled; splitList reads the result back, e.g. "a,b" and "c" become "a\,b,c".
        item.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        item.replace(QLatin1Char(','), QLatin1String("\\,"));
        item.replace(QLatin1Char(';'), QLatin1String("\\;"));
        item.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        escaped.append(item);
    }
    return escaped.join(QLatin1Char(','));
}

// Sets the card's categories in its first CATEGORIES property, merging any others in.
void setCategories(VCard &card, const QStringList &categories)
{
    VCardProperty *first = card.property(kCategories);
    if (!first) {
        if (categories.isEmpty())
            return;
        VCardProperty added;
        added.name = kCategories;
        added.value = joinList(categories);
        card.properties.append(added);
        return;
    }
    // Clearing the categories removes every CATEGORIES property rather than leaving an empty one.
    if (categories.isEmpty()) {
        card.removeAll(kCategories);
        return;
    }
    first->value = joinList(categories);
    // Keeps the first CATEGORIES property, now holding the whole list, and removes the later ones;
    // callers pass CardCategories' result, so those properties' items are already in it.
    bool seenFirst = false;
    card.properties.removeIf([&](const VCardProperty &p) {
        if (p.name != kCategories)
            return false;
        if (!seenFirst) {
            seenFirst = true;
            return false;
        }
        return true;
    });
}

} // namespace

QStringList CardCategories(const VCard &card)
{
    QStringList categories;
    // Items of every CATEGORIES property are concatenated in order; a category repeated across
    // properties appears twice.
    for (const VCardProperty &property : card.properties) {
        if (property.name == kCategories)
            categories += splitList(property.value);
    }
    return categories;
}

KSTActAccess::KSTActAccess() : ContactListSource(ContactFieldNames::Database) {}

QString KSTActAccess::CategoryOf(const QString &tableText)
{
    // Only the first separator counts; a text without one, or with an empty side, stands for no
    // category.
    const qsizetype at = tableText.indexOf(kKeySeparator);
    if (at < 0)
        return QString();
    const QString first = tableText.left(at);
    const QString second = tableText.mid(at + 1);
    if (first.isEmpty() || second.isEmpty())
        return QString();
    // A group's key is its name; a subgroup names itself first and its parent's key second.
    return first == second ? first : second + QLatin1Char('/') + first;
}

QString KSTActAccess::GroupTableText(const QString &group)
{
    return group + kKeySeparator + group;
}

QString KSTActAccess::SubgroupTableText(const QString &parent, const QString &subgroup)
{
    return subgroup + kKeySeparator + parent;
}

QStringList KSTActAccess::Groups(const QString &file)
{
    ContactStore store;
    // A file that cannot be opened gives an empty list.
    if (!store.Open(file, ContactStore::Layout::File, AskContactStoreBusy))
        return {};
    QStringList groups;
    for (const ContactStore::Entry &entry : store.Entries()) {
        for (const QString &category : CardCategories(entry.card)) {
            if (!groups.contains(category))
                groups.append(category);
        }
    }
    // Duplicates are removed case-sensitively, but the list is sorted case-blind.
    groups.sort(Qt::CaseInsensitive);
    return groups;
}

bool KSTActAccess::OpenDtb(const QString &location, const QString &)
{
    m_file = location;
    if (!QFileInfo(location).isFile()) {
        ShowMessage(QStringLiteral("Could not open '%1'").arg(QDir::toNativeSeparators(location)));
        return false;
    }
    return true;
}

bool KSTActAccess::OpenTable(const QString &tableText)
{
    m_category = CategoryOf(tableText);
    if (m_category.isEmpty())
        return false;
    if (!openStore(m_file, ContactStore::Layout::File, selectedDatabaseFields()))
        return false;
    // The count covers only the cards isRow accepts, so a file with cards but none in this
    // category is refused here.
    if (RecordCount() == 0) {
        ShowMessage(QStringLiteral("The ACT group that you have selected is empty and therefore cannot be used."));
        return false;
    }
    return true;
}

bool KSTActAccess::isRow(const VCard &card) const
{
    return CardCategories(card).contains(m_category);
}

void KSTActAccess::makeRow(VCard &card) const
{
    QStringList categories = CardCategories(card);
    // Appending only when missing keeps the category from being listed twice on the card.
    if (!categories.contains(m_category))
        categories.append(m_category);
    setCategories(card, categories);
}

void KSTActAccess::DeleteEntry()
{
    const qsizetype entry = currentEntry();
    if (entry < 0)
        return;
    const QString category = m_category;
    // Only this group's category is removed; the card itself stays in the file and in its other
    // groups.
    const bool written = m_store.Modify(entry, [&](VCard &card) {
        QStringList categories = CardCategories(card);
        categories.removeAll(category);
        setCategories(card, categories);
    });
    // On a failed write the row stays in the list, matching the unchanged file.
    if (!written) {
        ShowMessage(m_store.ErrorText());
        return;
    }
    dropCurrentRow();
}
