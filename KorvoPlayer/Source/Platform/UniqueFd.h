#pragma once

#include <unistd.h>
#include <utility>

namespace korvo::platform
{
// Sole owner of one file descriptor: closed exactly once, by whoever holds it last. A number
// closed twice is a number some other thread may have opened in between, and then loses.
class UniqueFd
{
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd (int descriptor) noexcept : fd (descriptor) {}
    ~UniqueFd() { reset(); }

    UniqueFd (UniqueFd&& other) noexcept : fd (other.release()) {}
    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset (other.release());
        return *this;
    }

    UniqueFd (const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange (fd, -1); }

    void reset (int descriptor = -1) noexcept
    {
        const int old = std::exchange (fd, descriptor);
        if (old >= 0)
            ::close (old);
    }

private:
    int fd = -1;
};
} // namespace korvo::platform
