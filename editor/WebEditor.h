#pragma once

#include "editor/FrameTicker.h"
#include "editor/LevelsGate.h"
#include "editor/PageLog.h"
#include "editor/web/WebParameterAttachments.h"
#include "processor/FxProcessor.h"

#include <optional>

namespace quill
{

/** The effect's editor: the page built into the module (or a development page)
    in a browser, one relay and attachment per parameter, the page's native
    functions, the "levels" event and window sizing at the page's aspect ratio. */
class WebEditor : public juce::AudioProcessorEditor,
                  private juce::AudioProcessorParameter::Listener
{
public:
    /** The page view; it only ever shows the module's own page or the development address. */
    class Browser : public web::WebBrowserComponent
    {
    public:
        Browser (const web::WebBrowserComponent::Options& browserOptions, juce::String devUrl);
        ~Browser() override;

        bool pageAboutToLoad (const juce::String& newURL) override;

        juce::String devUrl;
    };

    using NativeFunctionTable = std::vector<std::pair<juce::Identifier, web::NativeFunction>>;

    explicit WebEditor (FxProcessor& processor);
    ~WebEditor() override;

    void setStageSize (double width, double height);
    void setWindowWidth (int width);

    void resized() override;

    /** The object the preset functions answer with. */
    juce::var presetList() const;

    /** The "levels" event's object; takes (and so resets) the meter peaks, after writing
        a finished gesture into the undo history. */
    juce::var takeLevels();

    /** What the page finds at document start under "quillEditor": the editor's size, the
        width at size factor 1, the current preset, the preset serial, and whether the view
        stays out of sight until the page says it is ready. */
    juce::var startupData() const;

    /** What the page's own state is made from when it starts: a page left by an editor with
        the same stamp shows what a new one would. */
    juce::String pageStamp() const;

    /** True while the page is starting and not yet on screen. */
    bool isPageStillCovered() const;

    /** The width the editor opens at: the last width it had for this state, else the
        page's saved size factor, else the default. */
    int restoredWidth() const;

    /** Starts the browser helper that the first editor of the process will take. */
    static void startBrowserEarly();

    /** The page's fourteen native functions, in the order they are registered. */
    static NativeFunctionTable createNativeFunctions (WebEditor& editor, const PageLog& log);

    /** The page log: "ui.log" in the plug-in's folder of the user's state folder. */
    static juce::File pageLogFile (const juce::String& pluginName);

    /** Shows a folder in the file manager; tests replace it. */
    static std::function<void (const juce::File&)> revealFolder;

    /** The MIME type the page's files are served with, by extension (no dot). */
    static const char* mimeTypeForExtension (const juce::String& extension);

    /** Answers a request of the page from the module's resources; only the base name counts. */
    static std::optional<web::Resource> getResource (const juce::String& path);

    static constexpr int defaultWidth = 864;
    static constexpr int minimumWidth = 648;
    static constexpr int maximumWidth = 1944;

    /** The event the page emits once its first frame is complete. */
    static inline const juce::Identifier pageReadyEvent { "quillReady" };

    /** The event a page emits when it starts listening to "levels": the next tick sends them
        whether or not they have changed. */
    static inline const juce::Identifier levelsWantedEvent { "quillWantsLevels" };

    FxProcessor& processor;

private:
    void frameShown();
    void sendLevels();

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool gestureIsStarting) override;

    web::WebBrowserComponent::Options createRelaysAndAttachments (web::WebBrowserComponent::Options options);

    std::vector<std::unique_ptr<web::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<web::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<web::WebComboBoxRelay>> comboBoxRelays;
    std::vector<std::unique_ptr<web::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<web::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<web::WebComboBoxParameterAttachment>> comboBoxAttachments;
    LevelsGate levelsGate;   // before the browser, whose callbacks use it
    double lastLevelsTime = 0.0;
    std::unique_ptr<Browser> browser;
    juce::String devUrl;
    double stageAspect = 1.5;
    std::atomic<bool> gestureEnded { false };
    bool keepsWidth = false;
    FrameTicker frames { *this, [this] { frameShown(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

} // namespace quill
