/*
 * Builds the table of functions the page calls by name, and the default way of showing a folder.
 * Each handler reads its arguments by position, with missing ones read as void, calls the
 * processor or the editor, and answers once with an empty value or a result. Handlers that change
 * presets answer with the refreshed preset list, so the page sees the new state in the same reply.
 */
#include "editor/WebEditor.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// The current environment, which is handed to the spawned file manager.
extern char** environ;

namespace quill
{

namespace
{
    juce::var argument (const juce::Array<juce::var>& arguments, int index)
    {
        return index < arguments.size() ? arguments.getReference (index) : juce::var();
    }

    juce::String textArgument (const juce::Array<juce::var>& arguments, int index)
    {
        return argument (arguments, index).toString();
    }

    // A missing argument reads as 0, and so do NaN and infinities.
    double numberArgument (const juce::Array<juce::var>& arguments, int index)
    {
        const auto value = static_cast<double> (argument (arguments, index));
        return std::isfinite (value) ? value : 0.0;
    }

    // Clamped while still a double, so no page number can overflow the conversion;
    // a missing width or one that is no number reads as 0, as the page's missing argument does.
    int widthArgument (const juce::Array<juce::var>& arguments, int index)
    {
        // For example, 5000 gives 1944, and a missing argument (0) gives 648.
        const auto width = static_cast<double> (argument (arguments, index));
        return static_cast<int> (juce::jlimit ((double) WebEditor::minimumWidth, (double) WebEditor::maximumWidth,
                                               std::isnan (width) ? 0.0 : width));
    }

    // Started without a shell, so no part of the path is ever read as a command.
    void openInFileManager (const juce::File& folder)
    {
        const auto path = folder.getFullPathName().toStdString();
        char program[] = "xdg-open";
        char* argv[] = { program, const_cast<char*> (path.c_str()), nullptr };

        pid_t pid = 0;
        // posix_spawnp looks the program up on PATH; if it cannot be started, nothing is shown and
        // no thread is made.
        if (posix_spawnp (&pid, program, nullptr, nullptr, argv, environ) != 0)
            return;

        // The detached thread reaps the child so it does not linger as a zombie; the editor does
        // not wait for it.
        std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    }

    using Answer = web::NativeFunctionCompletion;
    using Arguments = juce::Array<juce::var>;
}

std::function<void (const juce::File&)> WebEditor::revealFolder = openInFileManager;

juce::var WebEditor::presetList() const
{
    juce::Array<juce::var> factory, user, keep;

    for (const auto& preset : processor.getFactoryPresets())
        factory.add (processor.presetToVar (preset));

    for (const auto& preset : processor.listUserPresets())
        user.add (processor.presetToVar (preset));

    for (const auto& id : processor.getKeepIds())
        keep.add (id);

    auto* current = new juce::DynamicObject();
    current->setProperty ("kind", processor.getPresetKind());
    current->setProperty ("name", processor.getPresetName());

    auto* list = new juce::DynamicObject();
    list->setProperty ("factory", factory);
    list->setProperty ("user", user);
    list->setProperty ("current", juce::var (current));
    list->setProperty ("keep", keep);
    list->setProperty ("version", JucePlugin_VersionString);   // as registered with the host
    return juce::var (list);
}

WebEditor::NativeFunctionTable WebEditor::createNativeFunctions (WebEditor& editor, const PageLog& log)
{
    // The handlers hold the editor and the processor by address, so they must not run after the
    // editor is gone; its destructor resets the browser first.
    auto* e = &editor;
    auto& processor = editor.processor;
    auto* p = &processor;

    NativeFunctionTable table;
    auto add = [&table] (const char* name, web::NativeFunction function) { table.emplace_back (name, std::move (function)); };

    // Maps each parameter ID to its normalised default; parameters that are not ranged are left
    // out.
    add ("defaults", [p] (const Arguments&, Answer answer)
    {
        auto* defaults = new juce::DynamicObject();

        for (auto* parameter : p->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                defaults->setProperty (ranged->getParameterID(), static_cast<double> (ranged->getDefaultValue()));

        answer (juce::var (defaults));
    });

    add ("undo", [p] (const Arguments&, Answer answer) { p->undoOrRedo (false); answer ({}); });
    add ("redo", [p] (const Arguments&, Answer answer) { p->undoOrRedo (true); answer ({}); });

    add ("getUiState", [p] (const Arguments&, Answer answer)
    {
        answer (p->getUiState());
    });

    add ("setUiState", [p] (const Arguments& arguments, Answer answer)
    {
        p->setUiState (textArgument (arguments, 0));
        answer ({});
    });

    // Missing arguments read as 0, and with both missing the aspect is 0, which is outside the
    // range setStageSize accepts, so the previous aspect stays.
    add ("setStageSize", [e] (const Arguments& arguments, Answer answer)
    {
        e->setStageSize (numberArgument (arguments, 0), numberArgument (arguments, 1));
        answer ({});
    });

    add ("setWindowWidth", [e] (const Arguments& arguments, Answer answer)
    {
        // Until its first frame shows, the page can only be restoring its saved size at start-up,
        // which the editor has done before the page loaded; doing it again would undo a host's size.
        if (! e->isPageStillCovered())
            e->setWindowWidth (widthArgument (arguments, 0));

        answer ({});
    });

    add ("presets", [e] (const Arguments&, Answer answer) { answer (e->presetList()); });

    add ("loadPreset", [e, p] (const Arguments& arguments, Answer answer)
    {
        p->loadPreset (textArgument (arguments, 0), textArgument (arguments, 1));
        answer (e->presetList());
    });

    // The list gains a "saved" property that holds the result of saving.
    add ("savePreset", [e, p] (const Arguments& arguments, Answer answer)
    {
        const auto saved = p->saveUserPreset (textArgument (arguments, 0));
        auto list = e->presetList();
        list.getDynamicObject()->setProperty ("saved", saved);
        answer (list);
    });

    add ("deletePreset", [e, p] (const Arguments& arguments, Answer answer)
    {
        p->deleteUserPreset (textArgument (arguments, 0));
        answer (e->presetList());
    });

    add ("revealPresets", [p] (const Arguments&, Answer answer)
    {
        const auto folder = p->getUserPresetFolder();
        // The folder is created first so that it exists to be shown; with no revealer set, or no
        // folder, the call still answers.
        folder.createDirectory();

        if (folder.isDirectory() && revealFolder != nullptr)
            revealFolder (folder);

        answer ({});
    });

    // The first argument is passed on unconverted; a missing one is a void var.
    add ("applyValues", [p] (const Arguments& arguments, Answer answer)
    {
        p->applyValuesFromPage (argument (arguments, 0));
        answer ({});
    });

    // The log is captured by value, since the editor's constructor passes a local one that is gone
    // once it returns.
    add ("quillLog", [log] (const Arguments& arguments, Answer answer)
    {
        log.append (textArgument (arguments, 0));
        answer ({});
    });

    return table;
}

} // namespace quill
