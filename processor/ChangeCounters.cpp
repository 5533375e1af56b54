/*
 * Serialises bulk-update writers and moves the sequence only at the outermost begin and end.
 */
#include "processor/ChangeCounters.h"

namespace quill
{

void ChangeCounters::beginBulkUpdate()
{
    writerLock.lock();

    if (depth++ == 0)
        ++bulkUpdateSequence;
}

void ChangeCounters::endBulkUpdate()
{
    if (--depth == 0)
        ++bulkUpdateSequence;

    writerLock.unlock();
}

} // namespace quill
