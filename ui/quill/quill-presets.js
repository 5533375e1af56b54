// The page's model of presets, A/B comparison and undo availability. It draws nothing:
// the caller's onChange draws from the model.
import { editorData, native, param, levels } from "./quill.js";

function relayIds()
{
    const data = window.__JUCE__.initialisationData;
    return [...(data.__juce__sliders || []), ...(data.__juce__toggles || []), ...(data.__juce__comboBoxes || [])];
}

function sameValue (a, b)
{
    if (typeof a === "number" && typeof b === "number")
        return Math.abs (a - b) <= 0.001 * Math.max (1, Math.abs (a), Math.abs (b));

    return a === b;
}

function valueOf (id)
{
    const p = param (id);
    const v = p.value();

    if (p.kind === "toggle")
        return !! v;

    if (p.kind === "choice")
        return (p.props.choices || [])[v];

    return Math.round (v * 1e4) / 1e4;
}

const isPresetRef = (c) => !! c && typeof c === "object" && (c.kind === "factory" || c.kind === "user") && typeof c.name === "string";

const isAbState = (ab) => !! ab && typeof ab === "object" && (ab.side === "A" || ab.side === "B");

export function presetModel ({ onChange = () => {}, ab = null } = {})
{
    // The editor names the current preset and its serial at load, so the first paint is right
    // and a change made before the first "levels" event is caught by that event.
    const atLoad = editorData();

    const model = {
        factory: [],
        user: [],
        current: isPresetRef (atLoad?.preset) ? { kind: atLoad.preset.kind, name: atLoad.preset.name } : { kind: "factory", name: "Default" },
        keep: ["bypass"],
        version: "",
        edited: false,
        canUndo: false,
        canRedo: false,
        ab: isAbState (ab) ? ab : { side: "A", A: null, B: null },
    };

    let compared = [];
    let checkQueued = false;
    let lastSerial = atLoad?.presetSerial;

    const values = () => Object.fromEntries (compared.map ((id) => [id, valueOf (id)]));

    const list = () => [
        ...model.factory.map ((e) => ({ ...e, kind: "factory" })),
        ...model.user.map ((e) => ({ ...e, kind: "user" })),
    ];

    function currentEntry()
    {
        const { kind, name } = model.current;
        const entries = kind === "factory" ? model.factory : kind === "user" ? model.user : [];
        return entries.find ((e) => e && e.name === name);
    }

    function runCheck()
    {
        checkQueued = false;
        const entry = currentEntry();
        const stored = (entry && entry.values && typeof entry.values === "object") ? entry.values : null;

        model.edited = !! stored && compared.some ((id) =>
            Object.prototype.hasOwnProperty.call (stored, id) && ! sameValue (stored[id], valueOf (id)));

        onChange (model);
    }

    function scheduleCheck()
    {
        if (checkQueued)
            return;

        checkQueued = true;
        requestAnimationFrame (runCheck);
    }

    function take (answer)
    {
        if (! answer || typeof answer !== "object")
            return;

        model.factory = Array.isArray (answer.factory) ? answer.factory : [];
        model.user = Array.isArray (answer.user) ? answer.user : [];
        model.current = answer.current || model.current;
        model.version = answer.version || "";
        model.keep = Array.isArray (answer.keep) ? answer.keep : model.keep;

        compared = relayIds().filter ((id) => ! model.keep.includes (id));
        scheduleCheck();
    }

    // Every preset function answers with the whole list. An answer is taken only when no
    // call made after its own was answered first: a busy backend may answer out of order,
    // and an older list would move the current preset back under the next step.
    let callsMade = 0;
    let newestTaken = 0;

    async function ask (call)
    {
        const made = ++callsMade;
        const answer = await call();

        if (made > newestTaken)
        {
            newestTaken = made;
            take (answer);
        }

        return answer;
    }

    const refresh = () => ask (() => native.presets());
    const load = (kind, name) => ask (() => native.loadPreset (kind, name));

    async function step (d)
    {
        const entries = list();

        if (entries.length === 0)
            return;

        const { kind, name } = model.current;
        const i = entries.findIndex ((e) => e.kind === kind && e.name === name);
        const next = i < 0 ? entries[0] : entries[(((i + d) % entries.length) + entries.length) % entries.length];
        await load (next.kind, next.name);
    }

    async function save (name)
    {
        const answer = await ask (() => native.savePreset (name));
        return (answer && typeof answer.saved === "string") ? answer.saved : "";
    }

    const remove = (name) => ask (() => native.deletePreset (name));

    const otherSide = () => (model.ab.side === "A" ? "B" : "A");

    function toggleAB()
    {
        const ab = model.ab;
        const other = otherSide();
        ab[ab.side] = values();

        if (ab[other])
            native.applyValues (ab[other]);
        else
            ab[other] = { ...ab[ab.side] };

        ab.side = other;
        onChange (model);
    }

    function copyAB()
    {
        model.ab[otherSide()] = values();
        onChange (model);
    }

    levels ((e) =>
    {
        if (! e)
            return;

        if (!! e.canUndo !== model.canUndo || !! e.canRedo !== model.canRedo)
        {
            model.canUndo = !! e.canUndo;
            model.canRedo = !! e.canRedo;
            onChange (model);
        }

        if (e.preset !== undefined && e.preset !== lastSerial)
        {
            if (lastSerial !== undefined)
                refresh();

            lastSerial = e.preset;
        }
    });

    const ready = refresh().then (() =>
    {
        for (const id of relayIds())
            param (id).onChange (scheduleCheck);
    });

    return {
        model,
        values,
        list,
        ready,
        refresh,
        load,
        step,
        save,
        remove,
        reveal: () => native.revealPresets(),
        reset: () => load ("factory", model.factory[0] ? model.factory[0].name : "Default"),
        toggleAB,
        copyAB,
        undo: () => native.undo(),
        redo: () => native.redo(),
    };
}
