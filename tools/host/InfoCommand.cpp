/*
 * Loads the configured effect and reports what a host can learn of it: description fields, MIDI
 * and editor flags, buses with their layouts, parameters with current and default text, program
 * names, latency and tail. The report is first built as one juce::var tree. It is then printed
 * either as JSON or as aligned text, and the text form reads the bus and parameter lists back from
 * that tree. The state command also uses describeParameters and printParameters, so their keys are
 * shared. Afterwards resources are released and any requested state file is written, and that
 * write decides the exit code.
 */
#include "Commands.h"

bool saveStateIfAsked (juce::AudioPluginInstance& instance, const juce::File& file);

namespace
{
    juce::var describeBuses (juce::AudioPluginInstance& instance, bool isInput)
    {
        juce::Array<juce::var> buses;

        // Buses are walked by index on the chosen side. Each entry becomes a DynamicObject owned
        // by its var, so nothing here needs deleting.
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            auto* bus = instance.getBus (isInput, i);
            auto* object = new juce::DynamicObject();
            object->setProperty ("name", bus->getName());
            // The text report prints this layout description after the bus name, not the channel
            // count.
            object->setProperty ("channels", bus->getCurrentLayout().getDescription());
            object->setProperty ("numChannels", bus->getNumberOfChannels());
            object->setProperty ("enabled", bus->isEnabled());
            buses.add (juce::var (object));
        }

        return buses;
    }
}

juce::var describeParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::var> list;
    auto* bypass = instance.getBypassParameter();

    for (auto* parameter : instance.getParameters())
    {
        auto* object = new juce::DynamicObject();
        // Only parameters exposed through the hosting wrapper carry a string ID; the others get an
        // empty id.
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

        object->setProperty ("index", parameter->getParameterIndex());
        object->setProperty ("id", hosted != nullptr ? hosted->getParameterID() : juce::String());
        object->setProperty ("name", parameter->getName (1024));
        object->setProperty ("default", parameter->getDefaultValue());
        // The default text comes from formatting the normalised default, so it is in the same
        // units as the current text.
        object->setProperty ("defaultText", parameter->getText (parameter->getDefaultValue(), 1024));
        object->setProperty ("value", parameter->getValue());
        object->setProperty ("text", parameter->getCurrentValueAsText());
        object->setProperty ("label", parameter->getLabel());
        object->setProperty ("steps", parameter->getNumSteps());
        object->setProperty ("automatable", parameter->isAutomatable());
        // This is a pointer comparison. When the effect has no bypass parameter, bypass is null
        // and every entry is false.
        object->setProperty ("isBypass", parameter == bypass);
        list.add (juce::var (object));
    }

    return list;
}

void printParameters (const juce::var& parameters)
{
    // Expects the array made by describeParameters. The value and default are each joined with the
    // label and trimmed, so an empty label leaves no trailing space. Index 3 prints as " 3".
    for (const auto& p : *parameters.getArray())
        std::cout << "  " << juce::String (static_cast<int> (p["index"])).paddedLeft (' ', 2)
                  << "  " << p["name"].toString().paddedRight (' ', 22)
                  << " " << (p["text"].toString() + " " + p["label"].toString()).trim().paddedRight (' ', 14)
                  << " default " << (p["defaultText"].toString() + " " + p["label"].toString()).trim()
                  << (static_cast<bool> (p["isBypass"]) ? "  [bypass]" : "") << "\n";
}

int runInfo (const HostOptions& options)
{
    auto plugin = loadConfigured (options);
    // A null plugin means loading or configuration failed; that maps to exit code 1.
    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->instance();

    const auto& d = plugin->description();
    auto* info = new juce::DynamicObject();
    info->setProperty ("vendor", d.manufacturerName);
    info->setProperty ("name", d.name);
    info->setProperty ("version", d.version);
    info->setProperty ("category", d.category);
    info->setProperty ("format", d.pluginFormatName);
    info->setProperty ("isInstrument", d.isInstrument);
    info->setProperty ("acceptsMidi", instance.acceptsMidi());
    info->setProperty ("producesMidi", instance.producesMidi());
    info->setProperty ("hasEditor", instance.hasEditor());
    info->setProperty ("inputs", describeBuses (instance, true));
    info->setProperty ("outputs", describeBuses (instance, false));
    info->setProperty ("parameters", describeParameters (instance));

    juce::Array<juce::var> programs;
    for (int i = 0; i < instance.getNumPrograms(); ++i)
        programs.add (instance.getProgramName (i));

    info->setProperty ("programs", programs);
    info->setProperty ("currentProgram", instance.getCurrentProgram());
    info->setProperty ("latency", instance.getLatencySamples());
    info->setProperty ("tail", instance.getTailLengthSeconds());
    // This is the rate requested in the options, since this command reads no input that could
    // change it.
    info->setProperty ("sampleRate", options.sampleRate);

    const juce::var result (info);

    if (options.json)
    {
        std::cout << juce::JSON::toString (result) << "\n";
    }
    else
    {
        std::cout << d.name << " " << d.version << " by " << d.manufacturerName << " (" << d.pluginFormatName
                  << ", " << d.category << ")\n"
                  << "Latency " << instance.getLatencySamples() << " samples at " << options.sampleRate
                  << " Hz, tail " << instance.getTailLengthSeconds() << " s\n";

        // Bus lines are read back from result rather than queried again, so the text and JSON
        // forms describe the same snapshot.
        for (auto isInput : { true, false })
            for (const auto& bus : *result[isInput ? "inputs" : "outputs"].getArray())
                std::cout << (isInput ? "Input bus  " : "Output bus ") << bus["name"].toString() << ": "
                          << bus["channels"].toString() << "\n";

        std::cout << "Parameters:\n";
        printParameters (result["parameters"]);
        std::cout << "Programs (" << programs.size() << "):\n";
        for (int i = 0; i < programs.size(); ++i)
            std::cout << "  " << juce::String (i).paddedLeft (' ', 2) << "  " << programs[i].toString() << "\n";
    }

    // Resources are released before the state is saved. The exit code is 0 only when
    // saveStateIfAsked succeeds.
    instance.releaseResources();
    return saveStateIfAsked (instance, options.saveStateFile) ? 0 : 1;
}
