#pragma once
// Sets or clears one environment variable for the life of a test and puts
// the old value back afterwards, so tests run in one process stay apart.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
    }
    ~EnvGuard()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
        ::tzset();
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void Set(const std::string& value) const
    {
        ::setenv(m_name.c_str(), value.c_str(), 1);
        ::tzset();
    }
    void Clear() const
    {
        ::unsetenv(m_name.c_str());
        ::tzset();
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
