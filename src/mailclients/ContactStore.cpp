/*
 * Keeps an in-memory list of vCards mirrored from either one .vcf file or a folder with one card
 * per file, and writes every change back under a lock file. Open records the path, layout and busy
 * handler and loads the entries. Modify, Add and Remove each reread the affected file inside
 * withLock, apply the change to what is on disk, write it back and only then update m_entries, so
 * indexes stay in step with the list. Single-file entries are found on disk by identity, folder
 * entries by file name; failures leave a message in m_error.
 */
#include "mailclients/ContactStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

namespace {

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A file name from a UID: only characters every file system takes.
QString fileNameFor(const QString &uid)
{
    QString name;
    for (const QChar c : uid)
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QChar(QLatin1Char('_'));
    // An empty UID gets a fresh random name.
    return (name.isEmpty() ? newUid() : name) + QStringLiteral(".vcf");
}

} // namespace

QString ContactStore::LockPath() const
{
    // A folder store locks inside the folder; a file store locks beside it, e.g.
    // "contacts.vcf.lock".
    return m_layout == Layout::Folder ? QDir(m_path).filePath(QStringLiteral(".orbelle.lock")) : m_path + QStringLiteral(".lock");
}

QString ContactStore::identityOf(const VCard &card)
{
    const QString uid = card.uid();
    // A card with a UID is identified as "UID:" plus the UID; one without by its whole written
    // text, so it is found again only while that text is unchanged.
    return uid.isEmpty() ? QString::fromUtf8(WriteVCards({card})) : QStringLiteral("UID:") + uid;
}

bool ContactStore::withLock(const std::function<bool()> &work)
{
    QLockFile lock(LockPath());
    lock.setStaleLockTime(0);   // never taken over by age; a lock whose holder died is
    for (;;) {
        // tryLock(0) does not wait; the loop retries only while the busy handler returns true, so
        // the handler decides how long to keep waiting.
        if (lock.tryLock(0))
            break;
        // Any failure other than a lock held elsewhere, such as a folder that cannot be written,
        // ends at once.
        if (lock.error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("The lock '%1' cannot be created.").arg(QDir::toNativeSeparators(LockPath()));
            return false;
        }
        // With no handler set, a held lock fails at once.
        if (!m_busy || !m_busy(m_path)) {
            m_error = QStringLiteral("'%1' is in use by another program.").arg(QDir::toNativeSeparators(m_path));
            return false;
        }
    }
    // The lock is released when lock goes out of scope, after work returns.
    return work();
}

bool ContactStore::readFile(const QString &path, QList<VCard> &cards)
{
    QFile file(path);
    // A missing file is an empty card list, not an error.
    if (!file.exists()) {
        cards.clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("'%1' cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    cards = ParseVCards(file.readAll());
    return true;
}

bool ContactStore::writeFile(const QString &path, const QList<VCard> &cards)
{
    QString reason;
    if (SaveVCardFile(path, cards, &reason))
        return true;
    m_error = QStringLiteral("'%1' cannot be written: %2").arg(QDir::toNativeSeparators(path), reason);
    return false;
}

bool ContactStore::Open(const QString &path, Layout layout, const BusyHandler &busy)
{
    m_path = path;
    m_layout = layout;
    m_busy = busy;
    // Cleared first, so a failed Open leaves no entries of a previously opened store.
    m_entries.clear();
    m_error.clear();
    if (layout == Layout::Folder && !QDir().mkpath(path)) {
        m_error = QStringLiteral("The folder '%1' cannot be created.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    if (layout == Layout::File && !QFileInfo(path).absoluteDir().exists()) {
        m_error = QStringLiteral("The folder of '%1' does not exist.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Reading waits for a writer to finish, so a half-merged store is never read.
    return withLock([&] {
        if (layout == Layout::File) {
            QList<VCard> cards;
            if (!readFile(path, cards))
                return false;
            for (VCard &card : cards)
                m_entries.append({card, QString(), identityOf(card)});
            return true;
        }
        const QStringList files = QDir(path).entryList({QStringLiteral("*.vcf"), QStringLiteral("*.VCF")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            QList<VCard> cards;
            // An unreadable file is skipped and Open still succeeds, though its message stays in
            // m_error.
            if (!readFile(QDir(path).filePath(name), cards))
                continue;
            // Only the first card of each file is listed; files without cards are left out.
            if (!cards.isEmpty())
                m_entries.append({cards.first(), name, QString()});
        }
        return true;
    });
}

bool ContactStore::Modify(qsizetype index, const CardEdit &edit)
{
    // An index out of range fails without setting m_error.
    if (index < 0 || index >= m_entries.size())
        return false;
    Entry &entry = m_entries[index];
    return withLock([&] {
        if (m_layout == Layout::Folder) {
            const QString file = QDir(m_path).filePath(entry.fileName);
            QList<VCard> cards;
            if (!readFile(file, cards))
                return false;
            // A file another program removed meanwhile is written again from the card read.
            VCard card = cards.isEmpty() ? entry.card : cards.first();
            edit(card);
            cards.isEmpty() ? cards.append(card) : void(cards[0] = card);
            if (!writeFile(file, cards))
                return false;
            entry.card = card;
            return true;
        }
        QList<VCard> cards;
        if (!readFile(m_path, cards))
            return false;
        qsizetype at = -1;
        // Takes the first card on disk with the entry's identity.
        for (qsizetype i = 0; i < cards.size() && at < 0; ++i) {
            if (identityOf(cards.at(i)) == entry.identity)
                at = i;
        }
        // Not found on disk, e.g. removed by another program: the edited copy of the entry's card
        // is appended.
        VCard card = at < 0 ? entry.card : cards.at(at);
        edit(card);
        // A card without a UID is found by its whole text; a UID keeps finding it once
        // its text has changed.
        if (card.uid().isEmpty())
            card.setText(QStringLiteral("UID"), newUid());
        if (at < 0)
            cards.append(card);
        else
            cards[at] = card;
        if (!writeFile(m_path, cards))
            return false;
        entry.card = card;
        entry.identity = identityOf(card);
        return true;
    });
}

qsizetype ContactStore::Add(VCard card)
{
    // The UID is set before writing so a file store has a stable identity and a folder store a
    // file name to derive.
    if (card.uid().isEmpty())
        card.setText(QStringLiteral("UID"), newUid());
    const bool written = withLock([&] {
        if (m_layout == Layout::Folder) {
            QString name = fileNameFor(card.uid());
            // A taken name is replaced by random ones until a free name is found.
            while (QFileInfo::exists(QDir(m_path).filePath(name)))
                name = fileNameFor(newUid());
            if (!writeFile(QDir(m_path).filePath(name), {card}))
                return false;
            m_entries.append({card, name, QString()});
            return true;
        }
        QList<VCard> cards;
        if (!readFile(m_path, cards))
            return false;
        cards.append(card);
        if (!writeFile(m_path, cards))
            return false;
        m_entries.append({card, QString(), identityOf(card)});
        return true;
    });
    // The new entry is always last; -1 reports a failure.
    return written ? m_entries.size() - 1 : -1;
}

bool ContactStore::Remove(qsizetype index)
{
    if (index < 0 || index >= m_entries.size())
        return false;
    const bool removed = withLock([&] {
        if (m_layout == Layout::Folder) {
            QFile file(QDir(m_path).filePath(m_entries.at(index).fileName));
            // An already missing file counts as removed.
            if (file.exists() && !file.remove()) {
                m_error = file.errorString();
                return false;
            }
            return true;
        }
        QList<VCard> cards;
        if (!readFile(m_path, cards))
            return false;
        // Every card with the entry's identity goes, so duplicates sharing one UID are all
        // removed.
        cards.removeIf([&](const VCard &card) { return identityOf(card) == m_entries.at(index).identity; });
        return writeFile(m_path, cards);
    });
    // The entry goes only after the disk changed; later indexes shift down by one.
    if (removed)
        m_entries.removeAt(index);
    return removed;
}
