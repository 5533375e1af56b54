// Shared page runtime: native functions, parameter handles, the design stage,
// knobs, switches, radio groups, "levels", undo keys, UI state, typed values, help bubbles.
import { getNativeFunction, getSliderState, getToggleState, getComboBoxState } from "../juce/index.js";

export const clamp = (v, lo = 0, hi = 1) => Math.min (hi, Math.max (lo, v));

/** A new element of the tag and class, appended to parent when given. */
export function element (tag, className, parent)
{
    const el = document.createElement (tag);

    // Decoded as they are drawn: WebKit may otherwise draw a large picture empty and, when
    // its decode ends while the view is covered, never draw it again.
    if (tag === "img")
        el.decoding = "sync";

    if (className)
        el.className = className;

    parent?.appendChild (el);
    return el;
}

// The native functions by name, each bound on first use. The editor's registration (or the
// development stand-in) is the one list of them; the page only names the ones it calls.
const boundFunctions = new Map();

export const native = new Proxy ({}, {
    get (target, name)
    {
        if (typeof name !== "string")
            return undefined;

        if (! boundFunctions.has (name))
            boundFunctions.set (name, getNativeFunction (name));

        return boundFunctions.get (name);
    },
});

export function log (m)
{
    native.quillLog (String (m));
}

export const FRAME_MARGIN = 0.035;

const juceData = () => window.__JUCE__.initialisationData;

/** What the editor tells the page at load (its size, the current preset), or null without it. */
export function editorData()
{
    const entry = juceData()?.quillEditor?.[0];
    return entry && typeof entry === "object" ? entry : null;
}

// The platform the editor names, else the browser's user agent.
function onMac()
{
    const named = juceData()?.__juce__platform;

    if (Array.isArray (named) && named.length > 0)
        return named.some ((n) => /mac|osx|ios/i.test (String (n)));

    return /Mac/i.test (navigator.platform || "") || /Macintosh|Mac OS X|iPhone|iPad/.test (navigator.userAgent || "");
}

/** A key with the platform's modifier, in the platform's writing: "Ctrl+Shift+Z" or "⇧⌘Z". */
export function shortcut (key, { shift = false } = {})
{
    if (onMac())
        return (shift ? "\u21e7" : "") + "\u2318" + key;

    return "Ctrl+" + (shift ? "Shift+" : "") + key;
}

let stageEl = null;
let stageW = 1536;
let stageH = 1024;
let scale = 1;
let box = null;
let pad = 0;

const handles = new Map();
let defaults = {};
let bubble = null;
let bubbleTimer = 0;

window.addEventListener ("error", (e) =>
{
    log ("error: " + e.message + " at " + e.filename + ":" + e.lineno);
});

export const ready = native.defaults()
    .then ((answer) => { defaults = (answer && typeof answer === "object") ? answer : {}; return defaults; },
           () => defaults);

window.addEventListener ("keydown", (e) =>
{
    if (! (e.ctrlKey || e.metaKey) || typeof e.key !== "string" || e.key.toLowerCase() !== "z")
        return;

    e.preventDefault();

    if (e.shiftKey)
        native.redo();
    else
        native.undo();
});

//==============================================================================
// Stage

export const stageScale = () => scale;

function view()
{
    if (! box)
        return { x: 0, y: 0, w: stageW, h: stageH };

    const y = box.top - pad;
    return { x: box.left - pad, y, w: box.right - box.left + 2 * pad, h: stageH + pad - y };
}

function fit()
{
    if (! stageEl)
        return;

    const v = view();
    const iw = window.innerWidth;
    const ih = window.innerHeight;
    scale = Math.min (iw / v.w, ih / v.h);

    const ox = (iw - v.w * scale) / 2 - v.x * scale;
    const oy = (ih - v.h * scale) / 2 - v.y * scale;

    stageEl.style.width = stageW + "px";
    stageEl.style.height = (stageH + pad) + "px";
    stageEl.style.transform = `translate(${ox}px, ${oy}px) scale(${scale})`;
}

function reportViewSize()
{
    const v = view();
    return native.setStageSize (v.w, v.h);
}

export function stage (el, w, h, contentBox)
{
    stageEl = el;
    stageW = w;
    stageH = h;
    box = contentBox || null;
    pad = box ? Math.round (FRAME_MARGIN * (box.right - box.left)) : 0;

    window.addEventListener ("resize", fit);
    fit();

    if (box)
        reportViewSize();
}

export function setStageHeight (h)
{
    stageH = h;
    fit();
    return reportViewSize();
}

//==============================================================================
// Parameter handles

function kindOf (id)
{
    const data = juceData();

    if ((data.__juce__toggles || []).includes (id))
        return "toggle";

    if ((data.__juce__comboBoxes || []).includes (id))
        return "choice";

    return "slider";
}

function stateOf (id, kind)
{
    if (kind === "toggle")
        return getToggleState (id);

    if (kind === "choice")
        return getComboBoxState (id);

    return getSliderState (id);
}

// The native side says which ranges run on a log taper; the framework's start, end and skew cannot.
const isLogRange = (props) => props.mapping === "log" && props.start > 0 && props.end > 0;

// Echoes of the page's own moves come back as float values of the same number.
const ECHO_TOLERANCE = 1e-5;
const SENT_KEPT = 64;

function makeHandle (id)
{
    const kind = kindOf (id);
    const state = stateOf (id, kind);
    const listeners = new Set();

    const p = {
        id,
        kind,
        state,
        get props() { return state.properties || {}; },
        get known() { const n = this.props.name; return typeof n === "string" && n !== ""; },
    };

    const choiceCount = () => (p.props.choices || []).length;
    const skew = () => p.props.skew ?? 1;

    const notify = () =>
    {
        for (const fn of [...listeners])
            fn (p);
    };

    // A slider the page moved shows the page's value until the relay has echoed the last
    // move, so a late echo of an earlier move never pulls it back. While a gesture holds it,
    // the host's changes wait too; the newest of them shows when the gesture ends, unless a
    // later move of the page's own replaced it in the processor.
    let own = null;
    let sent = [];
    let holding = false;
    let hostPending = false;
    let relayed = state.getScaledValue?.() ?? 0;

    const echoIndex = (v) =>
    {
        const tolerance = ECHO_TOLERANCE * Math.max (1, Math.abs ((p.props.end ?? 1) - (p.props.start ?? 0)));

        for (let i = sent.length - 1; i >= 0; --i)
            if (Math.abs (sent[i] - v) <= tolerance)
                return i;

        return -1;
    };

    const settle = () =>
    {
        if (own === null || holding || ! (hostPending || sent.length === 0))
            return;

        own = null;
        sent = [];
        hostPending = false;
        notify();
    };

    const relayValueChanged = () =>
    {
        relayed = state.getScaledValue();

        if (own === null)
        {
            notify();
            return;
        }

        const i = echoIndex (relayed);

        if (i >= 0)
        {
            sent.splice (0, i + 1);
            hostPending = false;
        }
        else
        {
            hostPending = true;
        }

        settle();
    };

    p.toNorm = (v) =>
    {
        const { start, end } = p.props;

        if (end === start)
            return 0;

        if (isLogRange (p.props))
            return clamp (Math.log (v / start) / Math.log (end / start));

        return clamp (Math.pow (clamp ((v - start) / (end - start)), skew()));
    };

    p.fromNorm = (n) =>
    {
        const { start, end } = p.props;

        if (isLogRange (p.props))
            return start * Math.pow (end / start, n);

        return start + (end - start) * Math.pow (n, 1 / skew());
    };

    p.onChange = (fn) =>
    {
        listeners.add (fn);
        fn (p);
        return () => listeners.delete (fn);
    };

    p.value = () =>
    {
        if (kind === "toggle")
            return !! state.getValue();

        if (kind === "choice")
            return choiceCount() > 1 ? state.getChoiceIndex() : 0;

        return own !== null ? own : relayed;
    };

    p.norm = () =>
    {
        if (kind === "toggle")
            return p.value() ? 1 : 0;

        if (kind === "choice")
            return p.value() / Math.max (1, choiceCount() - 1);

        return p.toNorm (p.value());
    };

    p.setNorm = (n) =>
    {
        n = clamp (n);

        if (kind === "toggle")
        {
            state.setValue (n >= 0.5);
        }
        else if (kind === "choice")
        {
            state.setChoiceIndex (Math.floor (n * Math.max (1, choiceCount() - 1) + 0.5));
        }
        else
        {
            const { start, end } = p.props;
            const v = p.fromNorm (n);
            const linear = end === start ? 0 : clamp ((v - start) / (end - start));
            state.setNormalisedValue (Math.pow (linear, skew()));

            // The library keeps the value it sent, snapped to the interval.
            own = state.getScaledValue();
            sent.push (own);

            if (sent.length > SENT_KEPT)
                sent.splice (0, sent.length - SENT_KEPT);

            // A host change already here was applied before this move.
            hostPending = false;
        }

        notify();
    };

    p.set = (v) =>
    {
        if (kind === "slider")
            return p.setNorm (p.toNorm (v));

        if (kind === "toggle")
            state.setValue (!! v);
        else
            state.setChoiceIndex (v);

        notify();
    };

    p.begin = () =>
    {
        if (kind !== "slider")
            return;

        holding = true;
        state.sliderDragStarted();
    };

    p.end = () =>
    {
        if (kind !== "slider")
            return;

        state.sliderDragEnded();
        holding = false;
        settle();
    };

    p.defaultNorm = () => (typeof defaults[id] === "number" ? defaults[id] : 0);
    p.format = () => formatValue (p);

    state.valueChangedEvent.addListener (kind === "slider" ? relayValueChanged : notify);
    state.propertiesChangedEvent.addListener (notify);

    return p;
}

export function param (id)
{
    if (! handles.has (id))
        handles.set (id, makeHandle (id));

    return handles.get (id);
}

//==============================================================================
// Value text

function fixed (v, decimals)
{
    const text = v.toFixed (decimals);
    // A value that rounds to zero reads without a sign.
    return /^-0(\.0+)?$/.test (text) ? text.slice (1) : text;
}

export function formatValue (p)
{
    const v = p.value();

    if (p.kind === "toggle")
        return v ? "On" : "Off";

    if (p.kind === "choice")
    {
        const text = (p.props.choices || [])[v];
        return typeof text === "string" ? text : "";
    }

    const { label, end } = p.props;

    if (label === "%")
        return (end <= 1 ? Math.round (v * 100) : Math.round (v)) + "%";

    if (label === "Hz")
    {
        if (v >= 1000)
            return (v / 1000).toFixed (v >= 10000 ? 1 : 2) + " kHz";

        return Math.round (v) + " Hz";
    }

    if (label === "dB")
        return (v > 0.05 ? "+" : "") + fixed (v, 1) + " dB";

    return fixed (v, 1);
}

//==============================================================================
// Typed values

const TYPED = /^([+-]?\d*\.?\d+)\s*(khz|k|hz|db|%|ms|s|x|×|ct|cents)?$/;

export function parseValue (p, text)
{
    const t = String (text ?? "").trim().toLowerCase().replace (/\u2212/g, "-").replace (",", ".");
    const m = TYPED.exec (t);

    if (! m)
        return null;

    const unit = m[2] || "";
    const { label, start, end } = p.props;
    let v = Number (m[1]);

    if (unit === "k" || unit === "khz")
        v *= 1000;

    if (unit === "s" && label === "ms")
        v *= 1000;

    if (unit === "ms" && label === "s")
        v /= 1000;

    if (label === "%" && end <= 1)
        v /= 100;

    if (p.kind === "slider" && typeof start === "number" && typeof end === "number")
        v = clamp (v, Math.min (start, end), Math.max (start, end));

    return Number.isFinite (v) ? v : null;
}

//==============================================================================
// Controls

function makeFocusable (el, role)
{
    el.tabIndex = 0;
    el.setAttribute ("role", role);
}

// Focus from a press: the browser's own rule then shows no ring, as for a click. A ring a
// keyboard user left elsewhere must not come along either.
function takeFocus (el)
{
    if (document.activeElement === el)
        return;

    el.classList.add ("pointer-focus");
    el.addEventListener ("blur", () => el.classList.remove ("pointer-focus"), { once: true });
    el.focus ({ preventScroll: true, focusVisible: false });
}

function isPressKey (e)
{
    return e.key === " " || e.key === "Spacebar" || e.key === "Enter";
}

function bindDrag (el, p, setActive)
{
    let drag = null;

    const anchorAt = (e, n) => { drag = { id: e.pointerId, x: e.clientX, y: e.clientY, n, shift: e.shiftKey }; };

    el.addEventListener ("pointerdown", (e) =>
    {
        if (e.button !== 0 || drag)
            return;

        // The press's default would move the focus nowhere; keys go to the control last pressed.
        e.preventDefault();
        takeFocus (el);
        el.setPointerCapture?.(e.pointerId);
        anchorAt (e, p.norm());
        p.begin();
        setActive (true);
    });

    el.addEventListener ("pointermove", (e) =>
    {
        if (! drag || e.pointerId !== drag.id)
            return;

        // Changing Shift mid-drag re-anchors, so the value never jumps.
        if (e.shiftKey !== drag.shift)
            anchorAt (e, p.norm());

        const d = ((e.clientX - drag.x) - (e.clientY - drag.y)) / scale;
        let n = drag.n + d / (e.shiftKey ? 1600 : 320);

        if (n < 0 || n > 1)
        {
            n = clamp (n);
            anchorAt (e, n);
        }

        p.setNorm (n);
    });

    const finish = (e) =>
    {
        if (! drag || e.pointerId !== drag.id)
            return;

        drag = null;
        p.end();
        setActive (false);
    };

    el.addEventListener ("pointerup", finish);
    el.addEventListener ("pointercancel", finish);
    el.addEventListener ("lostpointercapture", finish);
}

// Every notch counts: notches are summed as they come and applied once per frame, each
// clamped in turn as if applied alone.
function bindWheel (el, p, setActive)
{
    let timer = 0;
    let target = null;
    let frame = 0;

    const apply = () =>
    {
        cancelAnimationFrame (frame);
        frame = 0;

        if (target === null)
            return;

        const n = target;
        target = null;
        p.setNorm (n);
    };

    el.addEventListener ("wheel", (e) =>
    {
        e.preventDefault();

        if (! timer)
        {
            p.begin();
            setActive (true);
        }

        // Shift turns a vertical wheel into a horizontal one in Chromium.
        const delta = e.deltaY || e.deltaX;
        target = clamp ((target ?? p.norm()) - Math.sign (delta) * (e.shiftKey ? 0.002 : 0.012));

        if (! frame)
            frame = requestAnimationFrame (apply);

        clearTimeout (timer);
        timer = setTimeout (() =>
        {
            timer = 0;
            apply();
            p.end();
            setActive (false);
        }, 350);
    }, { passive: false });
}

function bindKeys (el, p)
{
    el.addEventListener ("keydown", (e) =>
    {
        const up = e.key === "ArrowUp" || e.key === "ArrowRight";
        const down = e.key === "ArrowDown" || e.key === "ArrowLeft";

        if (! up && ! down)
            return;

        e.preventDefault();
        const step = (e.shiftKey ? 0.002 : 0.02) * (up ? 1 : -1);
        p.begin();
        p.setNorm (p.norm() + step);
        p.end();
    });
}

export function knob (el, id, { draw, onActive, text } = {})
{
    const p = param (id);
    let active = false;

    makeFocusable (el, "slider");
    el.setAttribute ("aria-valuemin", "0");
    el.setAttribute ("aria-valuemax", "100");

    const setActive = (on) =>
    {
        if (on === active)
            return;

        active = on;
        el.classList.toggle ("active", on);
        onActive?.(on);
    };

    p.onChange (() =>
    {
        if (! p.known)
            return;

        const n = p.norm();
        draw?.(n);
        el.setAttribute ("aria-label", p.props.name);
        el.setAttribute ("aria-valuenow", String (Math.round (n * 100)));
        el.setAttribute ("aria-valuetext", text ? String (text (p)) : p.format());
    });

    bindDrag (el, p, setActive);
    bindWheel (el, p, setActive);
    bindKeys (el, p);

    el.addEventListener ("dblclick", (e) =>
    {
        e.preventDefault();
        p.begin();
        p.setNorm (p.defaultNorm());
        p.end();
    });

    el.addEventListener ("pointerenter", () => el.classList.add ("hover"));
    el.addEventListener ("pointerleave", () => el.classList.remove ("hover"));

    return p;
}

export function toggle (el, id, { draw, label, invert = false } = {})
{
    const p = param (id);
    makeFocusable (el, "switch");

    p.onChange (() =>
    {
        if (! p.known && p.kind !== "toggle")
            return;

        const on = !! p.value();
        draw?.(on);
        el.setAttribute ("aria-checked", String (invert ? ! on : on));

        if (label)
            el.setAttribute ("aria-label", label);
        else if (p.known)
            el.setAttribute ("aria-label", p.props.name);
    });

    const flip = () => p.set (! p.value());

    el.addEventListener ("click", flip);
    el.addEventListener ("keydown", (e) =>
    {
        if (! isPressKey (e))
            return;

        e.preventDefault();
        flip();
    });

    return p;
}

export function choice (els, id, { draw } = {})
{
    const p = param (id);
    const list = [...els];

    list.forEach ((el, i) =>
    {
        makeFocusable (el, "radio");
        el.addEventListener ("click", () => p.set (i));
        el.addEventListener ("keydown", (e) =>
        {
            if (! isPressKey (e))
                return;

            e.preventDefault();
            p.set (i);
        });
    });

    p.onChange (() =>
    {
        const index = p.value();
        list.forEach ((el, i) => el.setAttribute ("aria-checked", String (i === index)));
        draw?.(index);
    });

    return p;
}

//==============================================================================
// Events and UI state

export function levels (fn)
{
    const listening = window.__JUCE__.backend.addEventListener ("levels", fn);

    // The editor sends "levels" only when they change: a new listener asks for the current ones.
    window.__JUCE__.backend.emitEvent ("quillWantsLevels", {});
    return listening;
}

export async function loadUiState()
{
    try
    {
        const text = await native.getUiState();

        if (typeof text !== "string" || text === "")
            return {};

        const o = JSON.parse (text);
        return (o && typeof o === "object" && ! Array.isArray (o)) ? o : {};
    }
    catch
    {
        return {};
    }
}

export function saveUiState (o)
{
    native.setUiState (JSON.stringify (o));
}

//==============================================================================
// Help bubble

function hideBubble()
{
    clearTimeout (bubbleTimer);
    bubbleTimer = 0;
    bubble?.classList.remove ("show");
}

// Nor does a bubble outlast the window it was shown in.
window.addEventListener ("pageshow", (e) =>
{
    if (e.persisted)
        hideBubble();
});

function showBubble (el, text, side)
{
    const content = typeof text === "function" ? text() : text;

    if (content === undefined || content === null || content === "")
        return;

    bubble.textContent = String (content);

    const origin = stageEl ? stageEl.getBoundingClientRect() : { left: 0, top: 0 };
    const k = stageEl ? scale : 1;
    const r = el.getBoundingClientRect();
    const x = (r.left + r.width / 2 - origin.left) / k;
    const top = (r.top - origin.top) / k;
    const bottom = (r.bottom - origin.top) / k;
    const below = side === "below" || (side === "auto" && top < 160);

    bubble.classList.toggle ("below", below);
    bubble.style.left = x + "px";
    bubble.style.top = (below ? bottom + 10 : top - 10) + "px";
    bubble.classList.add ("show");
}

export function tip (el, text, { delay = 700, side = "auto" } = {})
{
    if (! bubble)
    {
        bubble = document.createElement ("div");
        bubble.className = "quill-tip";
        bubble.setAttribute ("role", "tooltip");
        (stageEl || document.body).appendChild (bubble);
    }

    el.addEventListener ("pointerenter", (e) =>
    {
        if (e.buttons)
            return;

        hideBubble();
        bubbleTimer = setTimeout (() => showBubble (el, text, side), delay);
    });

    for (const type of ["pointerleave", "pointerdown", "wheel"])
        el.addEventListener (type, hideBubble, { passive: true });
}
