#include "processor/FxProcessor.h"

namespace quill
{

void FxProcessor::undoOrRedo (bool redo)
{
    // Parameter moves not yet written into the tree belong to the open transaction.
    apvts.copyState();

    const auto description = redo ? undoManager.getRedoDescription() : undoManager.getUndoDescription();
    const auto isPresetStep = (description == "Preset");

    const ScopedBulkUpdate bulkUpdate (*this);

    if (redo)
        undoManager.redo();
    else
        undoManager.undo();

    if (isPresetStep)
        ++presetSerial;
}

} // namespace quill
