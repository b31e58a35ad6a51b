#ifndef SARVIK_GATEWAY_KEPT_HANDLE_TABLE_H
#define SARVIK_GATEWAY_KEPT_HANDLE_TABLE_H

// What a module keeps between calls for the host's handle objects, found by
// handle: three whole doubles, as the .m class holds them. A handle names a
// slot, the slot's generation (bumped each time the slot is freed, so that a
// handle to a freed object never finds the next one put there) and the
// table's load stamp (drawn when the module is loaded, so that a handle made
// before the host cleared the module and loaded it again finds nothing).
// Everything still kept is freed with the table, when the host unloads the
// module.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace sarvik {

struct KeptHandle {
    double load = 0.0;
    double slot = 0.0;
    double generation = 0.0;
};

// A whole number from 1 to 2^52, different (but for a chance of 2^-52) at
// every load of the module.
inline double drawLoadStamp() {
    std::uint64_t bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        bits ^= (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
    } catch (...) {
        // No random device: the clock alone still tells loads apart.
    }
    constexpr std::uint64_t kMask = (std::uint64_t{1} << 52) - 1;
    return static_cast<double>(bits & kMask) + 1.0;
}

template <class Kept>
class KeptHandleTable {
public:
    KeptHandleTable() : load_(drawLoadStamp()) {}
    explicit KeptHandleTable(double load) : load_(load) {}

    // Keeps `kept` under a new handle (throws std::bad_alloc when the table
    // cannot grow; `kept` is then freed).
    KeptHandle add(std::unique_ptr<Kept> kept) {
        std::size_t slot = 0;
        while (slot < entries_.size() && entries_[slot].kept != nullptr) {
            ++slot;
        }
        if (slot == entries_.size()) {
            entries_.emplace_back();
        }
        entries_[slot].kept = std::move(kept);
        return {load_, static_cast<double>(slot + 1), static_cast<double>(entries_[slot].generation)};
    }

    // What `handle` names, or nullptr: freed, of another load, or no
    // handle of this table at all.
    Kept* find(const KeptHandle& handle) const {
        const Entry* entry = entryOf(handle);
        return entry != nullptr ? entry->kept.get() : nullptr;
    }

    // Frees what `handle` names; false (and nothing done) when find would
    // give nullptr.
    bool remove(const KeptHandle& handle) {
        Entry* entry = const_cast<Entry*>(entryOf(handle));
        if (entry == nullptr) {
            return false;
        }
        entry->kept.reset();
        ++entry->generation;
        return true;
    }

    std::size_t count() const {
        std::size_t n = 0;
        for (const Entry& entry : entries_) {
            n += entry.kept != nullptr ? 1u : 0u;
        }
        return n;
    }

private:
    struct Entry {
        std::unique_ptr<Kept> kept;
        std::uint64_t generation = 1;
    };

    const Entry* entryOf(const KeptHandle& handle) const {
        // NaN and fractions compare unequal or fail the range: no slot.
        if (handle.load != load_ || !(handle.slot >= 1.0) || handle.slot != std::floor(handle.slot) ||
            handle.slot > static_cast<double>(entries_.size())) {
            return nullptr;
        }
        const Entry& entry = entries_[static_cast<std::size_t>(handle.slot) - 1];
        if (entry.kept == nullptr || static_cast<double>(entry.generation) != handle.generation) {
            return nullptr;
        }
        return &entry;
    }

    double load_;
    std::vector<Entry> entries_;
};

}  // namespace sarvik

#endif
