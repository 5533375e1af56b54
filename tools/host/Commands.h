#pragma once

#include "LoadedPlugin.h"
#include "WavWriter.h"

/** Options shared by the commands; see the help text in HostMain.cpp. */
struct HostOptions
{
    juce::File bundle;
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool monoInput = false;
    bool json = false;
    int program = -1;
    juce::StringArray settings;
    juce::File inputFile, outputFile, loadStateFile, saveStateFile;
    juce::String signal;
    double seconds = 2.0;
    double openAfterSeconds = 0.0;
    float signalGainDb = -6.0f;
    bool compensateLatency = true;
    bool appendTail = true;
    WavSampleFormat outputFormat = WavSampleFormat::pcm24;
};

int runInfo (const HostOptions& options);
int runRender (const HostOptions& options);
int runState (const HostOptions& options);
int runEditor (const HostOptions& options);

/** The validation battery (its own options; see the help text). */
int runValidate (const juce::StringArray& args);

/** Loads the bundle and applies the program, state file and settings of the options. */
std::unique_ptr<LoadedPlugin> loadConfigured (const HostOptions& options);
