#pragma once

#include <QString>

// Older stored passwords: three random filler characters before every character
// (codes 50-130, 50-150, 50-150). Kept so that older settings and databases still load.
QString EncodePassword(const QString &password);
// Every fourth character, as many as the length divided by four (halves to even).
QString DecodePassword(const QString &encoded);

// What the program stores itself is encrypted at rest with a per-user key (kept in the
// desktop's secret store when one answers, else in a file only the user can read).
// The stored form starts with this prefix, which an older encoded value never does.
inline const QString kProtectedSecretPrefix = QStringLiteral("$sb1$");

// How a value that is not in the encrypted form was stored by older versions.
enum class OlderSecretForm { Encoded, Plain };

QString ProtectSecret(const QString &secret);
// The secret behind a stored value: the encrypted form, or else the older form.
// A value that fails to decrypt (another user's key, tampering) gives an empty text
// and *ok = false.
QString RevealSecret(const QString &stored, OlderSecretForm older = OlderSecretForm::Encoded, bool *ok = nullptr);
bool IsProtectedSecret(const QString &stored);

// Location of the key file used when no secret store answers.
QString SecretKeyFilePath();
