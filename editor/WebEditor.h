#pragma once

#include "editor/web/Resource.h"
#include "processor/FxProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace quill
{

/** The effect's editor window. */
class WebEditor : public juce::AudioProcessorEditor
{
public:
    explicit WebEditor (FxProcessor& processor);
    ~WebEditor() override;

    void paint (juce::Graphics& g) override;

    /** The MIME type the page's files are served with, by extension (no dot). */
    static const char* mimeTypeForExtension (const juce::String& extension);

    /** Answers a request of the page from the module's resources; only the base name counts. */
    static std::optional<web::Resource> getResource (const juce::String& path);

private:
    FxProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

} // namespace quill
