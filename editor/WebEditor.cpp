#include "editor/WebEditor.h"
#include "editor/web/HelperPool.h"
#include "editor/web/NavigationGuard.h"
#include "editor/web/StartTrace.h"
#include "editor/web/XWindows.h"
#include "processor/Parameters.h"

namespace quill
{

namespace
{
    constexpr double pageStageWidth = 1551.0;
    constexpr double pageStageHeight = 1226.0;
    constexpr double levelsIntervalMs = 33.0;
    constexpr double frameLatenessMs = 4.0;   // frames come a little early or late

    // The page's background (its style sheet's --bg): what shows before its first frame.
    const juce::Colour pageBackground (0xff1c1c1c);

    // Anything outside this is no page's stage; the previous aspect is kept.
    constexpr double minimumAspect = 0.2;
    constexpr double maximumAspect = 5.0;

    juce::String readDevelopmentAddress()
    {
        return juce::SystemStats::getEnvironmentVariable ("QUILL_UI_URL", {});
    }
}

//==============================================================================
WebEditor::Browser::Browser (const web::WebBrowserComponent::Options& browserOptions, juce::String developmentAddress)
    : web::WebBrowserComponent (browserOptions), devUrl (std::move (developmentAddress))
{
}

WebEditor::Browser::~Browser() = default;

bool WebEditor::Browser::pageAboutToLoad (const juce::String& newURL)
{
    if (web::isAddressUnder (newURL, getResourceProviderRoot()))
        return true;

    return devUrl.isNotEmpty() && web::isAddressUnder (newURL, devUrl);
}

//==============================================================================
WebEditor::WebEditor (FxProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    web::trace::mark ("editor");
    devUrl = readDevelopmentAddress();
    stageAspect = 1.5;
    const PageLog log (pageLogFile (processor.getName()));

    // The browser keeps no data folder of its own (an ephemeral context), so there is
    // no profile folder to name.
    auto options = web::WebBrowserComponent::Options()
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withResourceProvider ([] (const juce::String& path) { return getResource (path); })
                       .withBackgroundColour (pageBackground)
                       .withHelperKeptWarm()
                       .withInitialisationDataSource ("quillEditor", [this] { return startupData(); });

    // The built-in page says when its face is complete; a development page is shown as it loads.
    // The next editor of the process takes over the page this one leaves when nothing it was
    // made from has changed meanwhile.
    if (devUrl.isEmpty())
        options = options.withRevealEvent (pageReadyEvent)
                         .withPageKept ([this] { return pageStamp(); });

    // Levels go out only when they change; a page that starts listening asks for the current ones.
    options = options.withEventListener (levelsWantedEvent, [this] (juce::var) { levelsGate.forget(); });

    for (auto& [name, function] : createNativeFunctions (*this, log))
        options = options.withNativeFunction (name, std::move (function));

    options = createRelaysAndAttachments (std::move (options));

    // Sized before the page loads, so that it opens at the size it is shown at. The host
    // resizes through its own window edges; a resize corner would sit under the page's window.
    setResizable (true, false);
    setStageSize (pageStageWidth, pageStageHeight);
    setWindowWidth (restoredWidth());

    browser = std::make_unique<Browser> (options, devUrl);
    addAndMakeVisible (*browser);
    resized();
    browser->goToURL (devUrl.isNotEmpty() ? devUrl : web::WebBrowserComponent::getResourceProviderRoot());

    // Each parameter's own listener list, not the processor's: the framework reads
    // that one unlocked on the audio thread, so an editor leaving it races automation.
    for (auto* parameter : processor.getParameters())
        parameter->addListener (this);

    keepsWidth = true;
}

void WebEditor::startBrowserEarly()
{
    web::HelperPool::startEarly (web::findHelperExecutable(), web::WebBrowserComponent::helperArgumentsFor (pageBackground));
}

WebEditor::~WebEditor()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);

    // First, while everything its page asks about is still here.
    browser.reset();
}

// The value tree state records moves on a timer of its own; a finished gesture is
// written on the next tick, so it is its own undo step and the page can offer it
// right away. Not here: the parameter holds its listener lock while it calls us,
// and a state restore takes the two locks the other way round.
void WebEditor::parameterGestureChanged (int, bool gestureIsStarting)
{
    if (! gestureIsStarting)
        gestureEnded = true;
}

web::WebBrowserComponent::Options WebEditor::createRelaysAndAttachments (web::WebBrowserComponent::Options options)
{
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        const auto id = parameter->getParameterID();

        if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
        {
            auto& relay = *comboBoxRelays.emplace_back (std::make_unique<web::WebComboBoxRelay> (id));
            options = options.withOptionsFrom (relay);
            comboBoxAttachments.push_back (std::make_unique<web::WebComboBoxParameterAttachment> (*parameter, relay, &processor.getUndoManager()));
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            auto& relay = *toggleRelays.emplace_back (std::make_unique<web::WebToggleButtonRelay> (id));
            options = options.withOptionsFrom (relay);
            toggleAttachments.push_back (std::make_unique<web::WebToggleButtonParameterAttachment> (*parameter, relay, &processor.getUndoManager()));
        }
        else
        {
            auto& relay = *sliderRelays.emplace_back (std::make_unique<web::WebSliderRelay> (id));
            options = options.withOptionsFrom (relay);
            juce::NamedValueSet mapping;
            mapping.set ("mapping", param::mappingOf (*parameter));
            sliderAttachments.push_back (std::make_unique<web::WebSliderParameterAttachment> (*parameter, relay, &processor.getUndoManager(),
                                                                                              std::move (mapping)));
        }
    }

    return options;
}

//==============================================================================
void WebEditor::setStageSize (double width, double height)
{
    const auto aspect = width / juce::jmax (height, 1.0);

    if (std::isfinite (aspect) && aspect >= minimumAspect && aspect <= maximumAspect)
        stageAspect = aspect;

    setResizeLimits (minimumWidth, juce::roundToInt (minimumWidth / stageAspect),
                     maximumWidth, juce::roundToInt (maximumWidth / stageAspect));
    setWindowWidth (getWidth() > 0 ? getWidth() : defaultWidth);
}

void WebEditor::setWindowWidth (int width)
{
    const auto clamped = juce::jlimit (minimumWidth, maximumWidth, width);
    const auto height = juce::roundToInt (clamped / stageAspect);

    // The constrainer holds this size's own ratio rather than the page's: a host checks
    // the size through the framework's wrapper, which rounds to the nearest pixel from
    // the ratio and would otherwise move a width the editor chose (1000 x 790 to 999).
    if (auto* sizeLimits = getConstrainer())
        sizeLimits->setFixedAspectRatio (clamped / (double) height);

    setSize (clamped, height);
}

void WebEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    // Every size after the opening one, the page's chips' and the host's alike, is the one to reopen at.
    if (keepsWidth && getWidth() > 0)
        processor.setEditorWidth (getWidth());
}

bool WebEditor::isPageStillCovered() const
{
    return browser != nullptr && browser->isPageStillCovered();
}

int WebEditor::restoredWidth() const
{
    // A restored state holds it as text.
    const auto kept = processor.getEditorWidth();
    const auto width = kept.isString() ? kept.toString().getDoubleValue() : static_cast<double> (kept);

    if (! kept.isVoid() && std::isfinite (width) && width > 0.0)
        return juce::roundToInt (juce::jlimit ((double) minimumWidth, (double) maximumWidth, width));

    // A state from before the editor kept its width: the factor of the page's size menu.
    const auto ui = juce::JSON::parse (processor.getUiState());
    const auto factor = static_cast<double> (ui.getProperty ("size", 1.0));

    if (ui.getProperty ("size", {}).isVoid() || ! std::isfinite (factor) || factor <= 0.0)
        return defaultWidth;

    return juce::roundToInt (juce::jlimit ((double) minimumWidth, (double) maximumWidth, defaultWidth * factor));
}

juce::var WebEditor::startupData() const
{
    auto* preset = new juce::DynamicObject();
    preset->setProperty ("kind", processor.getPresetKind());
    preset->setProperty ("name", processor.getPresetName());

    auto* data = new juce::DynamicObject();
    data->setProperty ("width", getWidth());
    data->setProperty ("height", getHeight());
    data->setProperty ("defaultWidth", defaultWidth);
    data->setProperty ("preset", juce::var (preset));
    data->setProperty ("presetSerial", processor.getPresetSerial());
    data->setProperty ("coveredUntilReady", devUrl.isEmpty());
    return juce::var (data);
}

juce::String WebEditor::pageStamp() const
{
    // What the page reads at its start and does not follow while it is open unless told:
    // its UI state, the preset it names and its list of presets. The parameters' values and
    // the undo state are sent to a page taken over anyway.
    juce::StringArray parts { processor.getUiState(), juce::String (processor.getPresetSerial()),
                              processor.getPresetKind(), processor.getPresetName() };

    for (const auto& file : processor.getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
        parts.add (file.getFileName() + " " + juce::String (file.getSize()) + " "
                   + juce::String (file.getLastModificationTime().toMilliseconds()));

    return parts.joinIntoString ("\n");
}

//==============================================================================
juce::var WebEditor::takeLevels()
{
    if (gestureEnded.exchange (false))
        processor.commitParameterEdits();

    auto* levels = new juce::DynamicObject();
    levels->setProperty ("in", static_cast<double> (processor.takeInputPeak()));
    levels->setProperty ("out", static_cast<double> (processor.takeOutputPeak()));
    levels->setProperty ("canUndo", processor.getUndoManager().canUndo());
    levels->setProperty ("canRedo", processor.getUndoManager().canRedo());
    levels->setProperty ("preset", processor.getPresetSerial());
    processor.addMeterValues (*levels);
    return juce::var (levels);
}

// The levels go out on the display's frames, at most one tick per interval: the window's
// frames wake the message thread anyway, so the editor needs no timer of its own, and none
// runs while it has no window.
void WebEditor::frameShown()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - lastLevelsTime + frameLatenessMs < levelsIntervalMs)
        return;

    lastLevelsTime = now;
    sendLevels();
}

void WebEditor::sendLevels()
{
    const auto levels = takeLevels();

    // Only what changes the page, and nothing for a window nobody sees: a change made while it
    // is hidden stays news, so the first tick after it shows again brings the page up to date.
    if (browser != nullptr && levelsGate.isNews (levels) && web::xwindows::isOnScreen (*browser))
    {
        browser->emitEventIfBrowserIsVisible ("levels", levels);
        levelsGate.passed (levels);
    }
}

juce::File WebEditor::pageLogFile (const juce::String& pluginName)
{
    // The Linux home of logs: $XDG_STATE_HOME, else ~/.local/state.
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    const auto base = juce::File::isAbsolutePath (stateHome)
                        ? juce::File (stateHome)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");

    return base.getChildFile (pluginName).getChildFile ("ui.log");
}

} // namespace quill
