// A value behind a mutex, reached only through locked sections.
//
// An exception that leaves a locked section breaks the guard for good (like a poisoned
// lock): every later call answers Broken instead of running, so callers turn it into
// their own error text. The failing call itself answers Broken too (with), or lets the
// exception go on (with_or_throw). Sections must not re-enter the same guard.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qor {

struct Broken {
    std::string reason;  // what() of the exception that broke the guard
};

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs section(T&) under the lock and answers its result (a value, not a reference).
    // The result type is deduced only for the overload chosen, so a generic section
    // (auto&) works on a non-const guard.
    template <class F>
    auto with(F&& section) {
        return run<T&, false>(std::forward<F>(section), value_);
    }

    template <class F>
    auto with(F&& section) const {
        return run<const T&, false>(std::forward<F>(section), value_);
    }

    // As with(), but an exception from the section breaks the guard and is rethrown.
    template <class F>
    auto with_or_throw(F&& section) {
        return run<T&, true>(std::forward<F>(section), value_);
    }

    bool broken() const {
        std::lock_guard lock(mutex_);
        return broken_.has_value();
    }

private:
    template <class Ref, bool Rethrow, class F, class V>
    auto run(F&& section, V& value) const -> std::expected<std::invoke_result_t<F, Ref>, Broken> {
        using R = std::invoke_result_t<F, Ref>;
        std::lock_guard lock(mutex_);
        if (broken_) return std::unexpected(*broken_);
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::forward<F>(section), static_cast<Ref>(value));
                return {};
            } else {
                return std::invoke(std::forward<F>(section), static_cast<Ref>(value));
            }
        } catch (const std::exception& e) {
            broken_ = Broken{e.what()};
            if constexpr (Rethrow) throw;
        } catch (...) {
            broken_ = Broken{"unknown exception"};
            if constexpr (Rethrow) throw;
        }
        return std::unexpected(*broken_);
    }

    mutable std::mutex mutex_;
    mutable std::optional<Broken> broken_;
    T value_;
};

}  // namespace qor
