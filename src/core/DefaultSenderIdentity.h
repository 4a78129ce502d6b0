#pragma once

#include <QString>

#include <functional>

// The user's own mail identity, "name <address>", that the fall-back sender settings
// offer when none is configured. Where it comes from (a mail program's profile) is known
// only to the modules that read those programs, so the start-up hands in the reader; without
// one, or when it finds nothing, the identity is the empty text.
// Returns the reader it replaces.
std::function<QString()> SetDefaultSenderIdentitySource(std::function<QString()> source);
QString DefaultSenderIdentity();
