/*
 * Entry point of the command-line host. main turns the arguments into strings and answers --help.
 * For the editor command it defines the window manager atoms before the framework starts. Once the
 * framework is initialised, validate is handed the raw arguments. Every other command is parsed
 * into HostOptions and dispatched. Exit codes are 0 for requested help, 1 for no arguments, 2 for
 * bad arguments or an unknown command, and otherwise the command's own result.
 */
#include "BareDisplay.h"
#include "Commands.h"

namespace
{
// A raw string literal, so it prints exactly as laid out.
const char* helpText = R"(tamberlin-host: a command-line VST3 host

Usage:
  tamberlin-host info   <bundle.vst3> [--json] [--rate Hz] [--block N]
  tamberlin-host render <bundle.vst3> --out out.wav (--in in.wav | --signal NAME) [options]
  tamberlin-host state  <bundle.vst3> [--load-state F] [--save-state F] [--set id=v ...] [--json]
  tamberlin-host editor <bundle.vst3> [--set id=v ...] [--program N] [--rate Hz] [--block N] [--open-after S]
  tamberlin-host validate <bundle.vst3> [--group G[,G...]] [--seed N] [--quick] [--timeout S] [--summary F]

Commands:
  info     print identity, buses, parameters, programs, latency and tail
  render   process a WAV file (or a generated signal) through the effect
  state    restore and/or save the effect's state, then print its parameters
  editor   open the effect's editor in a window while audio plays, then take
           commands on standard input, one per line, each answered with one
           line: params (the parameters as JSON), size (the window's size),
           window (its X window id), resize W H (as the host's window edges
           would), program N (the host's program change), close, reopen,
           empty (the host's window alone, with no editor in it), quit;
           --open-after S opens it S seconds after preparing the effect, as a
           user opens an editor some time after adding the effect
  validate run the validation battery, each group of checks in a child process:
           identity, matrix, automation, state, threads, programs, allocation;
           --quick runs a reduced processing matrix, --summary writes the
           summary to F

Options:
  --rate Hz            sample rate (render: defaults to the input file's rate)
  --block N            host block size (default 512)
  --mono               feed a mono input bus (output stays stereo)
  --set id=value       set a parameter before processing; id is the parameter ID
                       ("low") or its name ("Low Gain"); value is text in the
                       parameter's units ("6 dB", "Tube") or "@x" for normalised x
  --program N          choose host program N first
  --load-state FILE    restore a state saved with --save-state before processing
  --save-state FILE    save the state after processing
  --in FILE            input WAV file
  --signal NAME        generated input: sine:<Hz>, sweep, impulse, noise, silence, demo
  --seconds S          length of a generated signal (default 2)
  --level dB           level of a generated signal (default -6)
  --no-compensation    keep the effect's latency at the start of the output
  --no-tail            do not append the effect's tail
  --bits 16|24|32      render's sample format: 16- or 24-bit integer, or 32-bit
                       float (default 24)
  --json               machine-readable output
  --help               this text
)";

// args[0] is taken as the command without checking it, and args[1] as the bundle path resolved
// against the working directory. A repeated option keeps its last value, except --set, which
// accumulates.
bool parseArguments (const juce::StringArray& args, HostOptions& options, juce::String& command, juce::String& error)
{
    if (args.size() < 2)
    {
        error = "missing command or bundle";
        return false;
    }

    command = args[0];
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);

    for (int i = 2; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances i past the value only when one exists; an option at the end of the list reads
        // an empty string, so a trailing "--rate" gives 0 and fails the check below.
        auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };

        // Numbers are parsed leniently: "--rate abc" reads as 0 and is caught by the positivity
        // check, not here.
        if (arg == "--rate")                   options.sampleRate = next().getDoubleValue();
        else if (arg == "--block")             options.blockSize = next().getIntValue();
        else if (arg == "--mono")              options.monoInput = true;
        else if (arg == "--json")              options.json = true;
        else if (arg == "--set")               options.settings.add (next());
        else if (arg == "--program")           options.program = next().getIntValue();
        else if (arg == "--in")                options.inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--out")               options.outputFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--load-state")        options.loadStateFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--save-state")        options.saveStateFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--signal")            options.signal = next();
        else if (arg == "--seconds")           options.seconds = next().getDoubleValue();
        else if (arg == "--open-after")        options.openAfterSeconds = next().getDoubleValue();
        else if (arg == "--level")             options.signalGainDb = next().getFloatValue();
        else if (arg == "--no-compensation")   options.compensateLatency = false;
        else if (arg == "--no-tail")           options.appendTail = false;
        else if (arg == "--bits")
        {
            const auto bits = next();

            // The digit-only test stops text such as "24.0", which getIntValue would read as 24,
            // from passing as a valid width.
            if (! bits.containsOnly ("0123456789") || ! wavSampleFormatForBits (bits.getIntValue(), options.outputFormat))
            {
                error = "--bits must be 16, 24 or 32";
                return false;
            }
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }

    // Written as "not greater than zero" so that a NaN rate is rejected too.
    if (! (options.sampleRate > 0.0) || options.blockSize < 1)
    {
        error = "--rate and --block must be positive";
        return false;
    }

    return true;
}
}

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    // Any "--help" or "-h" anywhere shows the help, even one given as an option's value.
    if (args.isEmpty() || args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << helpText;
        return args.isEmpty() ? 1 : 0;
    }

    // Must come before the initialiser below, since the atoms have to exist when the framework
    // opens the display.
    if (args[0] == "editor")
        defineWindowManagerAtoms();

    juce::ScopedJuceInitialiser_GUI framework;

    // Dispatched before parsing because validate has its own options, such as --group, which
    // parseArguments would reject as unknown.
    if (args[0] == "validate")
        return runValidate (args);

    HostOptions options;
    juce::String command, error;

    if (! parseArguments (args, options, command, error))
    {
        std::cerr << "tamberlin-host: " << error << "\n(see --help)\n";
        return 2;
    }

    // Each command runs inside the framework's scope, which main returns from.
    if (command == "info")     return runInfo (options);
    if (command == "render")   return runRender (options);
    if (command == "state")    return runState (options);
    if (command == "editor")   return runEditor (options);

    std::cerr << "tamberlin-host: unknown command " << command << "\n(see --help)\n";
    return 2;
}
