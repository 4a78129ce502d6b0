#pragma once

#include "mailclients/VCard.h"

#include <QList>
#include <QString>

#include <functional>

// Contacts kept as vCards on disk, in either of the two usual layouts: a folder holding
// one card per .vcf file (the layout of desktop address books and calendar-sync tools),
// or one file of many cards (what phones and address servers export).
//
// Every change is written at once and only the card it touches: the card is read again
// from disk under the store's lock, changed and written through QSaveFile, so what
// another program wrote to the store since it was opened is kept.
class ContactStore
{
public:
    enum class Layout { Folder, File };
    enum class LockResult { Locked, Busy, Failed };

    struct Entry {
        VCard card;
        QString fileName;   // the card's file in a folder store
        QString identity;   // how the card is found again in a file store
    };

    // Asked while another process holds the store's lock: true to try again.
    using BusyHandler = std::function<bool(const QString &path)>;

    ContactStore() = default;
    ContactStore(const ContactStore &) = delete;
    ContactStore &operator=(const ContactStore &) = delete;

    // Reads every card. A folder store's folder is created when missing; a file store
    // that does not exist yet is empty. False with a reason when it cannot be read or
    // the user gave up waiting for another process.
    bool Open(const QString &path, Layout layout, const BusyHandler &busy = {});
    const QString &Path() const { return m_path; }
    Layout StoreLayout() const { return m_layout; }
    const QList<Entry> &Entries() const { return m_entries; }
    QString ErrorText() const { return m_error; }

    using CardEdit = std::function<void(VCard &)>;
    // Changes one card as it now stands on disk; the entry then holds what was written.
    bool Modify(qsizetype index, const CardEdit &edit);
    // Adds a card (given a UID when it has none); its index, or -1.
    qsizetype Add(VCard card);
    bool Remove(qsizetype index);

    // The lock other instances of the program respect while they change the store.
    QString LockPath() const;

private:
    bool withLock(const std::function<bool()> &work);
    bool readFile(const QString &path, QList<VCard> &cards);
    bool writeFile(const QString &path, const QList<VCard> &cards);
    static QString identityOf(const VCard &card);

    QString m_path;
    Layout m_layout = Layout::Folder;
    QList<Entry> m_entries;
    QString m_error;
    BusyHandler m_busy;
};
