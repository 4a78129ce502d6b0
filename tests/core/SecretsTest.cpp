/*
 * Tests the secret storage helpers in two forms. The first is the older password encoding, which
 * turns each character into a group of four and must decode back to the input. The second is the
 * protected form, which starts with kProtectedSecretPrefix, differs on every call and relies on a
 * key file whose group and other permission bits must be clear. RevealSecret is checked against
 * protected values, older encoded and plain values, tampered or malformed bytes, and a second
 * TempHome.
 */
#include "core/Secrets.h"

#include "TempHome.h"

#include <QFileInfo>

namespace {

// Positions 0 to 2 of each group of four are fillers with the ranges checked below; position 3
// carries the password character itself, so it is left unchecked. The empty password encodes to an
// empty string, which must still decode to empty.
TEST(OlderPasswordEncoding, RoundTripsWithFillersInRange)
{
    const QStringList passwords = {QString(), QStringLiteral("a"), QStringLiteral("secret"),
                                   QStringLiteral("p\u00e4ss w\u00f6rd!"), QStringLiteral("0123456789abcdef")};
    for (const QString &password : passwords) {
        const QString encoded = EncodePassword(password);
        ASSERT_EQ(encoded.size(), password.size() * 4);
        for (qsizetype i = 0; i < encoded.size(); i += 4) {
            EXPECT_GE(encoded[i].unicode(), 50);
            EXPECT_LE(encoded[i].unicode(), 130);
            for (int f = 1; f <= 2; ++f) {
                EXPECT_GE(encoded[i + f].unicode(), 50);
                EXPECT_LE(encoded[i + f].unicode(), 150);
            }
        }
        EXPECT_EQ(DecodePassword(encoded), password);
    }
}

// Decode reads positions 3, 7, 11 and so on, for a count equal to length/4 rounded half to even,
// and stops early when the string runs out before the count is reached.
TEST(OlderPasswordEncoding, DecodeTakesEveryFourthCharacterRoundingHalvesToEven)
{
    const std::pair<const char *, const char *> cases[] = {
        {"xyzAxyzB", "AB"},
        {"xyzAxyzBxy", "AB"},       // 10 / 4 = 2.5 gives 2
        {"xyzAxyzBxyzCxy", "ABC"},  // 14 / 4 = 3.5 gives 4, only three there
        {"xyzAx", "A"},             // 5 / 4 = 1.25 gives 1
        {"xyz", ""},                // 0.75 gives 1, but there is no fourth character
        {"", ""},
    };
    for (const auto &[encoded, expected] : cases)
        EXPECT_EQ(DecodePassword(QString::fromLatin1(encoded)), QString::fromLatin1(expected)) << encoded;
}

// Empty subclass, so these tests run with DataFolderTest's setup.
class SecretsTest : public DataFolderTest {};

TEST_F(SecretsTest, ProtectedSecretsRoundTripAndHideThePlainText)
{
    // The euro sign makes the round trip cover characters beyond Latin-1.
    const QString stored = ProtectSecret(QStringLiteral("hunter2 \u20ac"));
    EXPECT_TRUE(stored.startsWith(kProtectedSecretPrefix));
    EXPECT_FALSE(stored.contains(QStringLiteral("hunter2")));
    EXPECT_NE(ProtectSecret(QStringLiteral("hunter2 \u20ac")), stored) << "every value gets its own nonce";
    bool ok = false;
    // A prefixed value is revealed as protected even though Encoded is passed as the older form.
    EXPECT_EQ(RevealSecret(stored, OlderSecretForm::Encoded, &ok), QStringLiteral("hunter2 \u20ac"));
    EXPECT_TRUE(ok);
    // An empty secret stays empty rather than being sealed.
    EXPECT_EQ(ProtectSecret(QString()), QString());

    // The key file must exist after ProtectSecret, with no read or write bit for group or others.
    const QFileInfo keyFile(SecretKeyFilePath());
    ASSERT_TRUE(keyFile.exists());
    EXPECT_EQ(keyFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

TEST_F(SecretsTest, OlderEncodedValuesStillReveal)
{
    bool ok = false;
    EXPECT_EQ(RevealSecret(EncodePassword(QStringLiteral("legacy")), OlderSecretForm::Encoded, &ok), QStringLiteral("legacy"));
    EXPECT_TRUE(ok);
    // With Plain as the older form, an unprefixed value comes back unchanged.
    EXPECT_EQ(RevealSecret(QStringLiteral("as entered"), OlderSecretForm::Plain, &ok), QStringLiteral("as entered"));
    // An older encoded value must never be taken as protected, even when the encoded password is
    // prefix-like text.
    EXPECT_FALSE(IsProtectedSecret(EncodePassword(QStringLiteral("$sb1$"))));
}

TEST_F(SecretsTest, TamperedOrForeignValuesDoNotReveal)
{
    const QString stored = ProtectSecret(QStringLiteral("secret"));
    // Strip the prefix and decode the base64 to get the sealed bytes; flipping the low bit of the
    // second-to-last byte must make the reveal fail.
    QByteArray sealed = QByteArray::fromBase64(stored.mid(kProtectedSecretPrefix.size()).toLatin1());
    sealed[sealed.size() - 2] = char(sealed[sealed.size() - 2] ^ 0x01);
    const QString tampered = kProtectedSecretPrefix + QString::fromLatin1(sealed.toBase64());
    // ok starts true, so each failing call is seen to clear it.
    bool ok = true;
    EXPECT_EQ(RevealSecret(tampered, OlderSecretForm::Encoded, &ok), QString());
    EXPECT_FALSE(ok);
    // A prefix followed by text that is not valid base64 must also fail.
    EXPECT_EQ(RevealSecret(kProtectedSecretPrefix + QStringLiteral("!!"), OlderSecretForm::Encoded, &ok), QString());
    EXPECT_FALSE(ok);

    // While a second TempHome is alive, the value sealed under the first one must not reveal.
    TempHome otherUser;
    EXPECT_EQ(RevealSecret(stored, OlderSecretForm::Encoded, &ok), QString());
    EXPECT_FALSE(ok);
}

} // namespace
