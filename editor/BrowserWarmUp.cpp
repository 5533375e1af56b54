#include "editor/BrowserWarmUp.h"

#include "editor/WebEditor.h"
#include "editor/web/HelperPool.h"
#include "editor/web/XWindows.h"

namespace quill
{

BrowserWarmUp::BrowserWarmUp()
{
    ++effects;
}

BrowserWarmUp::~BrowserWarmUp()
{
    // No editor can take a waiting helper once no effect is left to open one.
    if (--effects == 0)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            web::HelperPool::release();
        else
            juce::MessageManager::callAsync ([] { if (effects == 0) web::HelperPool::release(); });
    }
}

void BrowserWarmUp::effectPrepared() noexcept
{
    if (! tried.load() && ! asked.exchange (true))
        triggerAsyncUpdate();
}

void BrowserWarmUp::handleAsyncUpdate()
{
    if (tried.exchange (true))
        return;

    if (web::xwindows::hasDisplay())
        WebEditor::startBrowserEarly();
}

} // namespace quill
