// The colour EQ's front panel: every control laid over the body art on the design stage,
// the Advanced drawer, live value labels, typed values and the top rail.
import { editorData, element, stage, param, knob, toggle, ready, log, loadUiState, saveUiState, formatValue, parseValue, tip } from "./quill/quill.js";
import { buildTopbar } from "./topbar.js";
import { litRotor } from "./quill/quill-lit.js";

// Body coordinates: stage pixels from the body's top-left, the body art's own grid.
const W = 1536;
const H = 1132;
const OFF = 122;
const CX = 823;
const BOX = { left: 45, right: 1494, top: 8 };

// The drawer art maps to the body by x -> DCX + (x - DAX) * SD, y -> DY + y * SD (open).
const SD = 0.48;
const DCX = 800;
const DAX = 1009.5;
const DY = 785.5;
const DW = 2019;
const DH = 448;
const drawerX = (x) => DCX + (x - DAX) * SD;
const drawerY = (y) => DY + y * SD;

const KNOB = {
    large: { base: "assets/knob", frac: 0.9853, cap: 352 / 401 },
    small: { base: "assets/knobs", frac: 0.9786, cap: 229 / 275 },
};

const DRAWER_LABEL_Y = drawerY (131);
const DRAWER_ROW_Y = drawerY (246);
const DRAWER_LEGEND_Y = drawerY (190);
const SLIDE_W = 111 * SD;
const BALL_TRAVEL = SLIDE_W / 2 - 14.5;
const MODE_W = 241 * SD;
const THUMB_W = 40;
const MODE_STOP = MODE_W / 2 - 4.5 - THUMB_W / 2;
const LEVER_DROP = 23;
const DRAWER_SLIDE_MS = 280;
const TYPE_HINT = "  \u00b7  Double-click the name to type a value";

const HELP = {
    low: "Low Gain: a broad shelf around 95 Hz. Up for warmth and weight, down to clear mud",
    mid: "Mid Gain: a bell at the Mid Frequency. Up to bring a part forward, down to tuck it back",
    midfreq: "Mid Frequency: where the mid bell sits, from 100 Hz up to 10 kHz",
    high: "High Gain: a broad shelf from about 3.9 kHz. Up for air and shine, down to tame harshness",
    drive: "Drive: how hard the colour stage is pushed. More drive, more harmonics; the level stays put",
    mix: "Mix: blend the coloured sound with the dry signal",
    hpffreq: "High-pass frequency: cuts everything below it (12 dB per octave) when HPF is on",
    lpffreq: "Low-pass frequency: cuts everything above it (12 dB per octave) when LPF is on",
    bypass: "On: switches the zindle on. Off passes the sound through untouched (the plugin's bypass)",
    advanced: "Advanced: high- and low-pass filters, the EQ curve and the drive's character",
    hpf: "HPF: switches the high-pass filter in (ball to the right = on)",
    lpf: "LPF: switches the low-pass filter in (ball to the right = on)",
    curve: "Curve: Gentle gives broad, smooth bands. Bold tightens the mid bell and gives the shelves a resonant step",
    mode: "Drive Mode: Tape is soft and smooth, Tube adds warm even harmonics, Sat clips harder for bite. Click to step",
};

const GAIN_SCALE = { ticks: 13, inner: 68, outer: 74, long: 5, middle: true };
const GAIN_ENDS = ["\u221218 dB", "+18 dB"];
const WELL_SCALE = { ticks: 11, inner: 71, outer: 76, long: 3, middle: false, ink: true };
const DRAWER_SCALE = { ticks: 11, inner: 30, outer: 34, long: 2.5, middle: false };

const gain = (id, name, x) => ({
    id, x, y: 385, d: 118, kind: "large",
    label: { text: name + "\nGain", y: 272, size: 26, fit: 170, spacing: 0.06 },
    scale: GAIN_SCALE,
    legends: { texts: GAIN_ENDS, xs: [x - 59, x + 59], y: 453.44, size: 15 },
    entry: [176, 58],
});

const well = (id, name, x, y, legendY) => ({
    id, x, y, d: 102, kind: "large",
    label: { text: name, y: 624, size: 23, fit: 150, spacing: 0.08, ink: true },
    scale: WELL_SCALE,
    legends: { texts: ["0%", "100%"], xs: [x - 69.92, x + 69.92], y: legendY, size: 15, ink: true },
    entry: [156, 32],
});

const filterKnob = (id, artX, ends) =>
{
    const x = drawerX (artX);
    return {
        id, x, y: DRAWER_ROW_Y, d: 50, kind: "small",
        label: { text: "Freq", y: DRAWER_LABEL_Y, size: 14.5, fit: 64, spacing: 0.06 },
        scale: DRAWER_SCALE,
        legends: { texts: ends, xs: [x - 26, x + 26], y: 941.58, size: 11.5 },
        entry: [90, 22],
    };
};

const MIDFREQ = {
    id: "midfreq", x: 823, y: 539, d: 72, kind: "small",
    label: { text: "Mid Frequency", y: 477, size: 19, fit: 200, spacing: 0.05 },
    scale: { ticks: 11, inner: 43, outer: 48, long: 3, middle: false },
    legends: { texts: ["100 Hz", "10 kHz"], xs: [783.4, 862.6], y: 590.12, size: 13.5 },
    entry: [206, 26],
};

const SVG = "http://www.w3.org/2000/svg";
const $ = (sel) => document.querySelector (sel);

// Where the alignment overlay looks for the art's mirror axes: the name plaque and the marble bar.
window.QUILL_ALIGN = { art: [{ sel: ".chassis", bands: [[120, 230], [610, 800]] }] };

let ui = {};
let open = false;
let drawerGeneration = 0;
const labels = [];
const litLoads = [];

//==============================================================================
// Small helpers

function place (el, left, top, width, height)
{
    el.style.left = left + "px";
    el.style.top = top + "px";

    if (width !== undefined)
    {
        el.style.width = width + "px";
        el.style.height = height + "px";
    }
}

const centred = (el, x, y, w, h) => place (el, x - w / 2, y - h / 2, w, h);

function picture (parent, src, className, alt = "")
{
    const img = element ("img", className, parent);
    img.src = src;
    img.alt = alt;
    img.draggable = false;
    return img;
}

function legend (parent, text, x, y, size, ink = false)
{
    const el = element ("div", ink ? "legend ink" : "legend", parent);
    el.textContent = text;
    el.style.left = x + "px";
    el.style.top = y + "px";
    el.style.fontSize = size + "px";
    return el;
}

function keyboardFocus (el)
{
    if (el.classList.contains ("pointer-focus"))
        return false;

    try { return el.matches (":focus-visible"); }
    catch { return true; }
}

const nameOf = (p) => (p.known ? p.props.name : p.id);
const isPressKey = (e) => e.key === " " || e.key === "Spacebar" || e.key === "Enter";

function valueText (p)
{
    const v = p.value();

    if (p.props.label === "dB")
    {
        const sign = v > 0.05 ? "+" : v < -0.05 ? "\u2212" : "";
        return sign + Math.abs (v).toFixed (1) + " dB";
    }

    if (p.id === "drive" || p.id === "mix")
        return Math.round (100 * v) + "%";

    return formatValue (p);
}

//==============================================================================
// Labels: fitted to their width, then their ink centred on the anchor

const measureCtx = document.createElement ("canvas").getContext ("2d");

function sizeOf (el)
{
    const k = $("#stage").getBoundingClientRect().width / W;

    if (k > 0 && Number.isFinite (k))
    {
        const r = el.getBoundingClientRect();
        return { w: r.width / k, h: r.height / k };
    }

    return { w: el.offsetWidth, h: el.offsetHeight };
}

function inkOffset (label)
{
    const cs = getComputedStyle (label.el);
    const printed = label.live ? label.shown : label.shown.toUpperCase();
    const line = printed.split ("\n")[0] || "X";
    measureCtx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const m = measureCtx.measureText (line);

    if (! Number.isFinite (m.fontBoundingBoxAscent) || ! Number.isFinite (m.fontBoundingBoxDescent))
        return 0;

    return (m.fontBoundingBoxAscent - m.fontBoundingBoxDescent) / 2
         - (m.actualBoundingBoxAscent - m.actualBoundingBoxDescent) / 2;
}

function fitLabel (label)
{
    const { el, fit } = label;
    let size = label.size;
    let s = label.spacing;

    el.textContent = label.shown;
    el.classList.toggle ("live", label.live);
    el.style.fontSize = size + "px";

    const track = () =>
    {
        el.style.letterSpacing = s + "em";
        el.style.paddingLeft = s + "em";
    };

    track();

    while (sizeOf (el).w > fit && s > 0)
    {
        s = Math.max (0, Math.round ((s - 0.01) * 100) / 100);
        track();
    }

    for (let i = 0; i < 6; ++i)
    {
        const w = sizeOf (el).w;

        if (w <= fit)
            break;

        size = Math.round (size * fit / w * 100) / 100;
        el.style.fontSize = size + "px";
    }

    const { w, h } = sizeOf (el);
    el.style.transform = `translate(${-w / 2}px, ${-(h / 2 + inkOffset (label))}px)`;
}

function makeLabel (parent, text, x, y, { size, fit, spacing, ink = false })
{
    const el = element ("div", ink ? "label ink" : "label", parent);
    el.style.left = x + "px";
    el.style.top = y + "px";
    const label = { el, name: text, shown: text, live: false, size, fit, spacing };
    labels.push (label);
    fitLabel (label);
    return label;
}

function showName (label)
{
    label.live = false;
    label.shown = label.name;
    fitLabel (label);
}

function showValue (label, text)
{
    label.live = true;
    label.shown = text;
    fitLabel (label);
}

const fitAll = () => labels.forEach (fitLabel);

//==============================================================================
// Knobs

function scaleSvg (parent, x, y, { ticks, inner, outer, long, middle, ink })
{
    const side = 2 * outer + 8;
    const c = side / 2;
    const svg = document.createElementNS (SVG, "svg");
    svg.setAttribute ("class", ink ? "ticks ink" : "ticks");
    svg.setAttribute ("aria-hidden", "true");
    svg.setAttribute ("viewBox", `0 0 ${side} ${side}`);
    svg.setAttribute ("width", String (side));
    svg.setAttribute ("height", String (side));
    svg.style.left = (x - c) + "px";
    svg.style.top = (y - c) + "px";

    for (let i = 0; i < ticks; ++i)
    {
        const isLong = i === 0 || i === ticks - 1 || (middle && 2 * i === ticks - 1);
        const a = (-135 + 270 * i / (ticks - 1)) * Math.PI / 180;
        const r = outer + (isLong ? long : 0);
        const line = document.createElementNS (SVG, "line");
        line.setAttribute ("x1", String (c + inner * Math.sin (a)));
        line.setAttribute ("y1", String (c - inner * Math.cos (a)));
        line.setAttribute ("x2", String (c + r * Math.sin (a)));
        line.setAttribute ("y2", String (c - r * Math.cos (a)));

        if (isLong)
            line.setAttribute ("class", "end");

        svg.appendChild (line);
    }

    parent.appendChild (svg);
    return svg;
}

function buildKnob (spec, parent)
{
    const { id, x, y, d } = spec;
    const art = KNOB[spec.kind];
    const R = d / 2;
    const p = param (id);
    const help = HELP[id];

    scaleSvg (parent, x, y, spec.scale);

    spec.legends.texts.forEach ((text, i) =>
        legend (parent, text, spec.legends.xs[i], spec.legends.y, spec.legends.size, spec.legends.ink));

    const label = makeLabel (parent, spec.label.text, x, spec.label.y, spec.label);

    // The picture turns through the lit rotor; the groove through a plain transform.
    let rotor = null;
    let angle = 0;
    litLoads.push (litRotor (parent, art.base, { cx: x, cy: y, size: d / art.frac, cls: "knob-img" })
        .then ((r) => { rotor = r; r.set (angle); return true; },
               (e) => { log ("lit knob failed: " + e.message); return false; }));

    const rot = element ("div", "rot", parent);
    centred (rot, x, y, d, d);
    rot.dataset.param = id;
    const pointer = element ("div", "pointer", rot);
    const pw = Math.max (2.4, 0.06 * R);
    const top = R - 0.93 * art.cap * R;
    place (pointer, R - pw / 2, top, pw, (0.93 - 0.42) * art.cap * R);

    const hit = element ("div", "knob", parent);
    centred (hit, x, y, d + 14, d + 14);
    hit.setAttribute ("aria-label", id);
    hit.dataset.param = id;

    let hover = false;
    let active = false;

    const live = () =>
    {
        if (label.live)
            showValue (label, valueText (p));
    };

    knob (hit, id, {
        text: valueText,
        draw: (n) =>
        {
            angle = -135 + 270 * n;
            rot.style.transform = `rotate(${angle}deg)`;
            rotor?.set (angle);
        },
        onActive: (on) =>
        {
            active = on;

            if (on || hover)
                showValue (label, valueText (p));
            else
                showName (label);
        },
    });

    p.onChange (live);
    tip (hit, help, { side: "below" });

    hit.addEventListener ("pointerenter", () => { hover = true; showValue (label, valueText (p)); });
    hit.addEventListener ("pointerleave", () =>
    {
        hover = false;

        if (! active)
            showName (label);
    });
    // Only keyboard focus shows the value: a browser that focuses the knob on a click
    // would otherwise keep the value up after the pointer has gone.
    hit.addEventListener ("focus", () => { if (keyboardFocus (hit)) showValue (label, valueText (p)); });
    hit.addEventListener ("blur", () => showName (label));

    const entryHit = element ("div", "label-hit", parent);
    centred (entryHit, x, spec.label.y, spec.entry[0], spec.entry[1]);
    entryHit.dataset.param = id;
    tip (entryHit, () => (help || nameOf (p)) + TYPE_HINT);
    entryHit.addEventListener ("dblclick", (e) =>
    {
        e.preventDefault();
        typeValue (spec, parent, label, p);
    });
}

// A field over the label; Enter or losing focus commits, Escape cancels, once.
function typeValue (spec, parent, label, p)
{
    if (label.typing)
        return;

    const field = element ("input", "value-entry", parent);
    field.type = "text";
    field.spellcheck = false;
    field.autocomplete = "off";
    field.setAttribute ("aria-label", nameOf (p) + " value");
    field.value = valueText (p);
    centred (field, spec.x, spec.label.y, Math.max (spec.entry[0], 100), Math.min (spec.entry[1] + 6, 40));

    label.typing = true;
    label.el.style.visibility = "hidden";
    field.focus();
    field.select();

    let done = false;

    const finish = (commit) =>
    {
        if (done)
            return;

        done = true;
        document.removeEventListener ("pointerdown", outside, true);

        if (commit)
        {
            const v = parseValue (p, field.value);

            if (v !== null && Number.isFinite (v))
            {
                p.begin();
                p.set (v);
                p.end();
            }
        }

        field.remove();
        label.typing = false;
        label.el.style.visibility = "";
    };

    // A press elsewhere commits even where the control under it keeps the focus from moving.
    const outside = (e) => { if (e.target !== field) finish (true); };

    field.addEventListener ("keydown", (e) =>
    {
        e.stopPropagation();

        if (e.key === "Enter" || e.key === "Escape")
        {
            e.preventDefault();
            finish (e.key === "Enter");
        }
    });
    field.addEventListener ("blur", () => finish (true));
    document.addEventListener ("pointerdown", outside, true);
}

//==============================================================================
// Switches

function switchHit (parent, id, x, y, w, h)
{
    const hit = element ("div", "hit switch-hit", parent);
    centred (hit, x, y, w, h);
    hit.dataset.param = id;
    return hit;
}

function buildLever (parent, glass)
{
    const x = 438.5;
    const hit = switchHit (parent, "bypass", x, 708, 70, 120);
    const onOff = picture (parent, "assets/on-off.webp", "part on-off");
    place (onOff, glass[0], glass[1], glass[2], glass[3]);
    const lever = picture (parent, "assets/lever.webp", "part lever");
    centred (lever, x, 703.5, 21, 44.45);
    makeLabel (parent, "On", x, 650, { size: 19, fit: 60, spacing: 0.06, ink: true });

    toggle (hit, "bypass", {
        label: "Power",
        invert: true,
        draw: (bypassed) =>
        {
            lever.style.transform = bypassed ? `translateY(${LEVER_DROP}px)` : "";
            onOff.classList.toggle ("on", bypassed);
        },
    });
    tip (hit, HELP.bypass);
}

// The ball, hit area and label of a two-position slide; the hit area is named by the id
// until the parameter's name arrives.
function slideParts (parent, id, artX, name, labelFit)
{
    const x = drawerX (artX);
    const ball = picture (parent, "assets/ball.webp", "part ball");
    centred (ball, x, DRAWER_ROW_Y, 22, 22);
    const hit = switchHit (parent, id, x, DRAWER_ROW_Y, SLIDE_W + 14, 34);
    hit.setAttribute ("aria-label", id);
    makeLabel (parent, name, x, DRAWER_LABEL_Y, { size: 14.5, fit: labelFit, spacing: 0.08 });
    const drawBall = (on) => { ball.style.transform = `translateX(${on ? BALL_TRAVEL : -BALL_TRAVEL}px)`; };
    return { x, hit, drawBall };
}

function buildFilterSlide (parent, id, artX, name)
{
    const { hit, drawBall } = slideParts (parent, id, artX, name, 56);
    toggle (hit, id, { draw: drawBall });
    tip (hit, HELP[id]);
}

// A legend that can be clicked; hidden from assistive technology, which uses the switch.
function legendHit (parent, id, index, x, y, w, h, onClick)
{
    const hit = element ("div", "hit legend-hit", parent);
    centred (hit, x, y, w, h);
    hit.setAttribute ("aria-hidden", "true");
    hit.dataset.param = id;
    hit.dataset.index = String (index);
    hit.addEventListener ("click", onClick);
    return hit;
}

function buildCurve (parent)
{
    const { hit, drawBall } = slideParts (parent, "curve", 1158.5, "Curve", 90);
    const p = param ("curve");
    hit.tabIndex = 0;
    hit.setAttribute ("role", "switch");

    const choose = (i) => { if (p.value() !== i) p.set (i); };
    const flip = () => p.set (p.value() === 0 ? 1 : 0);

    const ends = [["Gentle", 817.52], ["Bold", 918.52]].map (([text, x], i) =>
    {
        legendHit (parent, "curve", i, x, DRAWER_ROW_Y, 54, 26, () => choose (i));
        return legend (parent, text, x, 904.08, 12.5);
    });

    hit.addEventListener ("click", flip);
    hit.addEventListener ("keydown", (e) =>
    {
        if (! isPressKey (e))
            return;

        e.preventDefault();
        flip();
    });

    p.onChange (() =>
    {
        const i = p.value();
        drawBall (i === 1);
        ends.forEach ((el, k) => el.classList.toggle ("dim", k !== i));
        hit.setAttribute ("aria-checked", String (i !== 0));

        if (p.known)
            hit.setAttribute ("aria-label", p.props.name);
    });
    tip (hit, HELP.curve);
}

function buildDriveMode (parent)
{
    const x = drawerX (1631.5);
    const p = param ("mode");
    const stops = [x - MODE_STOP, x, x + MODE_STOP];
    const count = () => (p.props.choices || []).length || stops.length;
    const choose = (i) => { if (p.value() !== i) p.set (i); };
    const step = (d) => p.set ((p.value() + d + count()) % count());

    const thumb = picture (parent, "assets/thumb.webp", "part ball");
    centred (thumb, x, DRAWER_ROW_Y, THUMB_W, 22.6);

    const hit = switchHit (parent, "mode", x, DRAWER_ROW_Y, MODE_W + 14, 34);
    hit.tabIndex = 0;
    hit.setAttribute ("role", "slider");
    hit.setAttribute ("aria-label", "Drive Mode");
    hit.setAttribute ("aria-valuemin", "0");
    hit.setAttribute ("aria-valuemax", String (stops.length - 1));
    makeLabel (parent, "Drive Mode", x, DRAWER_LABEL_Y, { size: 14.5, fit: 120, spacing: 0.08 });

    const names = ["Tape", "Tube", "Sat"];
    const marks = names.map ((text, i) =>
    {
        legendHit (parent, "mode", i, stops[i], DRAWER_LEGEND_Y, 44, 22, () => choose (i));
        return legend (parent, text, stops[i], DRAWER_LEGEND_Y, 12.5);
    });

    hit.addEventListener ("click", () => step (1));
    hit.addEventListener ("keydown", (e) =>
    {
        const next = isPressKey (e) || e.key === "ArrowRight" || e.key === "ArrowUp";
        const back = e.key === "ArrowLeft" || e.key === "ArrowDown";

        if (! next && ! back)
            return;

        e.preventDefault();
        step (next ? 1 : -1);
    });

    p.onChange (() =>
    {
        const i = p.value();
        thumb.style.transform = `translateX(${(i - 1) * MODE_STOP}px)`;
        marks.forEach ((el, k) => el.classList.toggle ("dim", k !== i));
        hit.setAttribute ("aria-valuenow", String (i));
        hit.setAttribute ("aria-valuetext", (p.props.choices || names)[i] ?? "");
    });
    tip (hit, HELP.mode);
}

//==============================================================================
// The Advanced plaque and the drawer

let plaque = null;

function buildPlaque (parent)
{
    const x = 1210;
    const y = 706.5;
    const button = element ("button", "hit tab-hit", parent);
    button.type = "button";
    centred (button, x, y, 188, 52);
    button.setAttribute ("aria-label", "Advanced");
    button.setAttribute ("aria-controls", "drawer");
    button.setAttribute ("aria-expanded", "false");

    const print = element ("div", "tab-print", parent);
    print.style.left = x + "px";
    print.style.top = y + "px";
    element ("span", "", print).textContent = "Advanced";
    const tri = element ("span", "tri", print);

    const unpress = () => print.classList.remove ("pressed");
    button.addEventListener ("pointerdown", () => print.classList.add ("pressed"));

    for (const type of ["pointerup", "pointerleave", "pointercancel"])
        button.addEventListener (type, unpress);

    button.addEventListener ("pointerenter", () => print.classList.add ("hover"));
    button.addEventListener ("pointerleave", () => print.classList.remove ("hover"));
    button.addEventListener ("click", () => setDrawer (! open, true));
    tip (button, HELP.advanced);

    plaque = { button, tri };
}

function setDrawer (isOpen, animated)
{
    const body = document.body;
    const generation = ++drawerGeneration;
    const current = () => generation === drawerGeneration;

    open = isOpen;
    ui.drawer = isOpen;
    saveUiState (ui);

    body.classList.toggle ("no-anim", ! animated);
    plaque.button.setAttribute ("aria-expanded", String (isOpen));
    plaque.tri.classList.toggle ("up", isOpen);

    if (isOpen)
    {
        body.classList.add ("drawer-out");
        requestAnimationFrame (() => requestAnimationFrame (() =>
        {
            if (! current())
                return;

            body.classList.add ("drawer-open");
            fitAll();
        }));
        return;
    }

    body.classList.remove ("drawer-open");
    const hide = () => { if (current()) body.classList.remove ("drawer-out"); };

    if (animated)
        setTimeout (hide, DRAWER_SLIDE_MS);
    else
        hide();
}

//==============================================================================
// Start-up

function buildCrest (parent, logo)
{
    const img = picture (parent, "assets/crest-logo.webp", "part crest-logo", "Quillmoor");
    centred (img, CX, 70.5, logo.w, logo.h);

    const name = element ("div", "crest-text name", parent);
    name.textContent = "Tamberlin";
    place (name, CX, 168);

    const sub = element ("div", "crest-text sub", parent);
    sub.textContent = "Colour EQ";
    place (sub, CX, 205);
}

function build (art)
{
    const controls = $("#controls");
    const tray = $("#tray-controls");

    buildCrest (controls, art.logo);

    for (const spec of [gain ("low", "Low", 521.5), gain ("mid", "Mid", 823), gain ("high", "High", 1124.5), MIDFREQ])
        buildKnob (spec, controls);

    buildLever (controls, art["on-off"]);
    buildKnob (well ("drive", "Drive", 635.6, 715.3, 785.98), controls);
    buildKnob (well ("mix", "Mix", 946.8, 715.2, 785.88), controls);
    buildPlaque (controls);

    buildFilterSlide (tray, "hpf", 265.5, "HPF");
    buildKnob (filterKnob ("hpffreq", 425, ["20 Hz", "500 Hz"]), tray);
    buildFilterSlide (tray, "lpf", 659.5, "LPF");
    buildKnob (filterKnob ("lpffreq", 819, ["2 kHz", "20 kHz"]), tray);
    buildCurve (tray);
    buildDriveMode (tray);

    // Labels measured in a fallback face are fitted again once the typeface is in.
    document.fonts.ready.then (fitAll);
    document.fonts.addEventListener ("loadingdone", fitAll);
    document.fonts.load ('700 20px "Josefin Sans"').then (fitAll, () => {});
}

async function readArt()
{
    const answer = await fetch ("assets/art.json");

    if (! answer.ok)
        throw new Error ("assets/art.json answered " + answer.status);

    return answer.json();
}

function boldFaceLoaded()
{
    for (const face of document.fonts)
        if (face.family.replace (/["']/g, "") === "Josefin Sans" && String (face.weight) === "700" && face.status === "loaded")
            return true;

    return false;
}

// The next frame drawn after this one, so that what the page has built is on screen.
const framesDrawn = () => new Promise ((done) => requestAnimationFrame (() => requestAnimationFrame (done)));

async function start()
{
    // An editor that keeps the view out of sight until the page is ready lets it draw as it
    // builds, so that its finished face is drawn already when it is revealed.
    if (editorData()?.coveredUntilReady === true)
        document.body.classList.add ("covered");

    stage ($("#stage"), W, H, BOX);

    const rootStyle = document.documentElement.style;
    rootStyle.setProperty ("--off", OFF + "px");
    rootStyle.setProperty ("--drawer-hide", -(DH * SD) + "px");
    place ($(".tray"), drawerX (0), DY, DW * SD, DH * SD);

    const art = await readArt();
    await ready;
    build (art);

    ui = await loadUiState();
    setDrawer (ui.drawer === true, false);

    const presets = await buildTopbar ($("#topbar"), { cx: CX, ui });

    const images = [...document.images];
    const [, , lit] = await Promise.all ([
        document.fonts.ready,
        Promise.all (images.map ((img) => img.decode().catch (() => {}))),
        Promise.all (litLoads),
    ]);

    const withPixels = images.filter ((img) => img.complete && img.naturalWidth > 0).length;
    const { factory, user } = presets.model;
    log (`ready ${window.innerWidth}x${window.innerHeight} dpr=${window.devicePixelRatio}`
         + ` images=${withPixels}/${images.length} lit=${lit.filter (Boolean).length}/${lit.length}`
         + ` font=${boldFaceLoaded()} presets=${factory.length}+${user.length}`);

    // Inside the editor the view is kept out of sight until the page says it is whole, so
    // the first frame shown is the finished panel: no fade in front of it.
    if (editorData())
        document.body.classList.add ("no-fade");

    document.body.classList.add ("loaded");

    // Drawn once more now that every picture is decoded: WebKit may leave a picture that
    // finished loading while the view was covered out of the art it had drawn before.
    if (document.body.classList.contains ("covered"))
    {
        document.body.classList.add ("redraw");
        await framesDrawn();
        document.body.classList.remove ("redraw");
    }

    await framesDrawn();
    window.__JUCE__.backend.emitEvent ("quillReady", {});
}

start().catch ((e) => log ("start-up failed: " + (e && e.message)));
