/*
 * Maps contact field names onto vCard properties in two vocabularies: the Outlook names and, for
 * ContactFieldNames::Database, a second set that placeOf checks first. A field with a place in the
 * tables reads and writes one property, chosen by name, required TYPE values and occurrence, and
 * optionally one component of it. Other known names are stored in an X- property named by
 * extensionName. Any remaining name goes into its own property under the common user-field name,
 * tagged with an X-NAME parameter. ContactFieldValue and SetContactFieldValue try these cases in
 * the same order, and ContactUserFieldNames lists what the last two cases hold on a card.
 */
#include "mailclients/VCardFields.h"

#include "mailclients/OutlookOptions.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Where a field lives on a card: a property, optionally only one carrying all the given
// types, the n-th of that name, and a component of a structured value (-1: the whole).
struct FieldPlace {
    // The field name as the caller passes it; the lookup key.
    const char *field;
    // Upper-case property name, compared exactly with the stored names.
    const char *property;
    const char *types;   // comma-separated, upper case; "" for any
    // Index into the value split at unescaped ";", or kWhole for the whole text.
    int component;
    // Zero-based count among the properties that match both name and types; Email2Address is the
    // second matching EMAIL.
    int occurrence;
};

// Marks a place that reads and writes the whole value rather than one component.
constexpr int kWhole = -1;

// ADR components: PO box; extended; street; city; region; postal code; country.
const FieldPlace kFolderPlaces[] = {
    {"FirstName", "N", "", 1, 0}, {"LastName", "N", "", 0, 0}, {"MiddleName", "N", "", 2, 0},
    {"Title", "N", "", 3, 0}, {"Suffix", "N", "", 4, 0}, {"FullName", "FN", "", kWhole, 0},
    {"Email1Address", "EMAIL", "", kWhole, 0}, {"Email2Address", "EMAIL", "", kWhole, 1},
    {"Email3Address", "EMAIL", "", kWhole, 2},
    {"CompanyName", "ORG", "", 0, 0}, {"Department", "ORG", "", 1, 0},
    {"JobTitle", "TITLE", "", kWhole, 0}, {"Profession", "ROLE", "", kWhole, 0},
    {"NickName", "NICKNAME", "", kWhole, 0}, {"Birthday", "BDAY", "", kWhole, 0},
    {"Categories", "CATEGORIES", "", kWhole, 0}, {"Notes", "NOTE", "", kWhole, 0},
    {"LastModificationTime", "REV", "", kWhole, 0},
    {"BusinessTelephoneNumber", "TEL", "WORK,VOICE", kWhole, 0},
    {"Home Phone", "TEL", "HOME,VOICE", kWhole, 0}, {"Mobile Phone", "TEL", "CELL", kWhole, 0},
    {"BusinessFaxNumber", "TEL", "WORK,FAX", kWhole, 0}, {"Home Fax", "TEL", "HOME,FAX", kWhole, 0},
    {"Pager", "TEL", "PAGER", kWhole, 0}, {"CarTelephoneNumber", "TEL", "CAR", kWhole, 0},
    {"ISDN", "TEL", "ISDN", kWhole, 0},
    {"BusinessAddress", "LABEL", "WORK", kWhole, 0},
    {"BusinessAddressPostOfficeBox", "ADR", "WORK", 0, 0}, {"BusinessAddressStreet", "ADR", "WORK", 2, 0},
    {"BusinessAddressCity", "ADR", "WORK", 3, 0}, {"BusinessAddressState", "ADR", "WORK", 4, 0},
    {"BusinessAddressPostalCode", "ADR", "WORK", 5, 0}, {"BusinessAddressCountry", "ADR", "WORK", 6, 0},
    {"HomeAddress", "LABEL", "HOME", kWhole, 0},
    {"HomeAddressPostOfficeBox", "ADR", "HOME", 0, 0}, {"HomeAddressStreet", "ADR", "HOME", 2, 0},
    {"HomeAddressCity", "ADR", "HOME", 3, 0}, {"HomeAddressState", "ADR", "HOME", 4, 0},
    {"HomeAddressPostalCode", "ADR", "HOME", 5, 0}, {"HomeAddressCountry", "ADR", "HOME", 6, 0},
    {"MailingAddress", "LABEL", "POSTAL", kWhole, 0},
    {"MailingAddressPostOfficeBox", "ADR", "POSTAL", 0, 0}, {"MailingAddressStreet", "ADR", "POSTAL", 2, 0},
    {"MailingAddressCity", "ADR", "POSTAL", 3, 0}, {"MailingAddressState", "ADR", "POSTAL", 4, 0},
    {"MailingAddressPostalCode", "ADR", "POSTAL", 5, 0}, {"MailingAddressCountry", "ADR", "POSTAL", 6, 0},
    {"BusinessHomePage", "URL", "WORK", kWhole, 0}, {"PersonalHomePage", "URL", "HOME", kWhole, 0},
};

// Checked before kFolderPlaces for database names, so a name in both tables such as "Title" means
// TITLE here but the N prefix for folder names; "Address 2" is the ADR extended part.
const FieldPlace kDatabasePlaces[] = {
    {"Company", "ORG", "", 0, 0}, {"Department", "ORG", "", 1, 0},
    {"Address 1", "ADR", "WORK", 2, 0}, {"Address 2", "ADR", "WORK", 1, 0},
    {"City", "ADR", "WORK", 3, 0}, {"State", "ADR", "WORK", 4, 0}, {"Zip", "ADR", "WORK", 5, 0},
    {"Country", "ADR", "WORK", 6, 0},
    {"Phone", "TEL", "WORK,VOICE", kWhole, 0}, {"Fax", "TEL", "WORK,FAX", kWhole, 0},
    {"Home Phone", "TEL", "HOME,VOICE", kWhole, 0}, {"Mobile Phone", "TEL", "CELL", kWhole, 0},
    {"Pager", "TEL", "PAGER", kWhole, 0}, {"Title", "TITLE", "", kWhole, 0},
    {"Alt. Address1", "ADR", "HOME", 2, 0}, {"Alt. Address2", "ADR", "HOME", 1, 0},
    {"Alt. City", "ADR", "HOME", 3, 0}, {"Alt. State", "ADR", "HOME", 4, 0},
    {"Alt. Zip", "ADR", "HOME", 5, 0}, {"Alt. Country", "ADR", "HOME", 6, 0},
    {"First Name", "N", "", 1, 0}, {"Last Name", "N", "", 0, 0},
    {"URL", "URL", "", kWhole, 0}, {"EmailAddress", "EMAIL", "", kWhole, 0},
};

// N has five components, ADR seven; fewer are padded when one is written.
int componentCount(const QString &property)
{
    // Minimum number of parts a written value is padded to; other structured properties such as
    // ORG get 2. Setting FirstName on a card without N pads to five parts and writes ";John;;;".
    if (property == QLatin1String("N"))
        return 5;
    if (property == QLatin1String("ADR"))
        return 7;
    return 2;
}

const FieldPlace *placeOf(const QString &field, ContactFieldNames names)
{
    // Both lookup tables are built once, on the first call; they point into the static arrays,
    // which live as long as the program.
    static const auto index = [](const auto &table) {
        QHash<QString, const FieldPlace *> byName;
        for (const FieldPlace &place : table)
            byName.insert(QString::fromLatin1(place.field), &place);
        return byName;
    };
    static const QHash<QString, const FieldPlace *> folder = index(kFolderPlaces);
    static const QHash<QString, const FieldPlace *> database = index(kDatabasePlaces);
    // Database names fall back to the folder table, so "Email1Address" works there too; folder
    // names never see the database table.
    if (names == ContactFieldNames::Database) {
        if (const FieldPlace *place = database.value(field))
            return place;
    }
    return folder.value(field);
}

// The X- property of a field without a vCard counterpart: "Customer ID" is X-CUSTOMER-ID.
QString extensionName(const QString &field)
{
    QString name = QStringLiteral("X-");
    // Upper-cases the name, then replaces every character that is not an ASCII letter, digit or
    // "-" with "-", so "Phone Ext." becomes X-PHONE-EXT-.
    for (const QChar c : field.toUpper())
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ? c : QChar(QLatin1Char('-'));
    return name;
}

// The property that holds a place, or nullptr.
template <typename Card, typename Property>
Property *findProperty(Card &card, const FieldPlace &place)
{
    // Serves const and non-const cards alike. A property matches when its name is the place's
    // property and its types include all wanted ones, extras allowed: TEL;TYPE=HOME,VOICE,PREF
    // matches "HOME,VOICE". Only matching properties count towards the occurrence.
    const QString name = QString::fromLatin1(place.property);
    const QStringList wanted = QString::fromLatin1(place.types).split(QLatin1Char(','), Qt::SkipEmptyParts);
    int seen = 0;
    for (Property &property : card.properties) {
        if (property.name != name)
            continue;
        const QStringList types = property.types();
        if (!std::all_of(wanted.begin(), wanted.end(), [&](const QString &t) { return types.contains(t); }))
            continue;
        if (seen++ == place.occurrence)
            return &property;
    }
    return nullptr;
}

// Properties written under a field's own name carry it as a parameter, so that any name
// a user or a campaign gives a field comes back exactly.
const QString kUserFieldProperty = QStringLiteral("X-ORBELLE-FIELD");
// Parameter holding a user field's own name; keys are upper-cased on parsing, so the comparison in
// userFieldName holds for parsed cards.
const QString kFieldNameParameter = QStringLiteral("X-NAME");

QString userFieldName(const VCardProperty &property)
{
    // The first X-NAME parameter wins; a property without one yields the empty name.
    for (const auto &[key, value] : property.parameters) {
        if (key == kFieldNameParameter)
            return value;
    }
    return QString();
}

bool isNamedField(const QString &field, ContactFieldNames names)
{
    // Any field with a place, any Outlook name and, for database names, any ActContactFieldNames
    // name counts as named; named fields without a place are stored under their extensionName.
    if (placeOf(field, names))
        return true;
    if (OutlookContactFieldNames().contains(field))
        return true;
    return names == ContactFieldNames::Database && ActContactFieldNames().contains(field);
}

} // namespace

const QStringList &ActContactFieldNames()
{
    // Built once on first use, with "User 1" to "User 15" generated between the fixed names.
    static const QStringList names = [] {
        QStringList list = {QStringLiteral("Company"), QStringLiteral("Address 1"), QStringLiteral("Address 2"),
            QStringLiteral("Address 3"), QStringLiteral("City"), QStringLiteral("State"), QStringLiteral("Zip"),
            QStringLiteral("Country"), QStringLiteral("ID/Status"), QStringLiteral("Phone"),
            QStringLiteral("Phone Ext."), QStringLiteral("Fax"), QStringLiteral("Home Phone"),
            QStringLiteral("Mobile Phone"), QStringLiteral("Pager"), QStringLiteral("Salutation"),
            QStringLiteral("LetterDate"), QStringLiteral("Title"), QStringLiteral("Assistant"),
            QStringLiteral("Referred By")};
        for (int i = 1; i <= 15; ++i)
            list.append(QStringLiteral("User %1").arg(i));
        list << QStringLiteral("Alt. Address1") << QStringLiteral("Alt. Address2") << QStringLiteral("Alt. City")
             << QStringLiteral("Alt. State") << QStringLiteral("Alt. Zip") << QStringLiteral("Alt. Country")
             << QStringLiteral("Alt. Phone") << QStringLiteral("Name 2") << QStringLiteral("Title 2")
             << QStringLiteral("Phone 2") << QStringLiteral("Name 3") << QStringLiteral("Title 3")
             << QStringLiteral("Phone 3") << QStringLiteral("First Name") << QStringLiteral("Last Name")
             << QStringLiteral("Ext.") << QStringLiteral("Fax Ext.") << QStringLiteral("Alt. Phone Ext.")
             << QStringLiteral("Phone 2 Ext.") << QStringLiteral("Phone 3 Ext.") << QStringLiteral("Asst. Title")
             << QStringLiteral("Asst. Phone") << QStringLiteral("Asst. Ext.") << QStringLiteral("Department")
             << QStringLiteral("Spouse") << QStringLiteral("Creator") << QStringLiteral("UsersCompany")
             << QStringLiteral("URL") << QStringLiteral("Ticker Symbol") << QStringLiteral("Contact Type")
             << QStringLiteral("EmailAddress");
        return list;
    }();
    return names;
}

QString ContactFieldValue(const VCard &card, const QString &field, ContactFieldNames names)
{
    // Cases are tried in a fixed order: a place, then the X- property of a named field, then a
    // user-field property tagged with this name, then a raw X- property name.
    if (const FieldPlace *place = placeOf(field, names)) {
        const VCardProperty *property = findProperty<const VCard, const VCardProperty>(card, *place);
        if (!property)
            return QString();
        if (place->component == kWhole)
            return property->text();
        // value() gives the empty text for a missing component, so ORG "Acme" reads Department as
        // empty and ORG "Acme;Sales" reads it as Sales.
        return property->components().value(place->component);
    }
    if (isNamedField(field, names))
        return card.text(extensionName(field));
    for (const VCardProperty &property : card.properties) {
        if (property.name == kUserFieldProperty && userFieldName(property) == field)
            return property.text();
    }
    // A field another program added is read under its own X- name.
    if (field.startsWith(QLatin1String("X-"), Qt::CaseInsensitive))
        return card.text(field);
    return QString();
}

void SetContactFieldValue(VCard &card, const QString &field, const QString &value, ContactFieldNames names)
{
    if (const FieldPlace *place = placeOf(field, names)) {
        VCardProperty *property = findProperty<VCard, VCardProperty>(card, *place);
        if (place->component == kWhole) {
            // The second and third addresses are told apart by their place: one before
            // them stays as an empty value instead of moving them up, and a missing one
            // before them is written empty.
            FieldPlace next = *place;
            // With EMAIL a then b, clearing Email1Address leaves an empty first EMAIL and b stays
            // second, while clearing Email2Address removes b because no third follows.
            ++next.occurrence;
            if (property && value.isEmpty() && !findProperty<VCard, VCardProperty>(card, next)) {
                // Removed by address, since the pointer found above identifies the exact entry.
                card.properties.removeIf([&](const VCardProperty &p) { return &p == property; });
            } else if (property) {
                property->setText(value);
            } else if (!value.isEmpty()) {
                VCardProperty added;
                added.name = QString::fromLatin1(place->property);
                if (*place->types)
                    added.parameters.append({QStringLiteral("TYPE"), QString::fromLatin1(place->types)});
                FieldPlace earlier = *place;
                // Each missing earlier occurrence gets a copy with the same TYPE, so setting
                // Email3Address on a card with one EMAIL appends an empty EMAIL and then the new
                // one.
                for (earlier.occurrence = 0; earlier.occurrence < place->occurrence; ++earlier.occurrence) {
                    if (!findProperty<VCard, VCardProperty>(card, earlier))
                        card.properties.append(added);
                }
                // The value is set only after the loop, so the fillers appended above stay empty.
                added.setText(value);
                card.properties.append(added);
            }
            return;
        }
        if (!property) {
            if (value.isEmpty())
                return;
            VCardProperty added;
            added.name = QString::fromLatin1(place->property);
            if (*place->types)
                added.parameters.append({QStringLiteral("TYPE"), QString::fromLatin1(place->types)});
            // N sorts before the other properties, as other programs write it.
            if (added.name == QLatin1String("N"))
                card.properties.prepend(added);
            else
                card.properties.append(added);
            // Looked up again rather than pointing at added, which was copied into the list and
            // whose position prepend or append may have moved; it is the match because no earlier
            // one existed.
            property = findProperty<VCard, VCardProperty>(card, *place);
        }
        QStringList parts = property->components();
        // Pads to the property's minimum count and far enough to hold the wanted component.
        while (parts.size() < std::max(componentCount(property->name), place->component + 1))
            parts.append(QString());
        parts[place->component] = value;
        // A property other than N whose parts all end up empty is removed; N stays even when every
        // part is empty.
        if (property->name != QLatin1String("N") && std::all_of(parts.begin(), parts.end(), [](const QString &p) { return p.isEmpty(); }))
            card.properties.removeIf([&](const VCardProperty &p) { return &p == property; });
        else
            property->setComponents(parts);
        return;
    }
    if (isNamedField(field, names) || field.startsWith(QLatin1String("X-"), Qt::CaseInsensitive)) {
        // Named fields use their X- form and raw X- names are used as given; with an empty value,
        // card.setText removes every property of that name.
        card.setText(isNamedField(field, names) ? extensionName(field) : field, value);
        return;
    }
    // An index loop so the match can be removed with removeAt; the function returns at once, so no
    // shifted index is used.
    for (qsizetype i = 0; i < card.properties.size(); ++i) {
        VCardProperty &property = card.properties[i];
        if (property.name == kUserFieldProperty && userFieldName(property) == field) {
            if (value.isEmpty())
                card.properties.removeAt(i);
            else
                property.setText(value);
            return;
        }
    }
    // Clearing a user field that is not on the card changes nothing.
    if (value.isEmpty())
        return;
    // A new user field is appended under the common user-field property, its name kept in X-NAME
    // so any spelling comes back exactly.
    VCardProperty added;
    added.name = kUserFieldProperty;
    added.parameters.append({kFieldNameParameter, field});
    added.setText(value);
    card.properties.append(added);
}

QStringList ContactUserFieldNames(const VCard &card, ContactFieldNames names)
{
    QSet<QString> named;
    // X- forms of this vocabulary's known names are excluded, so their extension properties are
    // not listed as user fields.
    const QStringList &known = names == ContactFieldNames::Database ? ActContactFieldNames() : OutlookContactFieldNames();
    for (const QString &field : known)
        named.insert(extensionName(field));
    QStringList fields;
    for (const VCardProperty &property : card.properties) {
        // Tagged user fields are listed by their X-NAME in first-seen order without duplicates,
        // and a tagged property without a name is skipped.
        if (property.name == kUserFieldProperty) {
            const QString name = userFieldName(property);
            if (!name.isEmpty() && !fields.contains(name))
                fields.append(name);
        } else if (property.name.startsWith(QLatin1String("X-")) && !named.contains(property.name)
                   && !fields.contains(property.name)) {
            // Any other X- property is listed under its property name, which ContactFieldValue
            // reads back through its X- case.
            fields.append(property.name);
        }
    }
    return fields;
}
