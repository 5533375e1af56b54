#include "editor/web/HelperPool.h"
#include "editor/web/StartTrace.h"

#include <juce_events/juce_events.h>

namespace quill::web
{

namespace
{
    /** The helper that waits and what it was kept with. Deleted with the other objects at the
        framework's shutdown, while the window system is still there. */
    class Waiting : private juce::DeletedAtShutdown
    {
    public:
        static Waiting& get()
        {
            if (instance == nullptr)
                instance = new Waiting();

            return *instance;
        }

        static Waiting* getIfExists()      { return instance; }

        ~Waiting() override
        {
            release();
            instance = nullptr;
        }

        HelperPool::Taken take (const juce::File& executable, const juce::StringArray& arguments,
                                const juce::String& url, const juce::String& stamp)
        {
            helperGiven = true;

            if (helper == nullptr || ! helper->isRunning() || executable != keptFrom || arguments != keptWith)
            {
                release();
                return {};
            }

            HelperPool::Taken taken { std::move (helper), window, url.isNotEmpty() && url == keptUrl
                                                                      && stamp.isNotEmpty() && stamp == keptStamp };
            if (taken.pageKept)
                trace::mark ("helper with kept page");
            else
                trace::mark (startedEarly ? "helper started early taken" : "helper kept");

            release();
            return taken;
        }

        void startEarly (const juce::File& executable, const juce::StringArray& arguments)
        {
            if (helperGiven || helper != nullptr)
                return;

            // Once, whatever comes of it: a helper that cannot start now would not start later.
            helperGiven = true;

            // Without callbacks: what it says, its window first, waits for the view that takes it.
            helper = HelperProcess::start (executable, arguments, {});

            if (helper == nullptr)
                return;

            trace::mark ("helper started early");
            startedEarly = true;
            keptFrom = executable;
            keptWith = arguments;
        }

        void keep (std::unique_ptr<HelperProcess> helperToKeep, unsigned long windowShown, const juce::String& url,
                   const juce::String& stamp, const juce::File& executable, const juce::StringArray& arguments)
        {
            release();

            // A kept page says nothing to anybody: no view would know what to do with it.
            helperToKeep->setCallbacks ({ [] (wire::Frame) {}, [] {} });
            helper = std::move (helperToKeep);
            window = windowShown;
            keptUrl = url;
            keptStamp = stamp;
            keptFrom = executable;
            keptWith = arguments;
        }

        void release()
        {
            HelperProcess::closeInBackground (std::move (helper));
            window = 0;
            keptUrl = keptStamp = {};
            startedEarly = false;
        }

        bool hasEarlyHelper() const      { return startedEarly && helper != nullptr; }

    private:
        std::unique_ptr<HelperProcess> helper;
        unsigned long window = 0;
        juce::String keptUrl, keptStamp;
        juce::File keptFrom;
        juce::StringArray keptWith;
        bool startedEarly = false;   // the waiting helper has had no view yet
        bool helperGiven = false;    // a view has had a helper, or one was started early

        static inline Waiting* instance = nullptr;
    };
}

HelperPool::Taken HelperPool::take (const juce::File& executable, const juce::StringArray& arguments,
                                    const juce::String& url, const juce::String& stamp, HelperProcess::Callbacks callbacks)
{
    auto taken = Waiting::get().take (executable, arguments, url, stamp);

    if (taken.helper != nullptr)
    {
        taken.helper->setCallbacks (std::move (callbacks));
        return taken;
    }

    return { HelperProcess::start (executable, arguments, std::move (callbacks)) };
}

void HelperPool::keep (std::unique_ptr<HelperProcess> helper, unsigned long window, const juce::String& url,
                       const juce::String& stamp, const juce::File& executable, const juce::StringArray& arguments)
{
    if (helper != nullptr)
        Waiting::get().keep (std::move (helper), window, url, stamp, executable, arguments);
}

void HelperPool::startEarly (const juce::File& executable, const juce::StringArray& arguments)
{
    Waiting::get().startEarly (executable, arguments);
}

bool HelperPool::hasEarlyHelper()
{
    auto* waiting = Waiting::getIfExists();
    return waiting != nullptr && waiting->hasEarlyHelper();
}

void HelperPool::release()
{
    if (auto* waiting = Waiting::getIfExists())
        waiting->release();
}

} // namespace quill::web
