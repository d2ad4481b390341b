#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvotest
{
// Drops the capabilities that let root write into read-only files and folders, for this thread
// and the threads it starts from now on, and gives them back on destruction: a test run as root
// meets a write-protected home as a user does.
struct NoDacOverride
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    NoDacOverride()
    {
        syscall (SYS_capget, &header, saved);
        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        syscall (SYS_capset, &header, reduced);
    }
    ~NoDacOverride() { syscall (SYS_capset, &header, saved); }
    NoDacOverride (const NoDacOverride&) = delete;
    NoDacOverride& operator= (const NoDacOverride&) = delete;
};
} // namespace korvotest
