#include "core/DefaultSenderIdentity.h"

namespace {

std::function<QString()> &identitySource()
{
    static std::function<QString()> source;
    return source;
}

} // namespace

void SetDefaultSenderIdentitySource(std::function<QString()> source)
{
    identitySource() = std::move(source);
}

QString DefaultSenderIdentity()
{
    const auto &source = identitySource();
    return source ? source() : QString();
}
