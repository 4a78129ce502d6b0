/*
 * Checks that recipient rows are read by field name rather than by position, and that default
 * values fill empty fields. RecipientLayout holds the address column setting, the transmitted
 * columns and the defaults. RecordRow reads one record through a layout, and FillDefaults edits a
 * record in place.
 */
#include "delivery/RecipientRows.h"
#include "lists/KSTField.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// A record with the given fields in the given order.
std::shared_ptr<KSTRecord> record(const std::vector<std::pair<const char *, const char *>> &fields)
{
    auto r = std::make_shared<KSTRecord>();
    for (const auto &[name, value] : fields)
        r->Add(std::make_shared<KSTField>(QString::fromLatin1(name), 10, QString::fromUtf8(value)));
    return r;
}

// The layout remembers where it found a field; a record of another layout must still be
// read by name, never at the remembered place.
TEST(RecipientRows, RecordsOfChangingLayoutsAreReadByName)
{
    RecipientLayout layout;
    // The blanks and lower case in the setting still find the column EmailAddress, as does the
    // upper-case EMAILADDRESS of the second case.
    layout.SetAddressSetting(QStringLiteral(" emailaddress "));
    // The first list gives the transmitted fields in index order, so transmittedText(0) is
    // FirstName and transmittedText(1) is City.
    layout.SetTransmitted({QStringLiteral("FirstName"), QStringLiteral("City")},
                          {QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("City")});
    struct Case {
        std::shared_ptr<KSTRecord> record;
        const char *address, *firstName, *city;
    };
    // The cases reorder the fields, change the case of the address column, drop FirstName, drop
    // the address, and then return to the first layout. A missing field reads as an empty string.
    const Case cases[] = {
        {record({{"EmailAddress", "a@example.org"}, {"FirstName", "Ann"}, {"City", "Oslo"}}), "a@example.org", "Ann", "Oslo"},
        {record({{"City", "Rome"}, {"FirstName", "Bo"}, {"EMAILADDRESS", "b@example.org"}}), "b@example.org", "Bo", "Rome"},
        {record({{"EmailAddress", "c@example.org"}, {"City", "Pisa"}}), "c@example.org", "", "Pisa"},
        {record({{"FirstName", "Di"}, {"City", "Bonn"}}), "", "Di", "Bonn"},
        {record({{"EmailAddress", "e@example.org"}, {"FirstName", "Eve"}, {"City", "Oslo"}}), "e@example.org", "Eve", "Oslo"},
    };
    for (const Case &c : cases) {
        RecordRow row(layout, c.record);
        EXPECT_EQ(row.address(), QString::fromLatin1(c.address)) << c.address;
        EXPECT_EQ(row.transmittedText(0), QString::fromLatin1(c.firstName)) << c.address;
        EXPECT_EQ(row.transmittedText(1), QString::fromLatin1(c.city)) << c.address;
    }

    // Another campaign's setting names another column.
    layout.SetAddressSetting(QStringLiteral("Mail"));
    // The record still has an EmailAddress field, yet only the Mail column is read as the address.
    RecordRow other(layout, record({{"EmailAddress", "x@example.org"}, {"Mail", "m@example.org"}}));
    EXPECT_EQ(other.address(), QStringLiteral("m@example.org"));
}

TEST(RecipientRows, DefaultsFillEmptyFieldsWhereverTheyStand)
{
    RecipientLayout layout;
    DefaultValueCollection defaults;
    defaults.Add(QStringLiteral("City"), QStringLiteral("Nowhere"));
    layout.SetDefaults(defaults);
    // The three records cover an empty field that has a default, a filled field, and an empty
    // field standing first among other fields.
    const auto first = record({{"EmailAddress", "a@example.org"}, {"City", ""}});
    const auto kept = record({{"EmailAddress", "b@example.org"}, {"City", "Oslo"}});
    const auto moved = record({{"City", ""}, {"EmailAddress", "c@example.org"}, {"Note", ""}});
    for (const auto &r : {first, kept, moved})
        layout.FillDefaults(*r);
    EXPECT_EQ(first->myFields.item(QStringLiteral("City"))->Text(), QStringLiteral("Nowhere"));
    EXPECT_EQ(kept->myFields.item(QStringLiteral("City"))->Text(), QStringLiteral("Oslo"));
    EXPECT_EQ(moved->myFields.item(QStringLiteral("City"))->Text(), QStringLiteral("Nowhere"));
    // Note has no default, so its empty text stays empty.
    EXPECT_EQ(moved->myFields.item(QStringLiteral("Note"))->Text(), QString());
    EXPECT_EQ(moved->myFields.item(QStringLiteral("EmailAddress"))->Text(), QStringLiteral("c@example.org"));
}

} // namespace
