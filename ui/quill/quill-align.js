// Development overlay: measures the stage's parts against the art's mirror axes and marks
// what is off centre, unpaired, nearly aligned or unevenly spaced. G shows or hides it,
// R writes the report to the console. All measures are stage pixels.

const SVG_NS = "http://www.w3.org/2000/svg";
const EXCLUDED = ".hit, .knob, .label-hit, .knob-img, .lit, .rot, .pointer, .chassis, .tray, .quill-align";
const CONTAINERS = ["#drawer", "#controls", "#body"];
const KIND_ENDING = /(-(on|off|up|down|left|right|centre)?)?\.[^./]+$/;

const settings = () => window.QUILL_ALIGN || {};
const stageEl = () => document.getElementById ("stage");
const fmt = (v) => (Math.round (v * 10) / 10).toFixed (1);

let layer = null;
let shown = true;
let measured = { axes: [], parts: [], findings: emptyFindings() };
const opaqueBoxes = new Map();
const pixelCache = new Map();

function emptyFindings()
{
    return { offAxis: [], pairs: [], columns: [], nearMisses: [], rhythm: [] };
}

//==============================================================================
// Geometry

function stageScaleNow (stage)
{
    return stage.offsetWidth ? stage.getBoundingClientRect().width / stage.offsetWidth : 1;
}

function toStage (rect, origin, k)
{
    const x = (rect.left - origin.left) / k;
    const y = (rect.top - origin.top) / k;
    return { x, y, w: rect.width / k, h: rect.height / k };
}

function isVisible (el)
{
    const style = getComputedStyle (el);
    const r = el.getBoundingClientRect();
    return style.display !== "none" && style.visibility !== "hidden" && Number (style.opacity) > 0
        && r.width > 0 && r.height > 0;
}

function imagePixels (img)
{
    const key = img.currentSrc || img.src;

    if (pixelCache.has (key))
        return pixelCache.get (key);

    let data = null;

    try
    {
        const canvas = document.createElement ("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext ("2d", { willReadFrequently: true });
        ctx.drawImage (img, 0, 0);
        data = ctx.getImageData (0, 0, canvas.width, canvas.height);
    }
    catch
    {
        data = null;
    }

    pixelCache.set (key, data);
    return data;
}

// The box of a picture's opaque pixels (alpha above 40), as fractions of the picture.
function opaqueFraction (img)
{
    const key = img.currentSrc || img.src;

    if (opaqueBoxes.has (key))
        return opaqueBoxes.get (key);

    const data = imagePixels (img);
    let box = null;

    if (data)
    {
        let x0 = data.width, y0 = data.height, x1 = -1, y1 = -1;

        for (let y = 0; y < data.height; ++y)
        {
            for (let x = 0; x < data.width; ++x)
            {
                if (data.data[(y * data.width + x) * 4 + 3] > 40)
                {
                    x0 = Math.min (x0, x); x1 = Math.max (x1, x);
                    y0 = Math.min (y0, y); y1 = Math.max (y1, y);
                }
            }
        }

        if (x1 >= 0)
            box = { x: x0 / data.width, y: y0 / data.height, w: (x1 + 1 - x0) / data.width, h: (y1 + 1 - y0) / data.height };
    }

    opaqueBoxes.set (key, box);
    return box;
}

function kindOf (el)
{
    if (el.tagName === "IMG")
    {
        const file = (el.getAttribute ("src") || "").split ("/").pop();
        return file.replace (KIND_ENDING, "");
    }

    return el.classList[0] || el.tagName.toLowerCase();
}

function nameOf (el)
{
    if (el.tagName === "IMG")
        return (el.getAttribute ("src") || "").split ("/").pop();

    const text = (el.textContent || "").replace (/\s+/g, " ").trim();
    return (el.classList[0] || el.tagName.toLowerCase()) + (text ? " \"" + text + "\"" : "");
}

//==============================================================================
// Parts

function partBox (el, origin, k)
{
    const box = toStage (el.getBoundingClientRect(), origin, k);

    if (el.tagName === "IMG" && getComputedStyle (el).transform === "none" && el.naturalWidth)
    {
        const f = opaqueFraction (el);

        if (f)
            return { x: box.x + f.x * box.w, y: box.y + f.y * box.h, w: f.w * box.w, h: f.h * box.h };
    }

    return box;
}

function containerOf (el)
{
    for (const sel of CONTAINERS)
    {
        const c = el.closest (sel);

        if (c)
            return c;
    }

    return null;
}

function keepsPart (el, box, stage, origin, k)
{
    const w = stage.offsetWidth;
    const h = stage.offsetHeight;

    if (box.x + box.w <= 0 || box.y + box.h <= 0 || box.x >= w || box.y >= h)
        return false;

    const container = containerOf (el);

    if (! container)
        return true;

    // Drawer parts count only while the drawer stands open, when they show.
    if (container.id === "drawer" && ! document.body.classList.contains ("drawer-open"))
        return false;

    const c = toStage (container.getBoundingClientRect(), origin, k);
    return ! (box.y + box.h <= c.y || box.y >= c.y + c.h);
}

function collectParts (stage, origin, k)
{
    const skip = (settings().skip || []).join (", ");
    const candidates = stage.querySelectorAll ("img, .label, .legend, .crest-text, .tab-print");
    const parts = [];

    for (const el of candidates)
    {
        if (el.closest (EXCLUDED) || (skip && el.closest (skip)) || ! isVisible (el))
            continue;

        const box = partBox (el, origin, k);

        if (! keepsPart (el, box, stage, origin, k))
            continue;

        const cx = el.dataset.cx !== undefined ? Number (el.dataset.cx) : box.x + box.w / 2;
        const cy = el.dataset.cy !== undefined ? Number (el.dataset.cy) : box.y + box.h / 2;
        parts.push ({ el, name: nameOf (el), kind: kindOf (el), box, cx, cy });
    }

    return parts;
}

//==============================================================================
// Axes

const grey = (d, i) => 0.3 * d[i] + 0.59 * d[i + 1] + 0.11 * d[i + 2];

// The picture column pair (i, a - 1 - i) mirrors about x = a / 2.
function mirrorError (data, a, rows)
{
    const w = data.width;
    let sum = 0;
    let count = 0;

    for (let i = Math.floor ((a - 1) / 2); i >= 2; i -= 3)
    {
        const r = a - 1 - i;

        if (r > w - 3)
            break;

        for (const y of rows)
        {
            sum += Math.abs (grey (data.data, (y * w + i) * 4) - grey (data.data, (y * w + r) * 4));
            count += 1;
        }
    }

    return count ? sum / count : Infinity;
}

function artAxis (img, band)
{
    const data = imagePixels (img);

    if (! data)
        return null;

    const y0 = Math.max (0, Math.floor (Math.min (band[0], band[1])));
    const y1 = Math.min (data.height - 1, Math.ceil (Math.max (band[0], band[1])));
    const k = Math.max (1, Math.floor ((y1 - y0 + 1) / 120));
    const rows = [];

    for (let y = y0; y <= y1; y += k)
        rows.push (y);

    let best = null;

    for (let a = Math.ceil (0.8 * data.width); a <= Math.floor (1.2 * data.width); ++a)
    {
        const error = mirrorError (data, a, rows);

        if (! best || error < best.error)
            best = { x: a / 2, error };
    }

    return best;
}

function collectAxes (stage, origin, k)
{
    const axes = [{ x: stage.offsetWidth / 2, label: "stage centre", tested: false }];
    const art = settings().art || [];

    for (const entry of art)
    {
        const img = stage.querySelector (entry.sel);

        if (! img || ! img.naturalWidth)
            continue;

        const box = toStage (img.getBoundingClientRect(), origin, k);

        for (const band of entry.bands || [])
        {
            const found = artAxis (img, band);

            if (found)
                axes.push ({ x: box.x + found.x * box.w / img.naturalWidth, label: `${entry.sel} rows ${band[0]}..${band[1]}`, tested: true });
        }
    }

    for (const x of settings().axes || [])
        axes.push ({ x: Number (x), label: "extra", tested: true });

    if (art.length === 0)
        axes[0].tested = true;

    const tested = [];

    for (const axis of axes)
    {
        if (axis.tested && tested.some ((t) => Math.abs (t.x - axis.x) <= 1))
            axis.tested = false;

        if (axis.tested)
            tested.push (axis);
    }

    return axes;
}

//==============================================================================
// Findings

const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
const sizeClose = (a, b) => Math.abs (a - b) <= 0.2 * Math.max (a, b);

function nearMisses (parts)
{
    const out = [];

    for (let i = 0; i < parts.length; ++i)
    {
        for (let j = i + 1; j < parts.length; ++j)
        {
            const a = parts[i], b = parts[j];

            if (inside (a.box, b.box) || inside (b.box, a.box))
                continue;

            const dx = Math.abs (a.cx - b.cx), dy = Math.abs (a.cy - b.cy);

            if (dx > 0.75 && dx <= 8 && dy > 4)
                out.push ({ a, b, along: "x", d: dx });
            else if (dy > 0.75 && dy <= 8 && dx > 4)
                out.push ({ a, b, along: "y", d: dy });
        }
    }

    return out;
}

function offAxis (parts, axes)
{
    const out = [];

    for (const axis of axes.filter ((a) => a.tested))
        for (const p of parts)
            if (Math.abs (p.cx - axis.x) <= 12 && Math.abs (p.cx - axis.x) > 0.75)
                out.push ({ part: p, axis, d: p.cx - axis.x });

    return out;
}

function mirrorPairs (parts, axes)
{
    const out = [];

    for (const axis of axes.filter ((a) => a.tested))
    {
        const paired = new Set();

        for (const left of parts.filter ((p) => p.cx < axis.x))
        {
            let best = null;

            for (const right of parts)
            {
                if (right.cx <= axis.x || paired.has (right) || ! sizeClose (left.box.w, right.box.w) || ! sizeClose (left.box.h, right.box.h))
                    continue;

                const ex = (right.cx - axis.x) - (axis.x - left.cx);
                const ey = right.cy - left.cy;
                const error = Math.hypot (ex, ey);

                if (error < 40 && (! best || error < best.error))
                    best = { left, right, ex, ey, error, axis };
            }

            if (best)
            {
                paired.add (best.right);
                best.bad = Math.abs (best.ex) > 0.75 || Math.abs (best.ey) > 0.75;
                out.push (best);
            }
        }
    }

    return out;
}

function groupBy (items, key)
{
    const map = new Map();

    for (const item of items)
    {
        const k = key (item);

        if (! map.has (k))
            map.set (k, []);

        map.get (k).push (item);
    }

    return [...map.values()];
}

function unevenRuns (sorted, along)
{
    const out = [];
    const gaps = sorted.slice (1).map ((p, i) => p[along] - sorted[i][along]);
    const smallest = Math.min (...gaps);
    let run = [sorted[0]];

    const close = () =>
    {
        if (run.length >= 3)
        {
            const g = run.slice (1).map ((p, i) => p[along] - run[i][along]);
            const spread = Math.max (...g) - Math.min (...g);

            if (spread > 1.5)
                out.push ({ parts: run, gaps: g, spread, along });
        }
    };

    gaps.forEach ((gap, i) =>
    {
        if (gap > 1.6 * smallest)
        {
            close();
            run = [];
        }

        run.push (sorted[i + 1]);
    });

    close();
    return out;
}

function rhythm (parts)
{
    const out = [];

    for (const kind of groupBy (parts, (p) => p.kind))
    {
        for (const column of groupBy (kind, (p) => Math.round (p.cx / 6)))
            if (column.length >= 3)
                out.push (...unevenRuns ([...column].sort ((a, b) => a.cy - b.cy), "cy"));

        for (const row of groupBy (kind, (p) => Math.round (p.cy / 6)))
            if (row.length >= 3)
                out.push (...unevenRuns ([...row].sort ((a, b) => a.cx - b.cx), "cx"));
    }

    return out;
}

function columnsOf (parts)
{
    const columns = [];

    for (const p of [...parts].sort ((a, b) => a.cx - b.cx))
    {
        const last = columns[columns.length - 1];

        if (last && Math.abs (p.cx - last.x) <= 2)
        {
            last.parts.push (p);
            last.x = last.parts.reduce ((s, q) => s + q.cx, 0) / last.parts.length;
        }
        else
        {
            columns.push ({ x: p.cx, parts: [p] });
        }
    }

    return columns.filter ((c) => c.parts.length >= 3);
}

function mirroredColumns (parts, axes)
{
    const out = [];
    const columns = columnsOf (parts);

    for (const axis of axes.filter ((a) => a.tested))
    {
        for (const left of columns.filter ((c) => c.x < axis.x))
        {
            let best = null;

            for (const right of columns.filter ((c) => c.x > axis.x))
            {
                const error = (right.x - axis.x) - (axis.x - left.x);

                if (Math.abs (error) < 30 && (! best || Math.abs (error) < Math.abs (best.error)))
                    best = { left, right, error, axis };
            }

            if (best)
                out.push (best);
        }
    }

    return out;
}

function measure()
{
    const stage = stageEl();

    if (! stage)
        return measured;

    const origin = stage.getBoundingClientRect();
    const k = stageScaleNow (stage);
    const axes = collectAxes (stage, origin, k);
    const parts = collectParts (stage, origin, k);

    measured = {
        axes,
        parts,
        findings: {
            offAxis: offAxis (parts, axes),
            pairs: mirrorPairs (parts, axes),
            columns: mirroredColumns (parts, axes),
            nearMisses: nearMisses (parts),
            rhythm: rhythm (parts),
        },
    };

    return measured;
}

//==============================================================================
// The layer

function svg (tag, attrs, parent)
{
    const el = document.createElementNS (SVG_NS, tag);

    for (const [k, v] of Object.entries (attrs))
        el.setAttribute (k, String (v));

    parent?.appendChild (el);
    return el;
}

function drawGrid (root, w, h)
{
    for (let x = 0; x <= w; x += 16)
        svg ("line", { x1: x, y1: 0, x2: x, y2: h, stroke: x % 64 ? "rgba(0,200,255,.12)" : "rgba(0,200,255,.3)" }, root);

    for (let y = 0; y <= h; y += 16)
        svg ("line", { x1: 0, y1: y, x2: w, y2: y, stroke: y % 64 ? "rgba(0,200,255,.12)" : "rgba(0,200,255,.3)" }, root);
}

function drawPart (root, p, colour)
{
    svg ("rect", { x: p.box.x, y: p.box.y, width: p.box.w, height: p.box.h, fill: "none", stroke: colour, "stroke-width": 1 }, root);
    svg ("line", { x1: p.cx - 4, y1: p.cy, x2: p.cx + 4, y2: p.cy, stroke: colour }, root);
    svg ("line", { x1: p.cx, y1: p.cy - 4, x2: p.cx, y2: p.cy + 4, stroke: colour }, root);
}

function draw()
{
    const stage = stageEl();

    if (! stage)
        return;

    const { axes, parts, findings } = measure();
    const w = stage.offsetWidth;
    const h = stage.offsetHeight;

    layer?.remove();
    layer = svg ("svg", { class: "quill-align", width: w, height: h, viewBox: `0 0 ${w} ${h}` });
    Object.assign (layer.style, { position: "absolute", left: "0", top: "0", zIndex: "999", pointerEvents: "none", display: shown ? "block" : "none" });

    drawGrid (layer, w, h);

    for (const axis of axes)
    {
        svg ("line", { x1: axis.x, y1: 0, x2: axis.x, y2: h, stroke: axis.tested ? "#ff0" : "rgba(255,255,0,.5)", "stroke-dasharray": axis.tested ? "" : "6 4" }, layer);
        const label = svg ("text", { x: axis.x + 4, y: 14, fill: "#ff0", "font-size": 12, "font-family": "monospace" }, layer);
        label.textContent = "x " + fmt (axis.x);
    }

    const bad = new Set ([
        ...findings.offAxis.map ((f) => f.part),
        ...findings.nearMisses.flatMap ((f) => [f.a, f.b]),
        ...findings.rhythm.flatMap ((f) => f.parts),
        ...findings.pairs.filter ((f) => f.bad).flatMap ((f) => [f.left, f.right]),
    ]);
    const good = new Set (findings.pairs.filter ((f) => ! f.bad).flatMap ((f) => [f.left, f.right]));

    for (const p of parts)
        drawPart (layer, p, bad.has (p) ? "#f33" : good.has (p) ? "#3f6" : "rgba(255,255,255,.6)");

    stage.appendChild (layer);
}

//==============================================================================
// The report

function report()
{
    const { axes, findings } = measure();
    const lines = [];
    const section = (title, rows) => lines.push ("", title, ...(rows.length ? rows : ["  (none)"]));

    section ("AXES", axes.map ((a) => `  x ${fmt (a.x)}  ${a.label}${a.tested ? "" : " (not tested)"}`));
    section ("ON-AXIS PARTS OFF CENTRE", findings.offAxis.map ((f) => `  ${f.part.name}: ${fmt (f.d)} px off x ${fmt (f.axis.x)}`));
    section ("MIRROR PAIRS (x error = right distance - left distance, y error = right.cy - left.cy)",
             findings.pairs.map ((f) => `  ${f.bad ? "BAD " : "ok  "}${f.left.name} | ${f.right.name}: x error ${fmt (f.ex)}, y error ${fmt (f.ey)} (axis ${fmt (f.axis.x)})`));
    section ("MIRRORED COLUMNS (3+ parts sharing a centre x)",
             findings.columns.map ((f) => `  x ${fmt (f.left.x)} | x ${fmt (f.right.x)}: error ${fmt (f.error)} (axis ${fmt (f.axis.x)})`));
    section ("NEAR MISSES (1-8 px apart)", findings.nearMisses.map ((f) => `  ${f.a.name} / ${f.b.name}: ${fmt (f.d)} px in ${f.along}`));
    section ("UNEVEN RHYTHM", findings.rhythm.map ((f) =>
        `  ${f.parts[0].kind} along ${f.along === "cx" ? "x" : "y"}: gaps ${f.gaps.map (fmt).join (", ")} (spread ${fmt (f.spread)})`));

    const text = lines.join ("\n").trimStart();
    console.log (text);
    return text;
}

function data()
{
    const { axes, parts } = measure();
    return {
        axes: axes.map ((a) => ({ x: a.x, label: a.label, tested: a.tested })),
        parts: parts.map ((p) => ({ name: p.name, box: { ...p.box }, cx: p.cx, cy: p.cy })),
    };
}

function toggle()
{
    shown = ! shown;

    if (layer)
        layer.style.display = shown ? "block" : "none";

    if (shown)
        draw();
}

//==============================================================================
// Start

function typingInField()
{
    const el = document.activeElement;
    return !! el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test (el.tagName));
}

let redrawTimer = 0;

function redrawSoon()
{
    clearTimeout (redrawTimer);
    redrawTimer = setTimeout (() => { if (shown) draw(); }, 300);
}

function start()
{
    draw();

    window.addEventListener ("resize", redrawSoon);
    window.addEventListener ("keydown", (e) =>
    {
        if (typingInField() || e.ctrlKey || e.metaKey || e.altKey)
            return;

        if (e.key === "g" || e.key === "G")
            toggle();
        else if (e.key === "r" || e.key === "R")
            report();
    });

    const stage = stageEl();
    const ignoreOwn = (records) => records.some ((r) => ! (r.target.closest && r.target.closest (".quill-align")));

    if (stage)
        new MutationObserver ((records) => { if (ignoreOwn (records)) redrawSoon(); })
            .observe (stage, { subtree: true, attributes: true, attributeFilter: ["src", "class"] });

    new MutationObserver (redrawSoon).observe (document.body, { attributes: true, attributeFilter: ["class"] });
}

window.quillAlign = { draw, report, data, toggle };

const waitForLoaded = setInterval (() =>
{
    if (document.body && document.body.classList.contains ("loaded"))
    {
        clearInterval (waitForLoaded);
        start();
    }
}, 100);
