/*
 * Loads a VST3 bundle's shared library and plays host to its audio-effect class in two scenarios:
 * program changes made through the program parameter, and a saved project reopened in two orders.
 * Module opens the library and finds the class once. Instance assembles component, processor and
 * controller, installs a Recorder as the component handler, and keeps the host's own view of every
 * parameter. edit queues a change for the next block; process runs a silent block and folds the
 * processor's output changes and the controller's reports back into the view; settle repeats
 * process until reports stop. The module's actual values are read through a second instance
 * restored from the component state alone, then compared with the view.
 */
#include "Validation.h"

// Before the framework's header, which undefines the SDK's helper macros.
#include <public.sdk/source/vst/hosting/hostclasses.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <thread>

/*  A host written directly against the VST3 interfaces (no framework hosting in
    between), doing what a DAW does with programs: it sets the program parameter
    on the controller and in the next process call, takes every edit and restart
    request the controller reports through its own IComponentHandler, applies the
    processor's output parameter changes to its view and hands them back to the
    controller, and restores a project in a DAW's order. */
namespace validation
{

namespace
{
    using namespace Steinberg;

    // Used both in the processing setup and for every block that process() runs.
    constexpr int blockSize = 256;
    constexpr double sampleRate = 48000.0;
    // Normalized values closer than this count as equal in every comparison of views.
    constexpr double tolerance = 1.0e-6;

    bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

    // Points are kept in insertion order, with no sorting and no merging of equal offsets.
    class ParamQueue final : public Vst::IParamValueQueue
    {
    public:
        explicit ParamQueue (Vst::ParamID idIn) : id (idIn) {}

        Vst::ParamID PLUGIN_API getParameterId() override    { return id; }
        int32 PLUGIN_API getPointCount() override            { return static_cast<int32> (points.size()); }

        tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
        {
            // An out-of-range index returns kResultFalse and leaves offset and value untouched.
            if (index < 0 || index >= getPointCount())
                return kResultFalse;

            offset = points[(size_t) index].first;
            value = points[(size_t) index].second;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
        {
            // The new point's index is its position at the end of the list.
            index = getPointCount();
            points.emplace_back (offset, value);
            return kResultTrue;
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            *obj = sameIid (queried, Vst::IParamValueQueue::iid) || sameIid (queried, FUnknown::iid) ? this : nullptr;
            return *obj != nullptr ? kResultOk : kNoInterface;
        }

        // The reference count is fixed: queues live inside ParamChanges and are never deleted
        // through release().
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        Vst::ParamID id;
        std::vector<std::pair<int32, Vst::ParamValue>> points;
    };

    class ParamChanges final : public Vst::IParameterChanges
    {
    public:
        int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            // One queue per id: a second change to the same id in one block adds a point to the
            // existing queue.
            for (size_t i = 0; i < queues.size(); ++i)
                if (queues[i].id == id)
                    return &queues[(size_t) (index = (int32) i)];

            index = getParameterCount();
            // A deque keeps the pointers it has already handed out valid when it grows.
            return &queues.emplace_back (id);
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            *obj = sameIid (queried, Vst::IParameterChanges::iid) || sameIid (queried, FUnknown::iid) ? this : nullptr;
            return *obj != nullptr ? kResultOk : kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        // Every point goes at offset 0, so all changes apply from the start of the next block.
        void add (Vst::ParamID id, double value)
        {
            int32 index = 0;
            addParameterData (id, index)->addPoint (0, value, index);
        }

        std::deque<ParamQueue> queues;
    };

    /** What the controller reports to the host, from whichever thread it reports it. */
    class Recorder final : public Vst::IComponentHandler
    {
    public:
        // Gesture boundaries are accepted and ignored; only values and restart flags are recorded.
        tresult PLUGIN_API beginEdit (Vst::ParamID) override  { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override    { return kResultOk; }

        // Can be called from any thread, so the list is guarded by the mutex that take() also
        // locks.
        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            edits.emplace_back (id, value);
            return kResultOk;
        }

        // Compares against the thread marked by HostCall to count requests made during the host's
        // own call.
        tresult PLUGIN_API restartComponent (int32 flags) override
        {
            // A DAW holds a lock of its own around its calls into the module and
            // takes it again to restart: asked from inside such a call, it waits for ever.
            if (std::this_thread::get_id() == callingThread.load())
                ++restartsInsideHostCalls;

            // Flags accumulate by OR until take() collects and clears them.
            const std::lock_guard<std::mutex> lock (mutex);
            restartFlags |= flags;
            return kResultOk;
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            *obj = sameIid (queried, Vst::IComponentHandler::iid) || sameIid (queried, FUnknown::iid) ? this : nullptr;
            return *obj != nullptr ? kResultOk : kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        /** Takes what arrived since the last call. */
        void take (std::vector<std::pair<Vst::ParamID, double>>& editsOut, int32& flagsOut)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // After the swap, edits holds whatever editsOut held before, and clear() drops it.
            editsOut.swap (edits);
            edits.clear();
            // Returns the flags accumulated so far and resets them to zero, all under the lock.
            flagsOut = std::exchange (restartFlags, 0);
        }

        /** Marks the thread as inside a call of the host's into the module while it lives. */
        struct HostCall
        {
            // When HostCall is destroyed, callingThread goes back to the default id, which matches
            // no thread, so no restart is counted outside a host call.
            explicit HostCall (Recorder& r) : recorder (r)  { recorder.callingThread = std::this_thread::get_id(); }
            ~HostCall()                                    { recorder.callingThread = std::thread::id(); }
            Recorder& recorder;
        };

        // Atomic because restartComponent may update it from another thread.
        std::atomic<int> restartsInsideHostCalls { 0 };

    private:
        std::mutex mutex;
        std::vector<std::pair<Vst::ParamID, double>> edits;
        int32 restartFlags = 0;
        // Atomic because it is written on the host's thread and read from whichever thread calls
        // restartComponent.
        std::atomic<std::thread::id> callingThread {};
    };

    // Reads the null-terminated UTF-16 text of a String128 into a juce::String.
    juce::String toJuce (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // Copies all of the stream's bytes, whatever its current position.
    juce::MemoryBlock readStream (Steinberg::MemoryStream& stream)
    {
        return { stream.getData(), static_cast<size_t> (stream.getSize()) };
    }

    /** The module's shared library and its factory, opened once for the group. */
    struct Module
    {
        // Looks only in the bundle's Contents/x86_64-linux folder and takes the first .so found.
        // It runs ModuleEntry and keeps the factory, then takes the first class whose category is
        // an audio effect.
        bool open (const juce::File& bundle, juce::String& error)
        {
            const auto fail = [&error] (const juce::String& why) { error = why; return false; };
            const auto libraries = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                                         .findChildFiles (juce::File::findFiles, false, "*.so");

            if (libraries.isEmpty())
                return fail ("no shared library in " + bundle.getFullPathName());

            // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than
            // during a later call.
            handle = dlopen (libraries.getFirst().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return fail (dlerror());

            using Entry = bool (*) (void*);
            using GetFactory = IPluginFactory* (PLUGIN_API*) ();

            // A missing ModuleEntry and one that returns false give the same error.
            if (auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")); entry == nullptr || ! entry (handle))
                return fail ("ModuleEntry failed");

            // owned() takes over the reference that GetPluginFactory returns, without adding one.
            if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
                factory = owned (getFactory());

            if (factory == nullptr)
                return fail ("no plug-in factory");

            // Classes are checked in factory order; later audio effect classes are not considered.
            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info;
                if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy (componentClass, info.cid, sizeof (TUID));
                    return true;
                }
            }

            return fail ("no audio effect class");
        }

        void* handle = nullptr;
        IPtr<IPluginFactory> factory;
        TUID componentClass {};
        // Every Module shares the same host context object.
        Vst::HostApplication* hostContext = sharedHostContext();

    private:
        // As a DAW's: one for the process, never deleted, since the module may keep
        // a reference to it beyond our last instance.
        static Vst::HostApplication* sharedHostContext()
        {
            // A function-local static is created once, on first use, even if several threads ask
            // at the same time.
            static auto* const context = new Vst::HostApplication();
            return context;
        }
    };

    /** One instance as a DAW holds it: component, processor, controller and the host's own view of every parameter. */
    class Instance
    {
    public:
        // Follows the SDK host sequence: the component, then its controller, the connection points
        // and the handler. The controller then gets the component's state, after which the
        // parameters are read and the buses, processing setup and activation follow. Each failure
        // returns the false that report.expect gives back. close() undoes what was reached.
        bool open (Module& module, Report& report)
        {
            void* object = nullptr;

            if (module.factory->createInstance (module.componentClass, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
                return report.expect (false, "the factory creates no component");

            component = owned (static_cast<Vst::IComponent*> (object));
            // The controller class can only be asked for after the component is initialized.
            component->initialize (module.hostContext);

            TUID controllerClass;
            object = nullptr;

            if (component->getControllerClassId (controllerClass) != kResultOk
                || module.factory->createInstance (controllerClass, Vst::IEditController::iid, &object) != kResultOk
                || object == nullptr)
                return report.expect (false, "the factory creates no controller");

            controller = owned (static_cast<Vst::IEditController*> (object));
            controller->initialize (module.hostContext);
            // The processor interface is queried from the component object itself.
            processor = FUnknownPtr<Vst::IAudioProcessor> (component);

            FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
            // The two sides are linked only if both expose a connection point, and then in both
            // directions.
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }

            controller->setComponentHandler (&recorder);

            // The controller starts from the component's state, as the SDK asks of a host.
            Steinberg::MemoryStream initial;
            component->getState (&initial);
            // getState leaves the stream at its end, so it is rewound before the controller reads
            // it.
            initial.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&initial);

            // ids keeps the controller's order, which firstDifference follows; if several
            // parameters carry the program-change flag, the last one wins.
            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info {};
                controller->getParameterInfo (i, info);
                ids.push_back (info.id);
                titles[info.id] = toJuce (info.title);
                view[info.id] = controller->getParamNormalized (info.id);

                if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                {
                    programId = info.id;
                    programSteps = info.stepCount;
                }
            }

            Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo, stereoOut = Vst::SpeakerArr::kStereo;
            // One stereo bus in each direction.
            processor->setBusArrangements (&stereo, 1, &stereoOut, 1);
            component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

            // 32-bit float samples in realtime mode, with at most blockSize samples per call at
            // sampleRate.
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
            processor->setupProcessing (setup);
            component->setActive (true);
            processor->setProcessing (true);
            // Even when this fails, the instance is fully active, and close() tears it down.
            return report.expect (programId != Vst::kNoParamId, "the controller has no program-change parameter");
        }

        // Undoes open() in reverse order. A second call does nothing because component is null by
        // then, and the destructor relies on this.
        void close()
        {
            if (component == nullptr)
                return;

            processor->setProcessing (false);
            component->setActive (false);

            FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }

            // The handler is removed before terminate, so the controller stops reporting to the
            // Recorder before it shuts down.
            controller->setComponentHandler (nullptr);
            controller->terminate();
            component->terminate();
            processor = nullptr;
            controller = nullptr;
            component = nullptr;
        }

        ~Instance() { close(); }

        /** Restart requests that came on the host's thread from inside its setting of a parameter. */
        int restartsInsideEdits() const   { return recorder.restartsInsideHostCalls.load(); }

        /** The host moves a parameter: the controller at once, the processor with the next block. */
        void edit (Vst::ParamID id, double value)
        {
            // Lives until the function returns, so a restart the controller asks for during
            // setParamNormalized is counted.
            const Recorder::HostCall call (recorder);
            controller->setParamNormalized (id, value);
            input.add (id, value);
            view[id] = value;
        }

        // For example, with 7 steps, index 3 gives 3/7 ≈ 0.4286; with no steps, every index gives
        // 0.
        double programValue (int index) const   { return programSteps > 0 ? (double) index / (double) programSteps : 0.0; }

        // Searches every program list and returns the index within the first list that has the
        // name. Returns -1 if no list has it or the controller has no unit info.
        int programNamed (const juce::String& name)
        {
            FUnknownPtr<Vst::IUnitInfo> units (controller);

            if (units != nullptr)
            {
                for (int32 list = 0; list < units->getProgramListCount(); ++list)
                {
                    Vst::ProgramListInfo info {};
                    units->getProgramListInfo (list, info);

                    for (int32 i = 0; i < info.programCount; ++i)
                    {
                        Vst::String128 programName {};
                        if (units->getProgramName (info.id, i, programName) == kResultOk && toJuce (programName) == name)
                            return i;
                    }
                }
            }

            return -1;
        }

        /** One block, then what a DAW does with what came back. */
        void process()
        {
            // The input is silence; only the parameter traffic matters here.
            std::vector<float> left ((size_t) blockSize, 0.0f), right ((size_t) blockSize, 0.0f);
            std::vector<float> outLeft ((size_t) blockSize), outRight ((size_t) blockSize);
            float* ins[] { left.data(), right.data() };
            float* outs[] { outLeft.data(), outRight.data() };

            Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = 2;
            inBus.channelBuffers32 = ins;
            outBus.numChannels = 2;
            outBus.channelBuffers32 = outs;

            // A fresh output list for each block, so only this block's reports are read back.
            ParamChanges output;
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            data.inputParameterChanges = &input;
            data.outputParameterChanges = &output;

            processor->process (data);
            // Cleared after the call, so each queued change reaches the processor exactly once.
            input.queues.clear();

            // The processor's reports become the host's view and go to the controller.
            for (auto& queue : output.queues)
            {
                if (queue.points.empty())
                    continue;

                // Counts queues that carried points, which is how settle() tells whether anything
                // arrived.
                ++reports;
                // Only the last point of each queue is taken as the parameter's new value.
                view[queue.id] = queue.points.back().second;
                controller->setParamNormalized (queue.id, queue.points.back().second);
            }

            // Controller edits collected here go into input and reach the processor with the next
            // block.
            takeControllerReports();
        }

        /** Blocks and controller reports until nothing new has come for a while: the
            module may finish a host's request on its own message thread. */
        void settle()
        {
            // Stops after 200 ms without a new report, or after 3 s in all. For example, reports
            // arriving every 100 ms keep it going until the 3 s deadline; with none at all it
            // returns after about 200 ms.
            const auto deadline = juce::Time::getMillisecondCounter() + 3000;
            auto lastActivity = juce::Time::getMillisecondCounter();

            while (juce::Time::getMillisecondCounter() < deadline
                   && juce::Time::getMillisecondCounter() - lastActivity < 200)
            {
                const auto before = reports;
                process();

                if (reports != before)
                    lastActivity = juce::Time::getMillisecondCounter();

                juce::Thread::sleep (2);
            }
        }

        juce::MemoryBlock componentState()
        {
            Steinberg::MemoryStream stream;
            component->getState (&stream);
            return readStream (stream);
        }

        juce::MemoryBlock controllerState()
        {
            Steinberg::MemoryStream stream;
            controller->getState (&stream);
            return readStream (stream);
        }

        void setComponentState (const juce::MemoryBlock& state)
        {
            // The const_cast is needed only because the stream constructor takes a non-const
            // pointer.
            Steinberg::MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
            component->setState (&stream);
            // Rewound so the controller reads the same bytes from the start after the component
            // has read them.
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&stream);
        }

        void setControllerState (const juce::MemoryBlock& state)
        {
            Steinberg::MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
            // Only the controller's own state; component state goes through setComponentState.
            controller->setState (&stream);
        }

        /** The first parameter on which two views differ, or nothing. */
        juce::String firstDifference (const std::map<Vst::ParamID, double>& expected, const std::map<Vst::ParamID, double>& actual) const
        {
            for (auto id : ids)
            {
                // A missing value counts as -1, which differs from any normalized value, so an id
                // present in only one map is reported.
                const auto e = expected.count (id) != 0 ? expected.at (id) : -1.0;
                const auto a = actual.count (id) != 0 ? actual.at (id) : -1.0;

                if (std::abs (e - a) > tolerance)
                    return "\"" + titles.at (id) + "\" is " + juce::String (a, 4) + ", expected " + juce::String (e, 4);
            }

            return {};
        }

        std::map<Vst::ParamID, double> controllerValues() const
        {
            std::map<Vst::ParamID, double> values;
            for (auto id : ids)
                values[id] = controller->getParamNormalized (id);
            return values;
        }

        // Walks titles in ascending id order and returns the first match, or kNoParamId.
        Vst::ParamID idTitled (const juce::String& title) const
        {
            for (const auto& [id, name] : titles)
                if (name == title)
                    return id;

            return Vst::kNoParamId;
        }

        // Updated by edit(), by the processor's output changes and by the controller's reports, in
        // that order within a block.
        std::map<Vst::ParamID, double> view;
        Vst::ParamID programId = Vst::kNoParamId;

    private:
        void takeControllerReports()
        {
            // Collected under the Recorder's lock, then handled without it.
            std::vector<std::pair<Vst::ParamID, double>> edits;
            int32 flags = 0;
            recorder.take (edits, flags);

            // An edit is the controller telling the host of a new value; the host passes it on to the processor.
            for (const auto& [id, value] : edits)
            {
                ++reports;
                view[id] = value;
                input.add (id, value);
            }

            // Every value may have changed: the host reads them all again.
            if ((flags & Vst::kParamValuesChanged) != 0)
            {
                // Counted once for the reread, whatever number of values it changes.
                ++reports;

                for (auto id : ids)
                {
                    const auto value = controller->getParamNormalized (id);

                    // Only values that differ from the view are re-sent to the processor.
                    if (std::abs (value - view[id]) > tolerance)
                    {
                        view[id] = value;
                        input.add (id, value);
                    }
                }
            }
        }

        IPtr<Vst::IComponent> component;
        IPtr<Vst::IAudioProcessor> processor;
        IPtr<Vst::IEditController> controller;
        Recorder recorder;
        ParamChanges input;
        std::vector<Vst::ParamID> ids;
        std::map<Vst::ParamID, juce::String> titles;
        int32 programSteps = 0;
        // Grows with every processor report, controller edit and reread; settle() watches it for
        // change.
        juce::int64 reports = 0;
    };

    /** What the module holds, read through a fresh instance restored from its component state alone. */
    std::map<Vst::ParamID, double> moduleValues (Module& module, Instance& instance, Report& report)
    {
        // A second instance from the same module; if its open fails, the empty map makes every
        // comparison report a difference.
        Instance reader;
        if (! reader.open (module, report))
            return {};

        // Only the component state is applied, so the values read back come from the module's own
        // stored state.
        reader.setComponentState (instance.componentState());
        return reader.controllerValues();
    }

    void checkHostProgramChanges (Module& module, Report& report)
    {
        report.step ("program changes through the program parameter");

        Instance daw;
        if (! daw.open (module, report))
            return;

        // Looked up by title; the second case moves it in the same block as the program change.
        const auto low = daw.idTitled ("Low Gain");

        struct Case { const char* what; const char* program; bool withEdit; };

        // The cases run in order on one instance, so the third selects the program the second
        // already chose.
        for (const auto& c : { Case { "a program alone", "Snare Feathers", false },
                               Case { "a program and an edit in one block", "Jungle Smash", true },
                               Case { "the program already shown", "Jungle Smash", false } })
        {
            const auto index = daw.programNamed (c.program);
            // A program at index 0 is also rejected.
            if (! report.expect (index > 0, juce::String ("no program \"") + c.program + "\""))
                return;

            daw.edit (daw.programId, daw.programValue (index));
            if (c.withEdit)
                daw.edit (low, 0.2529);

            daw.settle();

            // Compares the view the host built up against what a fresh instance reads from the
            // component state.
            const auto difference = daw.firstDifference (moduleValues (module, daw, report), daw.view);
            report.expect (difference.isEmpty(), juce::String (c.what) + ": the host's view drifted from the module's: " + difference);
            // The counter is cumulative, so once a restart is counted, this expectation fails for
            // every later case too.
            report.expect (daw.restartsInsideEdits() == 0,
                           juce::String (c.what) + ": the controller asked the host to restart from inside the host's own "
                               "parameter change; a host holding its lock there waits for ever");
            report.expect (daw.firstDifference (daw.view, daw.controllerValues()).isEmpty(),
                           juce::String (c.what) + ": the controller reports other values than the host was told: "
                               + daw.firstDifference (daw.view, daw.controllerValues()));
        }
    }

    void checkProjectReopening (Module& module, Report& report)
    {
        report.step ("a project saved after a program change and edits, reopened in a DAW's order");

        Instance saving;
        if (! saving.open (module, report))
            return;

        // Saves after a program change, a settle, two edits and another settle, then reopens in
        // each of the two orders.
        const auto program = saving.programNamed ("Snare Feathers");
        if (! report.expect (program > 0, "no program \"Snare Feathers\""))
            return;

        saving.edit (saving.programId, saving.programValue (program));
        saving.settle();
        saving.edit (saving.idTitled ("Low Gain"), 0.73);
        saving.edit (saving.idTitled ("Drive"), 0.61);
        saving.settle();

        // Component state, controller state and host view are all captured before the saving
        // instance is closed.
        const auto savedComponent = saving.componentState();
        const auto savedController = saving.controllerState();
        const auto savedView = saving.view;
        // Closed before any reopening, so the reopened instances do not run alongside it.
        saving.close();

        enum class Order { programThenState, stateThenProgram };
        struct Case { const char* what; Order order; };

        for (const auto& c : { Case { "program parameter first, then the state", Order::programThenState },
                               Case { "the state, then the program parameter re-sent", Order::stateThenProgram } })
        {
            Instance reopened;
            if (! reopened.open (module, report))
                return;

            // The project's parameter values, the program parameter among them.
            const auto resendSavedValues = [&]
            {
                // Sends every saved parameter, the program among them, in ascending id order; the
                // processor gets them with the next block.
                for (const auto& [id, value] : savedView)
                    reopened.edit (id, value);
            };

            if (c.order == Order::programThenState)
                resendSavedValues();

            // Sets the component state on both the component and the controller, before the
            // controller's own state.
            reopened.setComponentState (savedComponent);
            reopened.setControllerState (savedController);

            if (c.order == Order::stateThenProgram)
                resendSavedValues();

            // Delivers the queued edits and lets the module finish any follow-up changes.
            reopened.settle();

            // The state bytes must match exactly; on a mismatch, the message names the first
            // parameter whose value differs.
            report.expect (reopened.componentState() == savedComponent,
                           juce::String (c.what) + ": the reopened module saves another state: "
                               + reopened.firstDifference (savedView, moduleValues (module, reopened, report)));
            report.expect (reopened.firstDifference (savedView, reopened.view).isEmpty(),
                           juce::String (c.what) + ": the host's view after reopening: " + reopened.firstDifference (savedView, reopened.view));
        }
    }
}

// The module is opened once and both checks use it; each check creates its own instances from its
// factory.
void checkPrograms (const Options& options, Report& report)
{
    Module module;
    juce::String error;

    if (! module.open (options.bundle, error))
    {
        report.fail ("cannot open " + options.bundle.getFullPathName() + " as a VST3 module: " + error);
        return;
    }

    checkHostProgramChanges (module, report);
    checkProjectReopening (module, report);
}

} // namespace validation
