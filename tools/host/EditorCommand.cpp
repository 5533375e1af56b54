#include "Commands.h"
#include <juce_gui_extra/juce_gui_extra.h>

#include <thread>

juce::var describeParameters (juce::AudioPluginInstance& instance);

namespace
{
    /** Feeds the effect a quiet tone in real time, as a playing DAW would. */
    class AudioThread : public juce::Thread
    {
    public:
        // bench/editor_idle.py tells this thread's CPU time apart by its name.
        AudioThread (juce::AudioPluginInstance& p, double rate, int block)
            : juce::Thread ("host audio"), instance (p), sampleRate (rate), blockSize (block)
        {
        }

        ~AudioThread() override { stopThread (2000); }

        void run() override
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto blockMs = 1000.0 * blockSize / sampleRate;
            double phase = 0.0;

            while (! threadShouldExit())
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = 0.1f * (float) std::sin (phase);
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                    phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 220.0 / sampleRate, juce::MathConstants<double>::twoPi);
                }

                instance.processBlock (buffer, midi);

                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
                wait (juce::jmax (1, (int) (blockMs - elapsed)));
            }
        }

    private:
        juce::AudioPluginInstance& instance;
        const double sampleRate;
        const int blockSize;
    };

    /** A bare window at the screen's top-left that takes the size of what it shows: the
        editor, or nothing (the host's window alone, as a DAW's stays up whatever it shows). */
    class EditorWindow : public juce::Component
    {
    public:
        explicit EditorWindow (std::unique_ptr<juce::Component> c) : content (std::move (c))
        {
            setOpaque (true);
            addAndMakeVisible (*content);
            setBounds (content->getLocalBounds());
            addToDesktop (0);
            setVisible (true);
        }

        ~EditorWindow() override
        {
            content.reset();
        }

        void childBoundsChanged (juce::Component* child) override
        {
            if (child == content.get())
                setSize (content->getWidth(), content->getHeight());
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        /** The editor shown, or null in an empty window. */
        juce::AudioProcessorEditor* getEditor() { return dynamic_cast<juce::AudioProcessorEditor*> (content.get()); }

        /** The framework's embedding answers a configure event of its client with a callback that
            holds a raw pointer to itself. Letting go of the client first stops new ones; the window
            may be deleted once the callbacks already queued have run. */
        void releaseEmbeddedClients()
        {
            releaseEmbeddedClientsBelow (*content);
        }

    private:
        static void releaseEmbeddedClientsBelow (juce::Component& component)
        {
            for (auto* child : component.getChildren())
            {
                if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
                    embedded->removeClient();

                releaseEmbeddedClientsBelow (*child);
            }
        }

        std::unique_ptr<juce::Component> content;
    };

    void reply (const juce::String& line)
    {
        std::cout << line << std::endl;
    }
}

int runEditor (const HostOptions& options)
{
    auto plugin = loadConfigured (options);
    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->instance();

    if (! instance.hasEditor())
    {
        std::cerr << "tamberlin-host: the effect has no editor\n";
        return 1;
    }

    AudioThread audio (instance, options.sampleRate, options.blockSize);
    audio.startThread();

    std::unique_ptr<EditorWindow> window;
    juce::Rectangle<int> lastSize;   // the editor's, as it last was shown
    auto open = [&]
    {
        if (window == nullptr)
            if (auto* editor = instance.createEditorIfNeeded())
                window = std::make_unique<EditorWindow> (std::unique_ptr<juce::Component> (editor));

        if (window != nullptr)
            lastSize = window->getLocalBounds();
    };

    // The host's window with nothing in it, at the size the editor last had.
    auto openEmpty = [&]
    {
        if (window == nullptr && ! lastSize.isEmpty())
        {
            auto nothing = std::make_unique<juce::Component>();
            nothing->setSize (lastSize.getWidth(), lastSize.getHeight());
            window = std::make_unique<EditorWindow> (std::move (nothing));
        }
    };

    auto windowId = [&]
    {
        auto* peer = window != nullptr ? window->getPeer() : nullptr;
        return juce::String ((juce::pointer_sized_uint) (peer != nullptr ? peer->getNativeHandle() : nullptr));
    };

    // Meanwhile the message loop runs, as a host's does.
    if (options.openAfterSeconds > 0.0)
        LoadedPlugin::settle (juce::roundToInt (options.openAfterSeconds * 1000.0));

    open();
    reply ("open " + windowId());

    // Commands arrive on stdin, one per line; each answers with one line. The loop waits for
    // messages rather than polling for them, as a host's own event loop does, so that what the
    // process costs at rest is the plug-in's.
    auto finish = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    std::thread reader ([&]
    {
        std::string line;
        while (std::getline (std::cin, line))
        {
            const auto command = juce::String (line).trim();
            juce::MessageManager::callAsync ([&, command]
            {
                if (command == "params")
                {
                    auto* object = new juce::DynamicObject();
                    object->setProperty ("parameters", describeParameters (instance));
                    reply (juce::JSON::toString (juce::var (object), true));
                }
                else if (command == "size")
                {
                    reply (window != nullptr ? juce::String (window->getWidth()) + " " + juce::String (window->getHeight()) : "closed");
                }
                else if (command.startsWith ("resize "))
                {
                    // As a host does from its window's edges: the editor's constrainer has the last word.
                    const auto sizes = juce::StringArray::fromTokens (command.fromFirstOccurrenceOf (" ", false, false), " ", "");

                    if (window != nullptr && window->getEditor() != nullptr && sizes.size() == 2)
                    {
                        window->getEditor()->setSize (sizes[0].getIntValue(), sizes[1].getIntValue());
                        reply (juce::String (window->getWidth()) + " " + juce::String (window->getHeight()));
                    }
                    else
                    {
                        reply ("usage: resize <width> <height> (with the editor open)");
                    }
                }
                else if (command.startsWith ("program "))
                {
                    const auto index = command.fromFirstOccurrenceOf (" ", false, false).trim().getIntValue();
                    instance.setCurrentProgram (index);
                    reply ("program " + juce::String (instance.getCurrentProgram()));
                }
                else if (command == "window")
                {
                    reply (windowId());
                }
                else if (command == "close")
                {
                    if (window == nullptr)
                    {
                        reply ("closed");
                    }
                    else
                    {
                        lastSize = window->getLocalBounds();
                        window->releaseEmbeddedClients();
                        juce::MessageManager::callAsync ([&, closing = window.release()]
                        {
                            delete closing;
                            reply ("closed");
                        });
                    }
                }
                else if (command == "reopen")
                {
                    if (window != nullptr && window->getEditor() == nullptr)
                    {
                        reply ("the empty window is open: close it first");
                        return;
                    }

                    open();
                    reply ("open " + windowId());
                }
                else if (command == "empty")
                {
                    // What the host's own window costs, for bench/editor_idle.py to tell apart.
                    openEmpty();

                    if (window == nullptr)
                        reply ("no editor has been shown to size the empty window by");
                    else
                        reply ((window->getEditor() != nullptr ? "open " : "empty ") + windowId());
                }
                else if (command == "quit")
                {
                    finish();
                    reply ("bye");
                }
                else
                {
                    reply ("unknown command: " + command);
                }
            });

            if (command == "quit")
                return;
        }

        juce::MessageManager::callAsync (finish);
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    window.reset();
    audio.stopThread (2000);
    reader.join();
    instance.releaseResources();
    return 0;
}
