#pragma once

#include <QString>

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

// An ordered collection of shared objects, each optionally under a text key ("Acc12",
// "FU3", "Msg7"), as the campaign model keeps its campaigns, messages, mailings and
// accounts. Indexes are 0-based; keys are unique, compared exactly.
template <typename T>
class KeyedCollection
{
public:
    using Item = std::shared_ptr<T>;

    qsizetype Count() const { return static_cast<qsizetype>(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }

    // Adds the object at the end; false (and nothing added) when the key is taken.
    bool Add(Item item, const QString &key = QString())
    {
        if (!key.isEmpty() && Contains(key))
            return false;
        m_items.push_back({key, std::move(item)});
        return true;
    }
    Item item(qsizetype index) const { return index >= 0 && index < Count() ? m_items[index].second : nullptr; }
    Item item(const QString &key) const
    {
        const qsizetype index = IndexOf(key);
        return index < 0 ? nullptr : m_items[index].second;
    }
    QString KeyAt(qsizetype index) const { return index >= 0 && index < Count() ? m_items[index].first : QString(); }
    bool Contains(const QString &key) const { return IndexOf(key) >= 0; }
    qsizetype IndexOf(const QString &key) const
    {
        for (qsizetype i = 0; i < Count(); ++i)
            if (!key.isEmpty() && m_items[i].first == key)
                return i;
        return -1;
    }
    void Remove(qsizetype index)
    {
        if (index >= 0 && index < Count())
            m_items.erase(m_items.begin() + index);
    }
    void Remove(const QString &key) { Remove(IndexOf(key)); }
    void Clear() { m_items.clear(); }

    // Iterates the objects in order.
    class const_iterator
    {
    public:
        using Base = typename std::vector<std::pair<QString, Item>>::const_iterator;
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Item *;
        using reference = const Item &;
        const_iterator() = default;
        explicit const_iterator(Base base) : m_base(base) {}
        const_iterator operator++(int) { const_iterator before = *this; ++m_base; return before; }
        const Item &operator*() const { return m_base->second; }
        const_iterator &operator++() { ++m_base; return *this; }
        bool operator!=(const const_iterator &other) const { return m_base != other.m_base; }
        bool operator==(const const_iterator &other) const { return m_base == other.m_base; }

    private:
        Base m_base;
    };
    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }

private:
    std::vector<std::pair<QString, Item>> m_items;
};

// The object a user named: the first whose name (nameOf) is the text exactly, else the
// first that differs from it only in letter case; nothing when none does.
template <typename T, typename NameOf>
std::shared_ptr<T> FindByName(const KeyedCollection<T> &items, const QString &name, NameOf nameOf)
{
    std::shared_ptr<T> caseBlind;
    for (const auto &item : items) {
        if (!item)
            continue;
        if (nameOf(*item) == name)
            return item;
        if (!caseBlind && nameOf(*item).compare(name, Qt::CaseInsensitive) == 0)
            caseBlind = item;
    }
    return caseBlind;
}
