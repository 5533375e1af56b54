#pragma once

namespace juce { class Colour; class Component; }

// Small questions and requests about X windows, on the framework's connection.
namespace quill::web::xwindows
{

/** True when there is a display to show windows on: DISPLAY names one and the framework's
    connection to it opens (it is opened here if it is not yet). Message thread only. */
bool hasDisplay();

/** True when the component's window and all its ancestors are mapped: it can be seen.
    False without a window. */
bool isOnScreen (juce::Component& component);

/** Sets the size of a window in physical pixels (at least 1 x 1). */
void resizeWindow (unsigned long window, int width, int height);

/** Gives a window this background, which the X server shows wherever nobody has drawn yet,
    and fills the window with it now. */
void fillBackground (unsigned long window, juce::Colour colour);

} // namespace quill::web::xwindows
