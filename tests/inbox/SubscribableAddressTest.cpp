#include "inbox/MessageClassifier.h"
#include "lists/AddressRules.h"

#include <gtest/gtest.h>

namespace {

// One table for the address rules the program applies to a subscriber: the list's own
// rule (what the list viewer shows), the inbox's stricter one on top, and how both stand
// to what the delivery mails.
TEST(SubscribableAddressTest, InboxSubscribesOnlyWhatTheListCallsValid)
{
    struct Case {
        const char *address;
        bool valid;         // IsEmailAddressValid
        bool subscribable;  // IsSubscribableAddress
    };
    const Case cases[] = {
        {"ann@example.org", true, true},
        {"Ann.Lee+news_1@mail-2.example.org", true, true},
        {"a@b.c", true, true},                            // five characters are never tested for characters
        {"\u0451\u043b\u043a\u0430@\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444", true, true},  // outside code page 1252
        // A character outside the list's rule is refused by both, though the inbox would
        // take it as an address to keep from mail.
        {"o'brien@example.ie", false, false},
        {"zo\u00eb@example.de", false, false},
        {"x'@b.cd", false, false},
        // Role and refusal words, "no@" in any case, points at the ends.
        {"abuse@example.org", false, false},
        {"info@nospam.example.org", false, false},
        {"nobody@example.org", false, false},
        {"No@example.org", false, false},
        {".ann@example.org", false, false},
        {"ann@example.org.", false, false},
        {"spamcheck@skyvernd.local", false, false},
        // Not an address at all.
        {"", false, false},
        {"   ", false, false},
        {"@example.org", false, false},
        {"ann@example", false, false},
        {"annexample.org", false, false},
        // The inbox's own refusals: separators, quotes, line breaks, outer blanks.
        {"  ann@example.org ", true, false},
        {"ann;bob@example.org", false, false},
        {"ann lee@example.org", false, false},
        {"ann@example.org\r\nBcc: x@example.org", false, false},
        {"ann\"@example.org", false, false},
    };
    for (const Case &c : cases) {
        const QString address = QString::fromUtf8(c.address);
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsEmailAddressValid(address), c.valid);
        EXPECT_EQ(IsSubscribableAddress(address), c.subscribable);
        // What the inbox may subscribe, the list shows as valid.
        if (IsSubscribableAddress(address)) {
            EXPECT_TRUE(IsEmailAddressValid(address));
        }
        // For an address taken from mail, valid means the delivery writes to it; only the
        // service's spam-check mailbox is let through there and refused here.
        if (IsPlausibleAddress(address) && address.compare(kSpamCheckMailbox, Qt::CaseInsensitive) != 0) {
            const QString cleaned = CleanEmailAddress(address);
            EXPECT_EQ(IsEmailAddressValid(address), cleaned != kInvalidAddressResult && cleaned != kBlockedByCompetitorBlocker);
        }
    }
}

} // namespace
