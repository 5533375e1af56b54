/*
 * Builds WebBrowserOptions by value: every with... copies the current options, changes one field
 * or list and returns the copy, so a chain of calls leaves each earlier object as it was.
 * buildInitialisationData later gathers the collected native function names, event ids, fixed
 * relay lists and added data into one object for the page, asking each data source for its value
 * at that moment.
 */
#include "editor/web/WebBrowserOptions.h"

namespace quill::web
{

WebBrowserOptions WebBrowserOptions::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

WebBrowserOptions WebBrowserOptions::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

// Names stay unique: a name already present has its function replaced in place, keeping the
// position of its first registration, while a new name goes to the end.
WebBrowserOptions WebBrowserOptions::withNativeFunction (const juce::Identifier& name, NativeFunction function) const
{
    auto copy = *this;
    auto& functions = copy.nativeFunctions;
    const auto existing = std::find_if (functions.begin(), functions.end(),
                                        [&] (const auto& entry) { return entry.first == name; });

    if (existing != functions.end())
        existing->second = std::move (function);
    else
        functions.emplace_back (name, std::move (function));

    return copy;
}

WebBrowserOptions WebBrowserOptions::withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
{
    auto copy = *this;
    // Unlike native functions, listeners are not de-duplicated, so one event id can hold several
    // listeners and all of them are kept.
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserOptions WebBrowserOptions::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

WebBrowserOptions WebBrowserOptions::withInitialisationData (juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (name, value);
    return copy;
}

WebBrowserOptions WebBrowserOptions::withInitialisationDataSource (juce::StringRef name, std::function<juce::var()> source) const
{
    auto copy = *this;
    copy.initialisationDataSources.emplace_back (name, std::move (source));
    return copy;
}

WebBrowserOptions WebBrowserOptions::withBackgroundColour (juce::Colour colour) const
{
    auto copy = *this;
    copy.backgroundColour = colour;
    return copy;
}

WebBrowserOptions WebBrowserOptions::withRevealEvent (const juce::Identifier& eventId) const
{
    auto copy = *this;
    copy.revealEvent = eventId;
    return copy;
}

WebBrowserOptions WebBrowserOptions::withHelperKeptWarm() const
{
    auto copy = *this;
    copy.helperKeptWarm = true;
    return copy;
}

WebBrowserOptions WebBrowserOptions::withPageKept (std::function<juce::String()> stamp) const
{
    auto copy = *this;
    copy.pageStamp = std::move (stamp);
    return copy;
}

WebBrowserOptions WebBrowserOptions::withResourceProvider (ResourceProvider provider,
                                                           std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserOptions WebBrowserOptions::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;

    // A null listener is dropped, so the stored list holds only non-null pointers.
    if (listener != nullptr)
        copy.lifetimeListeners.push_back (listener);

    return copy;
}

juce::var WebBrowserOptions::buildInitialisationData() const
{
    auto data = std::make_unique<juce::DynamicObject>();

    juce::Array<juce::var> functionNames;

    for (const auto& [name, function] : nativeFunctions)
        functionNames.add (name.toString());

    juce::Array<juce::var> eventIds;

    // Event ids are de-duplicated here because eventListeners may hold several entries per id; for
    // example, two listeners on "x" give the page ["x"] once.
    for (const auto& [eventId, listener] : eventListeners)
        if (! eventIds.contains (eventId.toString()))
            eventIds.add (eventId.toString());

    // The page library iterates these lists when it loads, so each must exist.
    data->setProperty ("__juce__platform", juce::Array<juce::var> { "linux" });
    data->setProperty ("__juce__functions", functionNames);
    data->setProperty ("__juce__registeredGlobalEventIds", eventIds);
    data->setProperty ("__juce__sliders", juce::Array<juce::var>());
    data->setProperty ("__juce__toggles", juce::Array<juce::var>());
    data->setProperty ("__juce__comboBoxes", juce::Array<juce::var>());

    // Every added name becomes a list: a name with no array yet starts a new one, so
    // withInitialisationData ("a", 1) then ("a", 2) gives a: [1, 2]. A name equal to one of the
    // fixed keys above, such as "__juce__sliders", appends to that list instead of replacing it.
    const auto append = [&data] (const juce::String& name, const juce::var& value)
    {
        const juce::Identifier key (name);
        auto list = data->getProperty (key);

        // A property that exists but is not an array is replaced by a fresh list, losing its
        // earlier value.
        if (! list.isArray())
            list = juce::Array<juce::var>();

        list.append (value);
        // Writing the list back is what stores a newly created list under the key.
        data->setProperty (key, list);
    };

    for (const auto& [name, value] : initialisationData)
        append (name, value);

    // Sources are called each time this runs, on the caller's thread; a null source adds nothing,
    // not even an empty list under its name.
    for (const auto& [name, source] : initialisationDataSources)
        if (source != nullptr)
            append (name, source());

    // release hands the object to the var, which then keeps it alive by reference count.
    return juce::var (data.release());
}

} // namespace quill::web
