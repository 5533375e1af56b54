#pragma once

#include "editor/web/NavigationGuard.h"
#include "editor/web/WebBrowserComponent.h"
#include "tools/host/BareDisplay.h"
#include "support/MessagePump.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <memory>

namespace webtest
{

using quill::web::WebBrowserComponent;

/** Runs the message loop until the condition holds; false when the time ran out.
    The waits are generous: a loaded CI machine starts WebKit slowly. */
inline bool pumpUntil (const std::function<bool()>& condition, double timeoutMs = 60000.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        if (! testsupport::dispatchReadyMessages())
            juce::Thread::sleep (2);
    }

    return true;
}

//==============================================================================
/** This process's own connection to the X server, for reading the window tree. */
struct TestDisplay
{
    using OpenDisplay = void* (*) (const char*);
    using QueryTree = int (*) (void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned int*);
    using Free = int (*) (void*);

    TestDisplay()
    {
        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL))
        {
            queryTree = reinterpret_cast<QueryTree> (::dlsym (x11, "XQueryTree"));
            free = reinterpret_cast<Free> (::dlsym (x11, "XFree"));

            if (auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay")))
                display = openDisplay (nullptr);
        }
    }

    std::vector<unsigned long> childrenOf (unsigned long window) const
    {
        unsigned long root = 0, parent = 0, * children = nullptr;
        unsigned int count = 0;
        std::vector<unsigned long> result;

        if (display != nullptr && queryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        {
            result.assign (children, children + count);
            free (children);
        }

        return result;
    }

    void* display = nullptr;
    QueryTree queryTree = nullptr;
    Free free = nullptr;
};

/** This process's own view of the X server, apart from the framework's connection. */
inline TestDisplay& testDisplay()
{
    static TestDisplay display;
    return display;
}

/** The windows embedded in a desktop window: the grandchildren of its X window
    (its children are the embedding components' own windows). */
inline int countEmbeddedWindows (juce::Component& desktopWindow)
{
    int count = 0;

    if (auto* peer = desktopWindow.getPeer())
        for (auto child : testDisplay().childrenOf ((unsigned long) peer->getNativeHandle()))
            count += (int) testDisplay().childrenOf (child).size();

    return count;
}

// Before the framework connects; see BareDisplay.h.
inline const bool windowManagerAtomsDefined = [] { defineWindowManagerAtoms(); return true; }();

//==============================================================================
/** A few page files served from memory, and the real page library. */
struct Site
{
    struct File
    {
        std::string bytes;
        juce::String mimeType;
    };

    std::map<juce::String, File> files;
    juce::StringArray requestedPaths;

    Site()
    {
        files["/index.html"] = { "<!doctype html><meta charset=\"utf-8\"><title>fixture</title>"
                                 "<script type=\"module\" src=\"fixture.js\"></script>", "text/html" };

        // Reports through a native function, so every report is itself a round trip.
        files["/fixture.js"] = { "import * as juce from \"./juce/index.js\";\n"
                                 "const report = juce.getNativeFunction (\"report\");\n"
                                 "window.fixture = { juce, report };\n"
                                 "report (\"ready\", location.href);\n", "text/javascript" };

        addLibraryFile ("/juce/index.js", "index_js");
        addLibraryFile ("/juce/check_native_interop.js", "check_native_interop_js");
    }

    void addLibraryFile (const juce::String& path, const char* resourceName)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (resourceName, size);
        files[path] = { std::string (data != nullptr ? data : "", (std::size_t) size), "text/javascript" };
    }

    std::optional<quill::web::Resource> serve (const juce::String& path)
    {
        requestedPaths.add (path);
        auto key = path.upToFirstOccurrenceOf ("?", false, false);

        if (key == "/")
            key = "/index.html";

        const auto found = files.find (key);

        if (found == files.end())
            return {};

        quill::web::Resource resource;
        const auto* first = reinterpret_cast<const std::byte*> (found->second.bytes.data());
        resource.data.assign (first, first + found->second.bytes.size());
        resource.mimeType = found->second.mimeType;
        return resource;
    }
};

//==============================================================================
/** A browser whose guard lets in the resource root and whatever the test adds. */
class Browser : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& url) override
    {
        asked.add (url);
        return quill::web::isAddressUnder (url, getResourceProviderRoot()) || alsoAllowed.contains (url);
    }

    void pageFinishedLoading (const juce::String& url) override
    {
        loaded.add (url);
    }

    juce::StringArray asked, loaded, alsoAllowed;
};

/** The page's reports, by name, through the native function "report". */
struct Reports
{
    std::map<juce::String, juce::var> values;

    bool has (const juce::String& name) const   { return values.count (name) > 0; }
    juce::var operator[] (const juce::String& name) const
    {
        const auto found = values.find (name);
        return found != values.end() ? found->second : juce::var();
    }

    WebBrowserComponent::Options addTo (const WebBrowserComponent::Options& options)
    {
        return options.withNativeFunction ("report", [this] (const juce::Array<juce::var>& arguments, auto complete)
        {
            values[arguments[0].toString()] = arguments[1];
            complete ({});
        });
    }
};

//==============================================================================
/** A desktop window that holds one browser, as a host's editor window would. */
class Window : public juce::Component
{
public:
    explicit Window (std::unique_ptr<Browser> browserToShow)
        : browser (std::move (browserToShow))
    {
        addAndMakeVisible (*browser);
        setSize (480, 320);
        addToDesktop (0);
        setVisible (true);
    }

    ~Window() override
    {
        browser.reset();
    }

    void resized() override
    {
        if (browser != nullptr)
            browser->setBounds (getLocalBounds());
    }

    std::unique_ptr<Browser> browser;
};

inline WebBrowserComponent::Options siteOptions (Site& site, Reports& reports, bool keepPageLoadedWhenHidden = true)
{
    auto options = reports.addTo (WebBrowserComponent::Options()
                                      .withNativeIntegrationEnabled()
                                      .withResourceProvider ([&site] (const juce::String& path) { return site.serve (path); }));

    return keepPageLoadedWhenHidden ? options.withKeepPageLoadedWhenBrowserIsHidden() : options;
}

/** Runs a script and waits for its result; void when it failed or timed out. */
inline juce::var evaluate (WebBrowserComponent& browser, const juce::String& script)
{
    std::optional<juce::var> result;

    browser.evaluateJavascript (script, [&result] (WebBrowserComponent::EvaluationResult r)
    {
        result = r.getResult() != nullptr ? *r.getResult() : juce::var();
    });

    pumpUntil ([&] { return result.has_value(); });
    return result.value_or (juce::var());
}

/** The component that embeds the page's window, when there is one. */
inline juce::Component* embeddingOf (juce::Component& browser)
{
    for (auto* child : browser.getChildren())
        if (dynamic_cast<juce::XEmbedComponent*> (child) != nullptr)
            return child;

    return nullptr;
}

//==============================================================================
/** Every process on the machine: pid -> (parent, name as /proc/<pid>/stat gives it). */
inline std::map<pid_t, std::pair<pid_t, juce::String>> processTable()
{
    std::map<pid_t, std::pair<pid_t, juce::String>> processes;

    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const auto pid = juce::String (entry->d_name).getIntValue();

            if (pid <= 0)
                continue;

            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
            const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
            processes[(pid_t) pid] = { (pid_t) juce::StringArray::fromTokens (afterName, " ", "")[1].getIntValue(), name };
        }

        ::closedir (proc);
    }

    return processes;
}

/** The children of this process that run the browser helper. */
inline std::vector<pid_t> helperProcesses()
{
    std::vector<pid_t> found;

    for (const auto& [pid, entry] : processTable())
        if (entry.first == ::getpid() && entry.second.startsWith ("tamberlin-webvi"))
            found.push_back (pid);

    return found;
}

/** The processes below this one (at any depth) whose name starts with the given text. */
inline std::vector<pid_t> descendantProcesses (pid_t ancestor, const juce::String& namePrefix)
{
    const auto processes = processTable();
    std::vector<pid_t> found;

    for (const auto& [pid, entry] : processes)
    {
        if (! entry.second.startsWith (namePrefix))
            continue;

        for (auto parent = entry.first; parent > 1; )
        {
            if (parent == ancestor)
            {
                found.push_back (pid);
                break;
            }

            const auto next = processes.find (parent);
            parent = next != processes.end() ? next->second.first : 0;
        }
    }

    return found;
}

inline int openDescriptorCount()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}

} // namespace webtest
