#include "editor/web/HelperPool.h"
#include "editor/web/StartTrace.h"

#include <juce_events/juce_events.h>

namespace quill::web
{

namespace
{
    /** The one reserve helper and what it was started with. Deleted with the other
        objects at the framework's shutdown, while the window system is still there. */
    class Reserve : private juce::DeletedAtShutdown
    {
    public:
        static Reserve& get()
        {
            if (instance == nullptr)
                instance = new Reserve();

            return *instance;
        }

        static Reserve* getIfExists()      { return instance; }

        ~Reserve() override
        {
            release();
            instance = nullptr;
        }

        std::unique_ptr<HelperProcess> takeIfMatching (const juce::File& executable, const juce::StringArray& arguments)
        {
            if (helper != nullptr && (! helper->isRunning() || executable != startedFrom || arguments != startedWith))
                release();

            return std::move (helper);
        }

        void prepare (const juce::File& executable, const juce::StringArray& arguments)
        {
            if (helper != nullptr && helper->isRunning() && executable == startedFrom && arguments == startedWith)
                return;

            release();
            helper = HelperProcess::start (executable, arguments, {});
            startedFrom = executable;
            startedWith = arguments;
        }

        void release()
        {
            HelperProcess::closeInBackground (std::move (helper));
        }

    private:
        std::unique_ptr<HelperProcess> helper;
        juce::File startedFrom;
        juce::StringArray startedWith;

        static inline Reserve* instance = nullptr;
    };
}

std::unique_ptr<HelperProcess> HelperPool::take (const juce::File& executable, const juce::StringArray& arguments,
                                                 HelperProcess::Callbacks callbacks)
{
    if (auto helper = Reserve::get().takeIfMatching (executable, arguments))
    {
        trace::mark ("helper from reserve");
        helper->setCallbacks (std::move (callbacks));
        return helper;
    }

    return HelperProcess::start (executable, arguments, std::move (callbacks));
}

void HelperPool::prepare (const juce::File& executable, const juce::StringArray& arguments)
{
    Reserve::get().prepare (executable, arguments);
}

void HelperPool::release()
{
    if (auto* reserve = Reserve::getIfExists())
        reserve->release();
}

} // namespace quill::web
