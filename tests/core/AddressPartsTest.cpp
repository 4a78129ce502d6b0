/*
 * Checks the helpers that split an address line into name and address parts, and a recipient line
 * into its To, CC and BCC parts. Each test is a table of inputs with the expected result of every
 * helper.
 */
#include "core/AddressParts.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressParts, NameAndAddressSplitAtTheFirstBracket)
{
    // Only the first "<" splits the text. In "Ann <a1> <a2>" the name is "Ann" and the address is
    // "a1 <a2", and an unclosed "Ann <a1" still gives "a1". GetNamePartOrEmpty differs from
    // GetNamePart only when the text has no "<".
    struct Case { const char *text, *name, *nameOrEmpty, *address; };
    const Case cases[] = {
        {"Ann Lee <a1>", "Ann Lee", "Ann Lee", "a1"},
        {"  Ann Lee   <  a1@example.com >  ", "Ann Lee", "Ann Lee", "a1@example.com"},
        {"a1@example.com", "a1@example.com", "", "a1@example.com"},
        {"  padded  ", "  padded  ", "", "  padded  "},  // without "<" nothing is touched
        {"<a1>", "", "", "a1"},
        {"Ann <a1> <a2>", "Ann", "Ann", "a1 <a2"},
        {"Ann <a1", "Ann", "Ann", "a1"},
        {"\"Lee, Ann\" <a1>", "\"Lee, Ann\"", "\"Lee, Ann\"", "a1"},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(GetNamePart(text).toStdString(), c.name) << c.text;
        EXPECT_EQ(GetNamePartOrEmpty(text).toStdString(), c.nameOrEmpty) << c.text;
        EXPECT_EQ(GetAddressPart(text).toStdString(), c.address) << c.text;
    }
}

TEST(AddressParts, ToLineSplitsAtCCAndBCCInEitherOrder)
{
    // A marker counts only after a blank and in any letter case. So "x1,cc:x2", and a line that
    // starts with "cc:", stay whole in the To part, and a marker with nothing after it gives an
    // empty part.
    struct Case { const char *line, *to, *cc, *bcc; };
    const Case cases[] = {
        {"x1 cc: x2 bcc: x3", "x1", "x2", "x3"},
        {"x1 bcc: x3 cc: x2", "x1", "x2", "x3"},
        {"x1 CC: x2", "x1", "x2", ""},
        {"x1 Bcc:x3", "x1", "", "x3"},
        {"x1 bCc: x3 Cc: x2", "x1", "x2", "x3"},
        {"x1,cc:x2", "x1,cc:x2", "", ""},  // no blank before the marker: no marker
        {"cc: x2", "cc: x2", "", ""},
        {"  a@b.com, c@d.com  ", "a@b.com, c@d.com", "", ""},
        {"x1 cc: x2 cc: x4", "x1", "x2 cc: x4", ""},  // the first marker counts
        {"x1 cc:", "x1", "", ""},
        {"x1  bcc:  ", "x1", "", ""},
        {"", "", "", ""},
    };
    for (const auto &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(GetToPart(line).toStdString(), c.to) << c.line;
        EXPECT_EQ(GetCCPart(line).toStdString(), c.cc) << c.line;
        EXPECT_EQ(GetBCCPart(line).toStdString(), c.bcc) << c.line;
    }
}

} // namespace
