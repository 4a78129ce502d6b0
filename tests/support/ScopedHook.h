#pragma once

#include <type_traits>
#include <utility>

// Puts a test's replacement into one of the program's global hooks (the window factories,
// the account editor, the list-source factory, the tick and identity sources) for a scope
// and puts back what was there before, so a failed assertion cannot leave a fake behind
// for the tests that run after it. Each hook's setter hands back the value it replaced:
//
//     ScopedHook tick(SetTickCountSource, [] { return qint64(42); });
template <typename Hook>
class [[nodiscard]] ScopedHook
{
public:
    using Setter = Hook (*)(Hook);

    ScopedHook(Setter set, std::type_identity_t<Hook> replacement) : m_set(set), m_previous(set(std::move(replacement))) {}
    ~ScopedHook() { m_set(std::move(m_previous)); }

    // Another replacement for the rest of the scope; the value before the first still
    // comes back at its end.
    void replace(Hook replacement) { m_set(std::move(replacement)); }

    ScopedHook(const ScopedHook &) = delete;
    ScopedHook &operator=(const ScopedHook &) = delete;

private:
    Setter m_set;
    Hook m_previous;
};
