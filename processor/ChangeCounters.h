#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quill
{

/** The three counters that let the audio thread read parameters rewritten in bulk
    without a lock: the sequence is odd while a rewrite runs, and the two serials
    say what kind of change it was (a preset or state installed, a value set
    applied by the page).

    Writers are serialised here: a bulk update may come from the message thread
    and from whatever thread the host restores state or changes programs on. The
    lock is recursive and only the outermost update moves the sequence, so a nested
    update on the same thread cannot make it even in the middle of a rewrite. The
    audio thread never takes the lock. */
class ChangeCounters
{
public:
    void beginBulkUpdate();
    void endBulkUpdate();

    void presetInstalled() noexcept         { ++presetSerial; }
    void valuesAppliedByPage() noexcept     { ++appliedValuesSerial; }

    int getPresetSerial() const noexcept          { return presetSerial.load(); }
    int getAppliedValuesSerial() const noexcept   { return appliedValuesSerial.load(); }
    int getBulkUpdateSequence() const noexcept    { return bulkUpdateSequence.load(); }

    /** The version of a parameter snapshot; the applied-values serial is read first. */
    int32_t snapshotVersion() const noexcept
    {
        const auto applied = appliedValuesSerial.load();
        return versionOf (applied, presetSerial.load());
    }

    /** Both serials summed as unsigned, so the sum wraps instead of overflowing. */
    static constexpr int32_t versionOf (int appliedSerial, int presetSerial) noexcept
    {
        return static_cast<int32_t> (static_cast<uint32_t> (appliedSerial) + static_cast<uint32_t> (presetSerial));
    }

    /** Runs `read` and tells whether what it read is whole: false when a bulk update
        was running before it or began during it, and the caller then keeps what it
        had. Never waits. */
    template <typename Read>
    bool readConsistently (Read&& read) const noexcept
    {
        const auto before = bulkUpdateSequence.load();

        if ((before & 1) != 0)
            return false;

        read();
        return bulkUpdateSequence.load() == before;
    }

private:
    std::atomic<int> presetSerial { 0 };
    std::atomic<int> bulkUpdateSequence { 0 };
    std::atomic<int> appliedValuesSerial { 0 };

    std::recursive_mutex writerLock;
    int depth = 0;
};

} // namespace quill
