// Development aid: in a plain browser this stands in for the editor's backend, so the page,
// the top rail and the preset model work without the plug-in. Inside the plug-in it only
// offers the alignment overlay ("?align").
(function ()
{
    "use strict";

    const scriptUrl = document.currentScript ? document.currentScript.src : location.href;
    const queryWord = (word) => new RegExp ("[?&]" + word + "(?![\\w-])").test (location.search);

    if (queryWord ("align"))
    {
        const loadOverlay = () => import (new URL ("quill-align.js", scriptUrl).href);

        if (document.readyState === "complete")
            loadOverlay();
        else
            window.addEventListener ("load", loadOverlay, { once: true });
    }

    if (window.__JUCE__)
        return;

    const VERSION = "@PROJECT_VERSION@";   // the build writes the project's version here
    const UI_KEY = "quill-ui-" + location.pathname;
    const USER_KEY = "quill-user-presets-" + location.pathname;

    const P = window.QUILL_PARAMS || {};
    const sliders = P.sliders || {};
    const toggles = P.toggles || {};
    const combos = P.combos || {};
    const sliderIds = Object.keys (sliders);
    const toggleIds = Object.keys (toggles);
    const comboIds = Object.keys (combos);
    const allIds = [...sliderIds, ...toggleIds, ...comboIds];

    //==========================================================================
    // Conversions between value-set form and relay form

    const clamp = (v, lo, hi) => Math.min (hi, Math.max (lo, v));
    const choiceSteps = (c) => Math.max (1, (c.choices || []).length - 1);
    const sliderLow = (s) => Math.min (s.start, s.end);
    const sliderHigh = (s) => Math.max (s.start, s.end);

    function defaultRelay (id)
    {
        if (sliders[id])
            return sliders[id].def;

        if (toggles[id])
            return !! toggles[id].def;

        return clamp (combos[id].def / choiceSteps (combos[id]), 0, 1);
    }

    function toRelay (id, v)
    {
        if (sliders[id])
        {
            const n = Number (v);
            return Number.isFinite (n) ? clamp (n, sliderLow (sliders[id]), sliderHigh (sliders[id])) : undefined;
        }

        if (toggles[id])
            return !! v;

        const c = combos[id];
        let index = typeof v === "number" ? v : (c.choices || []).indexOf (String (v));
        index = Number.isFinite (index) ? clamp (Math.round (index), 0, (c.choices || []).length - 1) : 0;
        return Math.max (0, index) / choiceSteps (c);
    }

    function fromRelay (id, v)
    {
        if (sliders[id])
            return Math.round (v * 1e4) / 1e4;

        if (toggles[id])
            return !! v;

        const c = combos[id];
        return (c.choices || [])[Math.round (v * choiceSteps (c))];
    }

    //==========================================================================
    // State

    const values = Object.fromEntries (allIds.map ((id) => [id, defaultRelay (id)]));
    const history = [];
    const redoList = [];
    let openGestures = 0;
    let gestureRecorded = false;

    let factory = [];
    let keep = ["bypass"];
    let current = { kind: "factory", name: "Default" };
    let serial = 0;
    let uiText = readStorage (UI_KEY) || "";
    let userPresets = readUserPresets();

    function readStorage (key)
    {
        try { return localStorage.getItem (key); }
        catch { return null; }
    }

    function writeStorage (key, text)
    {
        try { localStorage.setItem (key, text); }
        catch { /* the values then live as long as the page */ }
    }

    function cleanPreset (e)
    {
        if (! e || typeof e !== "object")
            return null;

        return {
            name: String (e.name ?? ""),
            category: typeof e.category === "string" ? e.category : "",
            values: (e.values && typeof e.values === "object" && ! Array.isArray (e.values)) ? e.values : {},
        };
    }

    function readUserPresets()
    {
        try
        {
            const list = JSON.parse (readStorage (USER_KEY) || "[]");
            return Array.isArray (list) ? list.map (cleanPreset).filter (Boolean) : [];
        }
        catch
        {
            return [];
        }
    }

    const factoryRead = fetch ("presets.json")
        .then ((r) => (r.ok ? r.json() : null))
        .catch (() => null)
        .then ((doc) =>
        {
            const list = doc && Array.isArray (doc.presets) ? doc.presets : [];
            factory = list.map (cleanPreset).filter (Boolean);
            const extra = doc && Array.isArray (doc.keep) ? doc.keep.map (String) : [];
            keep = ["bypass", ...extra.filter ((id) => id !== "bypass")];
            current = { kind: "factory", name: factory.length ? factory[0].name : "Default" };
        });

    //==========================================================================
    // Delivery to the page: always from a zero-delay timer, like the real backend

    const listeners = new Map();
    let nextListener = 0;

    function toPage (eventId, payload)
    {
        const text = typeof payload === "string" ? payload : JSON.stringify (payload ?? null);
        const group = listeners.get (eventId);

        if (! group)
            return;

        for (const [n, fn] of group)
            setTimeout (() => { if (group.get (n) === fn) fn (JSON.parse (text ?? "null")); }, 0);
    }

    function sendValue (id)
    {
        toPage (relayId (id), { eventType: "valueChanged", value: values[id] });
    }

    function relayId (id)
    {
        if (sliders[id]) return "__juce__slider" + id;
        if (toggles[id]) return "__juce__toggle" + id;
        return "__juce__comboBox" + id;
    }

    //==========================================================================
    // Undo history. A snapshot is taken only when a value really changes, so a gesture
    // without a change leaves no step; any new snapshot empties the redo list.

    const snapshot = () => ({ ...values });

    function record()
    {
        history.push ({ values: snapshot(), open: openGestures > 0 });
        redoList.length = 0;
    }

    function restore (set)
    {
        for (const id of allIds)
            if (id in set)
                values[id] = set[id];

        // A gesture still running takes a fresh snapshot at its next change.
        gestureRecorded = false;
        allIds.forEach (sendValue);
    }

    // Answers whether the value changed: the editor's relays echo every change back.
    function changeValue (id, v)
    {
        if (v === undefined || values[id] === v)
            return false;

        if (openGestures === 0)
            record();
        else if (! gestureRecorded)
        {
            record();
            gestureRecorded = true;
        }

        values[id] = v;
        return true;
    }

    function applySet (set, resetMissing)
    {
        const next = snapshot();

        for (const id of allIds)
        {
            if (keep.includes (id))
                continue;

            if (Object.prototype.hasOwnProperty.call (set, id))
            {
                const v = toRelay (id, set[id]);

                if (v !== undefined)
                    next[id] = v;
            }
            else if (resetMissing)
            {
                next[id] = defaultRelay (id);
            }
        }

        if (allIds.some ((id) => next[id] !== values[id]))
        {
            record();
            restore (next);
        }
    }

    //==========================================================================
    // Presets

    function completeValues (set)
    {
        const out = {};

        for (const id of allIds)
        {
            if (keep.includes (id))
                continue;

            const own = Object.prototype.hasOwnProperty.call (set, id) ? toRelay (id, set[id]) : undefined;
            out[id] = fromRelay (id, own === undefined ? defaultRelay (id) : own);
        }

        return out;
    }

    const entryOf = (p) => ({ name: p.name, category: p.category, values: completeValues (p.values) });

    function presetList()
    {
        return {
            factory: factory.map (entryOf),
            user: userPresets.map (entryOf),
            current: { ...current },
            keep: [...keep],
            version: VERSION,
        };
    }

    function cleanName (name)
    {
        const stripped = String (name ?? "").trim().replace (/[\\/:*?"<>|]/g, "");
        return Array.from (stripped).slice (0, 64).join ("").trim();
    }

    function storeUserPresets()
    {
        writeStorage (USER_KEY, JSON.stringify (userPresets));
    }

    function currentValueSet()
    {
        const out = {};

        for (const id of allIds)
            if (! keep.includes (id))
                out[id] = fromRelay (id, values[id]);

        return out;
    }

    const functions = {
        defaults()
        {
            const out = {};

            for (const id of sliderIds)
            {
                const s = sliders[id];
                const log = s.mapping === "log" && s.start > 0;
                out[id] = log ? Math.log (s.def / s.start) / Math.log (s.end / s.start)
                              : Math.pow ((s.def - s.start) / (s.end - s.start), s.skew ?? 1);
            }

            for (const id of toggleIds)
                out[id] = toggles[id].def ? 1 : 0;

            for (const id of comboIds)
                out[id] = combos[id].def / choiceSteps (combos[id]);

            return out;
        },

        undo()
        {
            if (history.length === 0)
                return null;

            const entry = history.pop();
            redoList.push ({ values: snapshot(), open: false });
            restore (entry.values);
            return null;
        },

        redo()
        {
            if (redoList.length === 0)
                return null;

            const entry = redoList.pop();
            history.push ({ values: snapshot(), open: false });
            restore (entry.values);
            return null;
        },

        getUiState: () => uiText,

        setUiState (text)
        {
            uiText = String (text ?? "");
            writeStorage (UI_KEY, uiText);
            return null;
        },

        setStageSize: () => null,
        setWindowWidth: () => null,

        quillLog (text)
        {
            console.log ("[quillLog]", String (text ?? ""));
            return null;
        },

        async presets()
        {
            await factoryRead;
            return presetList();
        },

        async loadPreset (kind, name)
        {
            await factoryRead;
            const isFactory = kind === "factory";
            const found = (isFactory ? factory : userPresets).find ((p) => p.name === String (name ?? ""));

            if (found)
            {
                applySet (found.values, true);
                current = { kind: isFactory ? "factory" : "user", name: found.name };
                serial += 1;
            }

            return presetList();
        },

        async savePreset (name)
        {
            await factoryRead;
            const clean = cleanName (name);

            if (clean === "")
                return { ...presetList(), saved: "" };

            userPresets = userPresets.filter ((p) => p.name !== clean);
            userPresets.push ({ name: clean, category: "User", values: currentValueSet() });
            storeUserPresets();
            current = { kind: "user", name: clean };
            serial += 1;
            return { ...presetList(), saved: clean };
        },

        async deletePreset (name)
        {
            await factoryRead;
            const target = String (name ?? "");
            const before = userPresets.length;
            userPresets = userPresets.filter ((p) => p.name !== target);

            if (userPresets.length !== before)
                storeUserPresets();

            if (current.kind === "user" && current.name === target)
                current = { kind: "factory", name: factory.length ? factory[0].name : "Default" };

            return presetList();
        },

        revealPresets()
        {
            console.log ("[quill-dev] reveal presets folder");
            return null;
        },

        applyValues (set)
        {
            if (set && typeof set === "object" && ! Array.isArray (set))
                applySet (set, false);

            return null;
        },
    };

    //==========================================================================
    // Messages from the page

    async function invoke ({ name, params, resultId } = {})
    {
        let result;

        if (Object.prototype.hasOwnProperty.call (functions, name))
        {
            try { result = await functions[name] (...(Array.isArray (params) ? params : [])); }
            catch (e) { console.error ("[quill-dev]", name, e); result = null; }
        }

        toPage ("__juce__complete", { promiseId: resultId, result });
    }

    function properties (id)
    {
        if (sliders[id])
        {
            const s = sliders[id];
            return { start: s.start, end: s.end, skew: s.skew ?? 1, label: s.label || "", name: s.name,
                     numSteps: 2147483647, interval: 0, mapping: s.mapping || "linear", parameterIndex: -1 };
        }

        if (toggles[id])
            return { name: toggles[id].name, parameterIndex: -1 };

        return { name: combos[id].name, choices: [...(combos[id].choices || [])], parameterIndex: -1 };
    }

    function parseRelay (eventId)
    {
        for (const [prefix, group] of [["__juce__slider", sliders], ["__juce__toggle", toggles], ["__juce__comboBox", combos]])
        {
            if (eventId.startsWith (prefix))
            {
                const id = eventId.slice (prefix.length);
                return Object.prototype.hasOwnProperty.call (group, id) ? id : null;
            }
        }

        return null;
    }

    function relayValue (id, v)
    {
        if (sliders[id])
        {
            const n = Number (v);
            return Number.isFinite (n) ? clamp (n, sliderLow (sliders[id]), sliderHigh (sliders[id])) : undefined;
        }

        if (toggles[id])
            return !! v;

        const n = Number (v);
        return Number.isFinite (n) ? clamp (n, 0, 1) : undefined;
    }

    function relayEvent (id, event)
    {
        switch (event && event.eventType)
        {
            case "requestInitialUpdate":
                toPage (relayId (id), { eventType: "propertiesChanged", ...properties (id) });
                sendValue (id);
                break;

            case "sliderDragStarted":
                if (openGestures === 0)
                    gestureRecorded = false;

                openGestures += 1;
                break;

            case "sliderDragEnded":
                openGestures = Math.max (0, openGestures - 1);

                if (openGestures === 0 && history.length)
                    history[history.length - 1].open = false;

                break;

            case "valueChanged":
                if (changeValue (id, relayValue (id, event.value)))
                    sendValue (id);

                break;

            default:
                break;
        }
    }

    function fromPage (eventId, payload)
    {
        if (eventId === "__juce__invoke")
        {
            invoke (payload);
            return;
        }

        const id = typeof eventId === "string" ? parseRelay (eventId) : null;

        if (id !== null)
            relayEvent (id, payload);
    }

    //==========================================================================
    // The substitute backend object

    window.__JUCE__ = {
        initialisationData: {
            __juce__platform: [],
            __juce__functions: Object.keys (functions),
            __juce__sliders: [...sliderIds],
            __juce__toggles: [...toggleIds],
            __juce__comboBoxes: [...comboIds],
        },
        backend: {
            addEventListener (eventId, fn)
            {
                if (! listeners.has (eventId))
                    listeners.set (eventId, new Map());

                const n = nextListener++;
                listeners.get (eventId).set (n, fn);
                return [eventId, n];
            },
            removeEventListener ([eventId, n] = [])
            {
                listeners.get (eventId)?.delete (n);
            },
            emitEvent (eventId, payload)
            {
                fromPage (eventId, payload);
            },
            emitByBackend (eventId, payload)
            {
                toPage (eventId, payload);
            },
        },
        postMessage() {},
    };

    //==========================================================================
    // Fake levels

    const still = queryWord ("still");
    let t = 0;

    setInterval (() =>
    {
        t += 1 / 30;
        const level = still ? 0.11
                            : Math.max (0, 0.1 + 0.05 * Math.sin (0.8 * t) + 0.03 * Math.sin (7.3 * t) * Math.random());

        toPage ("levels", {
            in: level,
            out: Math.min (1.2, level * 1.12),
            canUndo: history.length > 0,
            canRedo: redoList.length > 0,
            preset: serial,
        });
    }, 1000 / 30);
})();
