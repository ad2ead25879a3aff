// Environment variables set for the life of one object; what was there before is put back.
#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <map>
#include <optional>
#include <utility>

namespace pivora::test {

// Changes apply to the whole process, so other code sees them while the object lives. It is not
// copyable, since a copy would put the old values back a second time.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // No value unsets the variable.
    ScopedEnv(const char* name, std::optional<QByteArray> value) {
        value ? set(name, *value) : unset(name);
    }
    ScopedEnv(const char* name, const QByteArray& value) { set(name, value); }
    ScopedEnv(const char* name, const QString& value) { set(name, value.toLocal8Bit()); }
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values)
            set(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name.constData(), *value) : qunsetenv(name.constData());
    }

    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }

private:
    // Must run before the change. Only the first call for a name records, so after setting A to B
    // and then C, A returns. nullopt marks a variable that was unset, which qgetenv alone cannot
    // tell from an empty one.
    void remember(const char* name) {
        if (!saved_.count(name))
            saved_[name] =
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

} // namespace pivora::test
