#pragma once

namespace juce { class Component; }

// Small questions and requests about X windows, on the framework's connection.
namespace quill::web::xwindows
{

/** True when the component's window and all its ancestors are mapped: it can be seen.
    False without a window. */
bool isOnScreen (juce::Component& component);

/** Sets the size of a window in physical pixels (at least 1 x 1). */
void resizeWindow (unsigned long window, int width, int height);

} // namespace quill::web::xwindows
