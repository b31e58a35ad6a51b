// The operating system's view of the memory a process can get: one
// function, each platform's queries behind its own #if.
#include "strict_floating_point.h"  // first, as in every source of the core

#include "sarvik/machine_memory.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__APPLE__)
#include <sys/resource.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sarvik {

namespace {

void lowerTo(std::uint64_t& bytes, std::uint64_t limit) {
    if (limit != 0 && (bytes == 0 || limit < bytes)) {
        bytes = limit;
    }
}

#if !defined(_WIN32)
// What an rlimit leaves once `used` bytes count against it (1 byte when
// nothing is left, so that the limit still applies); 0 when unlimited.
std::uint64_t rlimitLeft(int resource, std::uint64_t used) {
    struct rlimit r {};
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    const auto limit = static_cast<std::uint64_t>(r.rlim_cur);
    return limit > used ? limit - used : 1;
}
#endif

#if !defined(_WIN32) && !defined(__APPLE__)
// The first unsigned number in a file; false when there is none ("max").
bool readNumber(const char* path, std::uint64_t& value) {
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return false;
    }
    unsigned long long v = 0;
    const bool read = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    value = v;
    return read;
}

// The address space and the data (private writable memory) already mapped.
void mappedBytes(std::uint64_t& addressSpace, std::uint64_t& data) {
    addressSpace = 0;
    data = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return;
    }
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, dataPages = 0;
    if (std::fscanf(f, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &dataPages) == 6) {
        const long page = sysconf(_SC_PAGESIZE);
        const auto pageBytes = static_cast<std::uint64_t>(page > 0 ? page : 4096);
        addressSpace = size * pageBytes;
        data = dataPages * pageBytes;
    }
    std::fclose(f);
}

// The least memory.max of the process's cgroup (v2) and its parents, or
// the v1 memory controller's limit.
std::uint64_t cgroupLimit() {
    std::uint64_t least = 0;
    char line[512];
    std::FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (f != nullptr) {
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "0::", 3) != 0) {
                continue;
            }
            char* group = line + 3;
            group[std::strcspn(group, "\n")] = '\0';
            // From the process's own group up to the root.
            for (;;) {
                char path[640];
                std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/memory.max",
                              std::strcmp(group, "/") == 0 ? "" : group);
                std::uint64_t value = 0;
                if (readNumber(path, value)) {
                    lowerTo(least, value);
                }
                char* slash = std::strrchr(group, '/');
                if (slash == nullptr || (slash == group && group[1] == '\0')) {
                    break;
                }
                slash[slash == group ? 1 : 0] = '\0';
            }
        }
        std::fclose(f);
    }
    std::uint64_t v1 = 0;
    if (readNumber("/sys/fs/cgroup/memory/memory.limit_in_bytes", v1)) {
        lowerTo(least, v1);  // "unlimited" reads as a number near 2^63, above any machine
    }
    return least;
}
#endif

}  // namespace

std::uint64_t machineMemoryBytes() {
    std::uint64_t bytes = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        lowerTo(bytes, status.ullTotalPhys);
        lowerTo(bytes, status.ullAvailVirtual);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job;
    std::memset(&job, 0, sizeof job);
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
            lowerTo(bytes, job.ProcessMemoryLimit);
        }
        if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
            lowerTo(bytes, job.JobMemoryLimit);
        }
    }
#elif defined(__APPLE__)
    std::uint64_t physical = 0;
    std::size_t size = sizeof physical;
    if (sysctlbyname("hw.memsize", &physical, &size, nullptr, 0) == 0) {
        lowerTo(bytes, physical);
    }
    lowerTo(bytes, rlimitLeft(RLIMIT_AS, 0));
    lowerTo(bytes, rlimitLeft(RLIMIT_DATA, 0));
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) {
        lowerTo(bytes, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page));
    }
    std::uint64_t addressSpace = 0;
    std::uint64_t data = 0;
    mappedBytes(addressSpace, data);
    lowerTo(bytes, rlimitLeft(RLIMIT_AS, addressSpace));
    lowerTo(bytes, rlimitLeft(RLIMIT_DATA, data));
    lowerTo(bytes, cgroupLimit());
#endif
    return bytes;
}

}  // namespace sarvik
