/*
 * Checks what an effect states about itself: its description and bus layouts, its parameters and
 * their text conversions, its programs, its latency and tail across sample rates, and what its
 * VST3 factory, component and controller report when used directly. checkIdentity runs these steps
 * on one session. The direct check loads the module binary again, walks the factory's classes and
 * creates a second component and controller with a minimal host application. It connects them,
 * compares parameters and the program list with the hosting, then disconnects, terminates and
 * releases everything in reverse order.
 */
#include "Validation.h"
#include "common/ExactlyEqual.h"

// Takes only the VST3 interface declarations from JUCE's VST3 header wrapper.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <dlfcn.h>
#include <set>

namespace validation
{

namespace
{
    using namespace Steinberg;

    // The latency the effect must report at every sample rate, in samples.
    constexpr int promisedLatency = 112;
    // The tail the effect must report at every sample rate, in seconds.
    constexpr double promisedTailSeconds = 1.0;

    // Vst::String128 is a 128-element UTF-16 array; the text is read up to its terminating zero.
    juce::String fromString128 (const Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    juce::String describe (juce::AudioProcessorParameter* parameter)
    {
        return "\"" + parameter->getName (1024) + "\"";
    }

    /** Just enough of a host application for a component and a controller to initialise. */
    class MinimalHostApplication final : public Vst::IHostApplication
    {
    public:
        // Writes at most sizeof (String128) bytes, the size of the caller's array.
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const juce::String text ("tamberlin-host validate");
            text.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (name), sizeof (Vst::String128));
            return kResultOk;
        }

        // Component and controller cannot create host objects through this host; the out pointer
        // is cleared as the interface expects.
        tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
        {
            *object = nullptr;
            return kNotImplemented;
        }

        // Answers only FUnknown and IHostApplication, handing out this object for both.
        tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
        {
            if (FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid) || FUnknownPrivate::iidEqual (interfaceId, Vst::IHostApplication::iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // Fixed counts: the object lives on the stack of checkFactoryAndController and outlasts
        // the component and controller made there, so reference counting never frees it.
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }
    };

    // The first shared object directly inside the bundle's Contents/x86_64-linux folder, or a
    // default File when there is none; subfolders are not searched.
    juce::File moduleBinary (const juce::File& bundle)
    {
        const auto files = bundle.getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so");
        return files.isEmpty() ? juce::File() : files.getFirst();
    }

    /** What the module's factory and a freshly made component and controller say
        directly, without the framework's hosting in between: the hosting keeps only
        one bypass parameter and hides the parameter flags. */
    void checkFactoryAndController (const Options& options, Session& session, Report& report)
    {
        report.step ("factory and controller, directly");

        const auto binary = moduleBinary (options.bundle);
        if (! report.expect (binary.existsAsFile(), "no module binary in " + options.bundle.getFullPathName() + "/Contents/x86_64-linux"))
            return;

        // Already loaded by the hosting: this only takes another reference.
        auto* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (! report.expect (handle != nullptr, "dlopen failed: " + juce::String (dlerror())))
            return;

        using GetFactory = IPluginFactory* (PLUGIN_API*) ();
        // GetPluginFactory is the module's VST3 entry point; a missing symbol and a null factory
        // fail the same way.
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        auto* factory = getFactory != nullptr ? getFactory() : nullptr;

        // Every exit from here on closes the handle, and once the classes are counted also
        // releases the factory.
        if (! report.expect (factory != nullptr, "the module exports no working GetPluginFactory"))
        {
            dlclose (handle);
            return;
        }

        PFactoryInfo factoryInfo;
        report.expect (factory->getFactoryInfo (&factoryInfo) == kResultOk && std::strlen (factoryInfo.vendor) > 0,
                       "the factory names no vendor");

        std::set<juce::String> classIds;
        TUID componentId {};
        int audioClasses = 0;

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (! report.expect (factory->getClassInfo (i, &info) == kResultOk, "getClassInfo (" + juce::String (i) + ") failed"))
                continue;

            // A TUID is 16 bytes, so the hex ID has 32 digits and is compared against 32 zeros to
            // catch an unset ID.
            const auto id = juce::String::toHexString (info.cid, sizeof (TUID), 0);
            report.expect (classIds.insert (id).second, "class ID " + id + " is used twice");
            report.expect (id != juce::String::repeatedString ("0", 32), "a class has an all-zero ID");

            // Keeps the audio effect's class ID for creating the component; it is used only when
            // exactly one such class exists, which the check below requires.
            if (juce::String (info.category) == kVstAudioEffectClass)
            {
                ++audioClasses;
                std::memcpy (componentId, info.cid, sizeof (TUID));
                report.expect (juce::String (info.name) == session.loaded().description().name,
                               "the factory's class name \"" + juce::String (info.name) + "\" differs from the hosting's");
            }
        }

        report.count ("factory classes", factory->countClasses());

        if (! report.expect (audioClasses == 1, "the factory offers " + juce::String (audioClasses) + " audio effect classes, not one"))
        {
            factory->release();
            dlclose (handle);
            return;
        }

        MinimalHostApplication hostApplication;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;

        // Creates a second component beside the hosting's own; the controller is created only if
        // this component initialises and names a controller class.
        if (factory->createInstance (componentId, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) == kResultOk
            && component != nullptr
            && component->initialize (&hostApplication) == kResultOk)
        {
            TUID controllerId {};
            if (report.expect (component->getControllerClassId (controllerId) == kResultOk, "the component names no controller class"))
            {
                // A controller class ID equal to the component's is rejected, so component and
                // controller must be separate classes.
                report.expect (std::memcmp (controllerId, componentId, sizeof (TUID)) != 0, "component and controller share a class ID");
                factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
            }
        }
        else
        {
            report.fail ("a second component could not be created and initialised");
        }

        if (controller != nullptr && controller->initialize (&hostApplication) == kResultOk)
        {
            // Connects both ways, as a host does, so component and controller can exchange
            // messages before the parameter checks; if either lacks IConnectionPoint the query
            // gives null and nothing is connected.
            FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);

            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }

            std::set<Vst::ParamID> ids;
            std::set<juce::String> titles;
            int bypassFlags = 0, programFlags = 0, automatable = 0;
            const auto numParameters = controller->getParameterCount();

            for (int32 i = 0; i < numParameters; ++i)
            {
                Vst::ParameterInfo info {};
                if (! report.expect (controller->getParameterInfo (i, info) == kResultOk, "getParameterInfo (" + juce::String (i) + ") failed"))
                    continue;

                const auto title = fromString128 (info.title);
                report.expect (ids.insert (info.id).second, "parameter ID " + juce::String (info.id) + " is used twice");
                report.expect (title.isNotEmpty(), "parameter " + juce::String (i) + " has no title");
                report.expect (titles.insert (title).second, "two parameters are called \"" + title + "\"");
                report.expect (info.defaultNormalizedValue >= 0.0 && info.defaultNormalizedValue <= 1.0,
                               "\"" + title + "\" has a default outside 0..1");

                if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                {
                    ++bypassFlags;
                    report.expect (info.stepCount == 1, "the bypass parameter has " + juce::String (info.stepCount) + " steps, not 1");
                }

                // A program-change parameter needs one step fewer than there are programs, e.g. 8
                // programs give stepCount 7.
                if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
                {
                    ++programFlags;
                    report.expect (info.stepCount == session.instance().getNumPrograms() - 1,
                                   "the program-change parameter has " + juce::String (info.stepCount) + " steps for "
                                       + juce::String (session.instance().getNumPrograms()) + " programs");
                }
                else
                {
                    // Every parameter except the program change must sit at its declared default
                    // on a fresh controller, within 1e-6.
                    const auto value = controller->getParamNormalized (info.id);
                    report.expect (std::abs (value - info.defaultNormalizedValue) < 1.0e-6,
                                   "a fresh instance has \"" + title + "\" at " + juce::String (value) + ", not at its default "
                                       + juce::String (info.defaultNormalizedValue));
                }

                if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0)
                    ++automatable;
            }

            report.expect (bypassFlags == 1, juce::String (bypassFlags) + " parameters are flagged as the bypass, not one");
            // Exactly one program-change flag when there is more than one program, none otherwise.
            report.expect (programFlags == (session.instance().getNumPrograms() > 1 ? 1 : 0),
                           juce::String (programFlags) + " parameters are flagged as the program change");
            // The controller must expose exactly as many parameters as the hosting lists.
            report.expect (numParameters == session.instance().getParameters().size(),
                           "the controller has " + juce::String (numParameters) + " parameters, the hosting shows "
                               + juce::String (session.instance().getParameters().size()));
            report.count ("parameters", numParameters);
            report.count ("automatable", automatable);

            // The program list, as a host's preset browser reads it.
            FUnknownPtr<Vst::IUnitInfo> units (controller);

            // The expect is evaluated only when there are several programs, so a single-program
            // effect needs no IUnitInfo or program list.
            if (session.instance().getNumPrograms() > 1
                && report.expect (units != nullptr && units->getProgramListCount() == 1, "the controller offers no single program list"))
            {
                Vst::ProgramListInfo list {};
                units->getProgramListInfo (0, list);
                report.expect (list.programCount == session.instance().getNumPrograms(),
                               "the program list has " + juce::String (list.programCount) + " entries");
                report.note ("program list \"" + fromString128 (list.name) + "\" of " + juce::String (list.programCount) + " programs");

                for (int32 i = 0; i < list.programCount; ++i)
                {
                    Vst::String128 name {};
                    units->getProgramName (list.id, i, name);
                    report.expect (fromString128 (name) == session.instance().getProgramName (i),
                                   "program " + juce::String (i) + " is \"" + fromString128 (name) + "\" in the list and \""
                                       + session.instance().getProgramName (i) + "\" through the hosting");
                }
            }

            // Disconnects in the reverse order of connecting; the controller is then terminated
            // before the component.
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                controllerPoint->disconnect (componentPoint);
                componentPoint->disconnect (controllerPoint);
            }

            controller->terminate();
        }
        else if (component != nullptr)
        {
            report.fail ("the controller could not be created and initialised");
        }

        // Released even when its initialize failed, since createInstance handed out a reference.
        if (controller != nullptr)
            controller->release();

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        factory->release();
        dlclose (handle);
    }

    void checkDescriptionAndBuses (Session& session, Report& report)
    {
        report.step ("description and buses");

        const auto& d = session.loaded().description();
        report.expect (d.name.isNotEmpty() && d.manufacturerName.isNotEmpty() && d.version.isNotEmpty(),
                       "the description lacks a name, vendor or version");
        report.expect (d.uniqueId != 0, "the description has no unique ID");
        // The category string must contain "Fx" and the effect must not be flagged as an
        // instrument.
        report.expect (! d.isInstrument && d.category.contains ("Fx"), "an effect that is not listed as an effect: " + d.category);
        report.note (d.manufacturerName + " " + d.name + " " + d.version + ", " + d.category);

        auto& instance = session.instance();
        report.expect (instance.getBusCount (true) >= 1 && instance.getBusCount (false) >= 1, "no main input or output bus");

        using Set = juce::AudioChannelSet;
        const auto layout = [] (Set in, Set out)
        {
            juce::AudioProcessor::BusesLayout l;
            l.inputBuses.add (in);
            l.outputBuses.add (out);
            return l;
        };

        // Expected answers: stereo and mono-to-stereo accepted, stereo-to-mono and 5.1 refused; a
        // mismatch is reported as the opposite, e.g. a refused stereo layout reads "stereo in,
        // stereo out is refused".
        const struct { Set in, out; bool supported; const char* name; } layouts[] {
            { Set::stereo(), Set::stereo(), true, "stereo in, stereo out" },
            { Set::mono(), Set::stereo(), true, "mono in, stereo out" },
            { Set::stereo(), Set::mono(), false, "stereo in, mono out" },
            { Set::create5point1(), Set::create5point1(), false, "5.1 in and out" },
        };

        for (const auto& l : layouts)
            report.expect (instance.checkBusesLayoutSupported (layout (l.in, l.out)) == l.supported,
                           juce::String (l.name) + (l.supported ? " is refused" : " is accepted"));

        // By its message, configureBuses (false) brings back stereo buses; the later steps run on
        // this same session.
        report.expect (session.loaded().configureBuses (false), "stereo could not be restored after the layout checks");
    }

    void checkParameters (Session& session, Report& report)
    {
        report.step ("parameter IDs, names and the bypass");

        auto& instance = session.instance();
        std::set<juce::String> ids, names;

        for (auto* parameter : instance.getParameters())
        {
            // IDs come only through HostedAudioProcessorParameter; a parameter of another type
            // gets an empty ID and so fails the check.
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            const auto id = hosted != nullptr ? hosted->getParameterID() : juce::String();
            report.expect (id.isNotEmpty() && ids.insert (id).second, describe (parameter) + " has an empty or repeated ID " + id);
            report.expect (parameter->getName (1024).isNotEmpty(), "parameter " + juce::String (parameter->getParameterIndex()) + " has no name");
            report.expect (names.insert (parameter->getName (1024)).second, "two parameters are called " + describe (parameter));
        }

        if (report.expect (session.bypass != nullptr, "the host finds no bypass parameter"))
        {
            report.expect (instance.getParameters().contains (session.bypass), "the bypass parameter is not among the parameters");
            report.expect (session.bypass->getNumSteps() == 2, "the bypass parameter has " + juce::String (session.bypass->getNumSteps()) + " states");
            // A bypass default of exactly 0 means the effect is not bypassed when it starts.
            report.expect (quill::exactlyEqual (session.bypass->getDefaultValue(), 0.0f), "the effect starts bypassed");
        }

        // Text to value and back, as a host's parameter field does: the value read
        // back must show the same text and read back as itself, stay within the
        // text's precision, and land on a step for a stepped parameter.
        report.step ("text and value round trips");
        // Fixed seed, independent of --seed, so every run tries the same random values.
        juce::Random random (1234);
        int roundTrips = 0, changedTexts = 0;
        juce::String changedExample;

        for (auto* parameter : instance.getParameters())
        {
            const auto steps = parameter->getNumSteps();
            // Treated as stepped only when discrete with 2 to 1000 steps; anything else is checked
            // like a continuous value.
            const auto stepped = parameter->isDiscrete() && steps > 1 && steps <= 1000;
            std::vector<float> values { 0.0f, 1.0f, parameter->getDefaultValue() };

            for (int k = 0; k < 12; ++k)
                values.push_back (random.nextFloat());

            // Adds each step exactly, e.g. 5 steps give 0, 0.25, 0.5, 0.75 and 1.
            for (int k = 0; stepped && k < steps; ++k)
                values.push_back (static_cast<float> (k) / static_cast<float> (steps - 1));

            for (auto value : values)
            {
                const auto text = parameter->getText (value, 1024);
                const auto back = parameter->getValueForText (text);
                const auto again = parameter->getText (back, 1024);
                ++roundTrips;

                // The value read back from the text must be stable: its own text must read back as
                // exactly the same value. If not, the remaining checks for this value are skipped.
                if (! report.expect (text.isNotEmpty() && quill::exactlyEqual (parameter->getValueForText (again), back),
                                     describe (parameter) + " at " + juce::String (value) + " reads \"" + text
                                         + "\", which gives back " + juce::String (back) + " = \"" + again + "\", which gives "
                                         + juce::String (parameter->getValueForText (again))))
                    continue;

                // All changed texts are counted, but only the first is kept as the example.
                if (text != again && changedTexts++ == 0)
                    changedExample = describe (parameter) + " \"" + text + "\" comes back as \"" + again + "\"";

                if (stepped)
                {
                    // E.g. 5 steps and value 0.3: 0.3 × 4 = 1.2 is no exact step, so back only has
                    // to land on one, such as 0.25 (1.0); for value 0.5 (2.0), back must be 0.5
                    // itself.
                    const auto step = back * static_cast<float> (steps - 1);
                    const auto isStep = std::abs (step - std::round (step)) < 1.0e-4f;
                    const auto isExactStep = std::abs (value * static_cast<float> (steps - 1) - std::round (value * static_cast<float> (steps - 1))) < 1.0e-6f;

                    report.expect (isStep && (! isExactStep || std::abs (back - value) < 1.0e-6f),
                                   describe (parameter) + " at " + juce::String (value) + " \"" + text + "\" gives "
                                       + juce::String (back) + ", not its step");
                }
                else
                {
                    // Continuous parameters must come back within 0.01 of the value they started
                    // from.
                    report.expect (std::abs (back - value) < 0.01f,
                                   describe (parameter) + " at " + juce::String (value) + " \"" + text + "\" gives " + juce::String (back));
                }
            }

            // Values and texts no host should produce must still give something usable.
            for (auto value : extremeValues())
                (void) parameter->getText (value, 1024);

            // The framework's program-change parameter reads only program names and
            // leaves other text to the hosting's own fallback.
            if (parameter == session.program)
                continue;

            // Empty, malformed, infinite, NaN and overflowing texts must all map to a finite value
            // inside 0..1.
            for (const auto* text : { "", "abc", "1e999", "-1e999", "nan", "-nan", "inf", "-", "%", "9999999999999999999999" })
            {
                const auto back = parameter->getValueForText (text);
                report.expect (std::isfinite (back) && back >= 0.0f && back <= 1.0f,
                               describe (parameter) + " takes the text \"" + juce::String (text) + "\" as " + juce::String (back));
            }
        }

        if (changedTexts > 0)
            report.note (juce::String (changedTexts) + " texts read back differently though to the same value, e.g. " + changedExample);

        report.count ("text round trips", roundTrips);
    }

    void checkPrograms (Session& session, Report& report)
    {
        report.step ("programs");

        auto& instance = session.instance();
        const auto numPrograms = instance.getNumPrograms();
        std::set<juce::String> names;

        // Even an effect without presets must report at least one program.
        report.expect (numPrograms >= 1, "the effect reports " + juce::String (numPrograms) + " programs");

        for (int i = 0; i < numPrograms; ++i)
        {
            const auto name = instance.getProgramName (i);
            report.expect (name.isNotEmpty(), "program " + juce::String (i) + " has no name");
            report.expect (names.insert (name).second, "two programs are called \"" + name + "\"");
        }

        report.count ("programs", numPrograms);

        // Each program reaches the module: it then names that program as its preset.
        for (int i = numPrograms - 1; i >= 0 && numPrograms > 1; --i)
        {
            // Runs from the last program down, so program 0 is current when the loop ends; with a
            // single program it does not run. flush and settle come before the state is read back.
            instance.setCurrentProgram (i);
            session.flush();
            LoadedPlugin::settle (5);

            report.expect (instance.getCurrentProgram() == i,
                           "after choosing program " + juce::String (i) + " the host reads program " + juce::String (instance.getCurrentProgram()));

            const auto state = session.componentState();
            const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
            // The component state must parse as binary XML whose presetName attribute equals the
            // chosen program's name.
            report.expect (xml != nullptr && xml->getStringAttribute ("presetName") == instance.getProgramName (i),
                           "after choosing program " + juce::String (i) + " the module's state names \""
                               + (xml != nullptr ? xml->getStringAttribute ("presetName") : juce::String ("(no state)")) + "\"");
        }
    }

    void checkLatencyAndTail (Session& session, Report& report)
    {
        report.step ("latency and tail");

        // Includes the non-standard rate 1234.5678 Hz; each rate is prepared with 512-sample
        // blocks and released again before the next.
        for (auto rate : { 44100.0, 22050.0, 48000.0, 96000.0, 192000.0, 384000.0, 1234.5678 })
        {
            const auto latency = session.prepare (rate, 512, report);
            report.expect (latency == promisedLatency,
                           "the latency at " + juce::String (rate) + " Hz is " + juce::String (latency) + " samples, not "
                               + juce::String (promisedLatency));

            // The hosting reads the tail in samples and divides by the rate.
            const auto tail = session.instance().getTailLengthSeconds();
            // Allows one sample of rounding: about 0.0000227 s at 44100 Hz, about 0.00081 s at
            // 1234.5678 Hz.
            report.expect (std::abs (tail - promisedTailSeconds) <= 1.0 / rate + 1.0e-9,
                           "the tail at " + juce::String (rate) + " Hz is " + juce::String (tail) + " s");

            session.instance().releaseResources();
        }

        report.note ("latency " + juce::String (promisedLatency) + " samples, tail " + juce::String (promisedTailSeconds) + " s at every rate");
    }
}

void checkIdentity (const Options& options, Report& report)
{
    auto session = Session::open (options, report);
    if (session == nullptr)
        return;

    // Description and parameters come first; the direct factory check then compares against the
    // session's name, program count and parameter count.
    checkDescriptionAndBuses (*session, report);
    checkParameters (*session, report);
    checkFactoryAndController (options, *session, report);
    checkLatencyAndTail (*session, report);

    // The latency step leaves the instance released, so it is prepared again at 48000 Hz before
    // the program step and released after it.
    session->prepare (48000.0, 512, report);
    checkPrograms (*session, report);
    session->instance().releaseResources();
}

} // namespace validation
