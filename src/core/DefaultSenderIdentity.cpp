/*
 * Keeps one replaceable identity reader in a function-local static; setting swaps it in and
 * returns the old one, and reading calls it or gives the empty text when none is set.
 */
#include "core/DefaultSenderIdentity.h"

#include <utility>

namespace {

std::function<QString()> &identitySource()
{
    static std::function<QString()> source;
    return source;
}

} // namespace

std::function<QString()> SetDefaultSenderIdentitySource(std::function<QString()> source)
{
    return std::exchange(identitySource(), std::move(source));
}

QString DefaultSenderIdentity()
{
    const auto &source = identitySource();
    return source ? source() : QString();
}
